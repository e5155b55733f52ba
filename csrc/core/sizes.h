// Byte counts of maps, checked the same way by every function that takes one.
#ifndef ORBISENE_SIZES_H
#define ORBISENE_SIZES_H

#include <cstdint>

#include "progress.h"

namespace orbisene {

// Byte count of a width x height map: false when it exceeds int32. A negative
// product (a negative size) keeps its literal, wrapped int32 value.
bool mapBytes(int32_t width, int32_t height, int32_t* bytes);

// The checks of prefilter and prefilterDiff, in order: the map's byte count
// fits int32, the output holds it, and the input holds it when there are
// pixels to read. Reports the first failure; *needed is the count.
bool checkFilterSizes(int32_t width, int32_t height, int32_t outputBytes, int32_t inputBytes, int32_t* needed,
                      Progress& progress);

}  // namespace orbisene

#endif  // ORBISENE_SIZES_H
