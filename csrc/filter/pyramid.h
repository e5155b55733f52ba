// The source of the filters: an equirectangular map and its area-weighted
// reductions, each coarse texel holding what a quadrature needs to stand in
// for the full-resolution texels it covers (their radiance times solid angle
// and its first moment about their centroid).
#ifndef ORBISENE_FILTER_PYRAMID_H
#define ORBISENE_FILTER_PYRAMID_H

#include <cstdint>

#include "../core/progress.h"
#include "../core/scratch.h"
#include "bright.h"

namespace orbisene {
namespace filter {

// Texel (x, y) of a w x h map is the patch of directions
// theta in [pi y / h, pi (y + 1) / h], phi in [-pi + 2 pi x / w, -pi + 2 pi (x + 1) / w],
// with direction (sin theta cos phi, cos theta, sin theta sin phi): row 0 at
// +y, azimuth wrapping. At full resolution a texel counts as its centre.
struct RowGeometry {
  double cosTheta;  // of the direction the row's texels are taken at (centre or centroid)
  double sinTheta;
  float omega;      // solid angle of one texel of the row
  float centroidY;  // raw centroid (1/omega) sum l domega: (r cos phi, y, r sin phi)
  float centroidR;
  float radius;  // every point of a texel lies within this angle of its centroid direction
  // Second central moment of the full-resolution centres a texel covers,
  // over omega, in its frame: r toward its middle azimuth, y up, t along the
  // row (levels >= 1; 0 at level 0).
  float spreadRR, spreadYY, spreadRY, spreadTT;
};

struct PyramidLevel {
  int32_t width = 0;
  int32_t height = 0;
  double columnStep = 0.0;  // 2 pi / width
  Scratch<RowGeometry> rows;
  Scratch<float> cosPhi;  // per column, at the column's centre
  Scratch<float> sinPhi;
  // Level 0: the map less its bright texels, RGB triples, row y at texels[y]
  // (the caller's rows but for the few that hold a bright texel).
  const float* const* texels = nullptr;
  // Coarser levels, per texel, planes of width x height floats: sum of
  // radiance x solid angle (3 planes), then for each channel c the first
  // moment sum L_c (l - g) domega, components x, y, z (planes 3 + 3c + k).
  Scratch<float> planes;
  int32_t planeCount = 0;
  const float* plane(int32_t k) const { return planes.data() + static_cast<int64_t>(k) * width * height; }
};

// The bright texels (bright.h) of the map, each at its centre direction
// with its excess radiance times its solid angle; the levels hold the rest.
struct BrightPoints {
  Scratch<float> x, y, z, r, g, b;
  int64_t count = 0;
};

class Pyramid {
 public:
  static constexpr int32_t kMaxLevels = 16;
  // Levels are halved while both sides stay even and the map has more than
  // 8 rows. Returns false when memory cannot be had, the size is unusable
  // (below 2 x 1, or a pixel count above 2^28) or progress asks to stop. rgb
  // holds w x h texels of finite, non-negative values and must outlive the
  // pyramid, whose level 0 reads it. The levels are built by rows on the
  // pool, with the bits of one thread.
  bool build(const float* rgb, int32_t width, int32_t height, Progress& progress);
  bool build(const float* rgb, int32_t width, int32_t height) {
    QuietProgress quiet;
    return build(rgb, width, height, quiet);
  }

  int32_t levelCount() const { return count_; }
  const PyramidLevel& level(int32_t p) const { return levels_[p]; }
  const BrightPoints& bright() const { return bright_; }
  // The map split into its bright texels and the rest (level 0).
  const BrightSplit& split() const { return split_; }
  // For a pyramid that will not be read again: the levels' pages given back
  // on every thread, so that freeing them then takes no time (the kernel
  // would unmap them on one).
  void releasePages();

 private:
  bool buildLevels(Progress& progress);

  BrightSplit split_;
  PyramidLevel levels_[kMaxLevels];
  int32_t count_ = 0;
  BrightPoints bright_;
};

}  // namespace filter
}  // namespace orbisene

#endif  // ORBISENE_FILTER_PYRAMID_H
