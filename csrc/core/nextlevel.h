// 2x2 box reduction to the next mip level.
#ifndef ORBISENE_NEXTLEVEL_H
#define ORBISENE_NEXTLEVEL_H

#include <cstdint>

#include "progress.h"

namespace orbisene {

// Half the width and half the height of a width x height map, each output
// pixel the mean of a 2x2 block; a map one pixel wide or high is halved along
// its other side, a 1x1 map copied. The output may be the input. Reports why
// a call is refused (an odd size, a short buffer) and writes nothing then.
void downsampleHalf(const float* input, int32_t width, int32_t height, float* output, int32_t outBytes, int32_t inBytes,
                    Progress& progress);

}  // namespace orbisene

#endif  // ORBISENE_NEXTLEVEL_H
