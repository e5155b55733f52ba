// The texels of a map far brighter than its mean (a sun), kept apart: the
// filters take their excess over a limit exactly, texel by texel, and the
// rest of the map, which then varies far less, through their quadratures.
#ifndef ORBISENE_FILTER_BRIGHT_H
#define ORBISENE_FILTER_BRIGHT_H

#include <cstdint>

#include "../core/progress.h"
#include "../core/scratch.h"

namespace orbisene {
namespace filter {

struct BrightTexels {
  Scratch<int64_t> index;  // y * width + x, ascending
  Scratch<float> excess;   // RGB radiance above the map's part, 3 per texel
  Scratch<float> held;     // RGB the map keeps of the texel (scaled to the limit)
  int64_t count = 0;
};

// The map less its bright texels, as rows: the caller's own rows, except
// that a row holding a bright texel is a copy with it held to the limit. The
// caller's map must outlive it; only those rows are copied, so it costs a
// small part of the map.
//
// A texel is bright when its luminance exceeds 16 x the map's mean, and at
// most the 4096 brightest are. With none, every row is the caller's.
class BrightSplit {
 public:
  // rgb: width x height texels, finite and non-negative. False when memory
  // cannot be had or progress asks to stop.
  bool build(const float* rgb, int32_t width, int32_t height, Progress& progress);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // RGB triples of row y of the map less its bright texels.
  const float* row(int32_t y) const { return rows_[static_cast<size_t>(y)]; }
  const float* const* rows() const { return rows_.data(); }
  const BrightTexels& bright() const { return bright_; }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  Scratch<const float*> rows_;
  Scratch<float> copies_;  // the rows that hold a bright texel
  BrightTexels bright_;
};

// Solid angle of a texel of row y of a width x height map.
double latLongTexelSolidAngle(int32_t width, int32_t height, int32_t y);

}  // namespace filter
}  // namespace orbisene

#endif  // ORBISENE_FILTER_BRIGHT_H
