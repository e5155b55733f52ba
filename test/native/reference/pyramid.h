// Oracle copy: the filter's pyramid as first written (one thread, every level's
// double sums in full), kept unchanged while csrc/filter/ gets faster and smaller.
#ifndef ORBISENE_REF_PYRAMID_H
#define ORBISENE_REF_PYRAMID_H

#include <cstdint>
#include <vector>

namespace orbisene_ref {

struct PyramidRow {
  double cosTheta, sinTheta;
  float omega, centroidY, centroidR, radius;
  float spreadRR, spreadYY, spreadRY, spreadTT;
};

struct PyramidLevel {
  int32_t width = 0, height = 0;
  std::vector<PyramidRow> rows;
  std::vector<float> cosPhi, sinPhi;
  // Level 0: planes r, g, b of the map less its bright texels; coarser
  // levels: 12 planes (radiance x solid angle, then first moments).
  std::vector<float> planes;
  int32_t planeCount = 0;
};

struct Pyramid {
  std::vector<PyramidLevel> levels;
  // Bright texels: centre direction, excess radiance x solid angle.
  std::vector<float> x, y, z, r, g, b;
  std::vector<int64_t> index;
};

// False for the sizes the filter refuses.
bool buildPyramid(const float* rgb, int32_t width, int32_t height, Pyramid& out);

}  // namespace orbisene_ref

#endif  // ORBISENE_REF_PYRAMID_H
