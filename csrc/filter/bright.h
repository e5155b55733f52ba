// The texels of a map far brighter than its mean (a sun), kept apart: the
// filters take their excess over a limit exactly, texel by texel, and the
// rest of the map, which then varies far less, through their quadratures.
#ifndef ORBISENE_FILTER_BRIGHT_H
#define ORBISENE_FILTER_BRIGHT_H

#include <cstdint>

#include "../core/scratch.h"

namespace orbisene {
namespace filter {

struct BrightTexels {
  Scratch<int64_t> index;  // y * width + x
  Scratch<float> excess;   // RGB radiance above the map's part, 3 per texel
  int64_t count = 0;
};

// A texel is bright when its luminance exceeds 16 x the map's mean, and at
// most the 4096 brightest are. With any, background receives the map with
// those texels scaled down to the limit's luminance, and bright their
// excess; with none (or without memory) both stay empty and the map is to be
// used as it is.
void splitBright(const float* rgb, int32_t width, int32_t height, Scratch<float>& background, BrightTexels& bright);

// Solid angle of a texel of row y of a width x height map.
double latLongTexelSolidAngle(int32_t width, int32_t height, int32_t y);

}  // namespace filter
}  // namespace orbisene

#endif  // ORBISENE_FILTER_BRIGHT_H
