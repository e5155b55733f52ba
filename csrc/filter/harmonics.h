// The map's radiance projected on the nine real spherical harmonics of
// bands 0-2 in three.js's SphericalHarmonics3 order, axes and constants:
// (K0, K1 y, K1 z, K1 x, K2 xy, K2 yz, K20 (3z^2 - 1), K2 xz, K22 (x^2 - y^2))
// with K0 = 1/(2 sqrt(pi)), K1 = sqrt(3/(4 pi)), K2 = sqrt(15/pi)/2,
// K20 = sqrt(5/pi)/4, K22 = sqrt(15/pi)/4, in the map's directions (y up at
// row 0, x at the centre column, z a quarter of the width to its right), so
// the numbers go to SphericalHarmonics3.fromArray as they are.
#ifndef ORBISENE_FILTER_HARMONICS_H
#define ORBISENE_FILTER_HARMONICS_H

#include <cstdint>

#include "../core/progress.h"

namespace orbisene {
namespace filter {

constexpr int32_t kHarmonicsFloats = 27;

// rgb: width x height texels, finite and non-negative (the caller replaces
// bad values first), each the radiance of its patch of directions (texel
// (x, y) spans azimuths -pi + 2 pi [x, x + 1] / w and polar angles
// pi [y, y + 1] / h). out[3 k + c] = sum over the texels of radiance[c] times
// the integral of basis k over the texel's patch, in closed form (sampling
// the basis at texel centres errs by 1 % of band 0 near the poles of a
// 16 x 8 map), summed in double in the same order whatever the number of
// threads. False when memory cannot be had or progress asks to stop (it is
// asked before every row).
bool projectHarmonics(const float* rgb, int32_t width, int32_t height, double out[kHarmonicsFloats],
                      Progress& progress);
inline bool projectHarmonics(const float* rgb, int32_t width, int32_t height, double out[kHarmonicsFloats]) {
  QuietProgress quiet;
  return projectHarmonics(rgb, width, height, out, quiet);
}

}  // namespace filter
}  // namespace orbisene

#endif  // ORBISENE_FILTER_HARMONICS_H
