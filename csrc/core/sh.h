// Projection of a map onto the nine real spherical harmonics of bands 0 to 2.
#ifndef ORBISENE_SH_H
#define ORBISENE_SH_H

#include <cstdint>

#include "latlong.h"
#include "progress.h"
#include "simd.h"
#include "sphere.h"

namespace orbisene {

// Real spherical-harmonic normalisations, all positive (no Condon-Shortley sign).
constexpr double K0 = 0.28209479177387814;
constexpr double K1 = 0.4886025119029199;
constexpr double K2 = 1.0925484305920792;
constexpr double K20 = 0.31539156525252005;
constexpr double K22 = 0.5462742152960396;

// Entry k = l*l + l + m holds the coefficient of basis function (l, m).
struct SH9Coefficients {
  Rgb c[9];
};

// The basis function (l, m) at polar angle theta and azimuth phi. A pair
// outside bands 0 to 2 is reported and gives 0.
double shBasis(int32_t l, int32_t m, double theta, double phi, Progress& progress);

// One coefficient of the whole map, the straightforward sin-theta weighted
// pass over its pixels in row-major order.
Rgb projectSHCoefficient(const LatLongImage& map, int32_t l, int32_t m, Progress& progress);

// All nine into the first 108 bytes at `out`, which may lie in the map (each
// entry is then stored before the next is projected). Refuses a record
// shorter than 108 bytes with one line and writes nothing then. Asks
// progress to stop between bands of rows: false then, the record incomplete.
bool projectSH9(const LatLongImage& map, void* out, int32_t byteLength, Progress& progress,
                Lanes lanes = Lanes::kByProcessor);

}  // namespace orbisene

#endif  // ORBISENE_SH_H
