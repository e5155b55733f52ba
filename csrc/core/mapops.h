// Whole-map passes of the bake's input, by rows on the pool: they keep the
// bits of the one-pixel loops they replace (each pixel alone), and stop
// between rows when the caller asks.
#ifndef ORBISENE_MAPOPS_H
#define ORBISENE_MAPOPS_H

#include <cstdint>

#include "progress.h"

namespace orbisene {

// Every NaN, infinite or negative value of the map set to 0, in place.
// Returns the texels that had one, or -1 when stopped.
int64_t replaceBadTexels(float* rgb, int32_t width, int32_t height, Progress& progress);

// out: the map with every texel whose Rec. 709 luminance (in double) exceeds
// maxLuminance scaled down to it; in and out may be the same map. Returns
// the texels scaled, or -1 when stopped.
int64_t clampLuminance(const float* in, float* out, int32_t width, int32_t height, double maxLuminance,
                       Progress& progress);

// The 2 x 2 box reduction of downsampleHalf for a map with both sides even and
// at least 2, in bands of rows. in and out must not overlap. False when
// stopped.
bool halveMap(const float* in, int32_t width, int32_t height, float* out, Progress& progress);

}  // namespace orbisene

#endif  // ORBISENE_MAPOPS_H
