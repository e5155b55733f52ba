// Oracle copy: the straightforward evaluation, kept unchanged while csrc/ gets faster.
// Projection of a map onto the nine real spherical harmonics of bands 0 to 2.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "filters.h"
#include "print.h"
#include "sphere.h"

namespace orbisene_ref {

double shBasis(int32_t l, int32_t m, double theta, double phi) {
  const double s = std::sin(theta);
  const double a = std::cos(phi) * s;
  const double b = std::sin(phi) * s;
  const double c = std::cos(theta);
  switch (l) {
    case 0:
      return K0;
    case 1:
      // m = -1 takes the cos phi term and m = 1 the sin phi term; the
      // irradiance matrices pair the coefficients the same way.
      switch (m) {
        case -1:
          return a * K1;
        case 0:
          return c * K1;
        case 1:
          return b * K1;
        default:
          say("error!\n");
          return 0.0;
      }
    case 2:
      switch (m) {
        case -2:
          return (a * K2) * b;
        case -1:
          return (b * K2) * c;
        case 0:
          return ((c * 3.0) * c - 1.0) * K20;
        case 1:
          return (a * K2) * c;
        case 2:
          return (a * a - b * b) * K22;
        default:
          say("lv 2 m error\n");
          return 0.0;
      }
    default:
      say("error1\n");
      return 0.0;
  }
}

Rgb LatLongImage::projectSHCoefficient(int32_t l, int32_t m) const {
  double sr = 0.0;
  double sg = 0.0;
  double sb = 0.0;
  double total = 0.0;
  for (int32_t i = 0; i < height; ++i) {
    const double theta = static_cast<double>((static_cast<float>(i) * kPi) / static_cast<float>(height));
    const double s = std::sin(theta);
    const float* row = pixels + static_cast<int64_t>(i) * width * 3;
    for (int32_t j = 0; j < width; ++j) {
      total = total + s;
      // The negated image azimuth: the basis sees direction d at (d.x, -d.z, d.y).
      const double phi = (static_cast<double>(j) / static_cast<double>(width) - 0.5) * -2.0 * kPiWide;
      const double f = shBasis(l, m, theta, phi) * s;
      sr = sr + static_cast<double>(row[j * 3 + 0]) * f;
      sg = sg + static_cast<double>(row[j * 3 + 1]) * f;
      sb = sb + static_cast<double>(row[j * 3 + 2]) * f;
    }
  }
  return Rgb{static_cast<float>(((sr * 4.0) * kPiWide) / total), static_cast<float>(((sg * 4.0) * kPiWide) / total),
             static_cast<float>(((sb * 4.0) * kPiWide) / total)};
}

bool LatLongImage::projectSH9(void* out, int32_t byteLength) const {
  if (byteLength < 108) {
    say("error buffer too small! %d:%d\n", byteLength, 108);
    return false;
  }
  static const int32_t pairs[9][2] = {{0, 0}, {1, -1}, {1, 0}, {1, 1}, {2, -2}, {2, -1}, {2, 0}, {2, 1}, {2, 2}};
  // Each entry is stored as soon as it is known: the record may share memory
  // with the map, and later coefficients then read what earlier ones wrote.
  for (int k = 0; k < 9; ++k) {
    const Rgb c = projectSHCoefficient(pairs[k][0], pairs[k][1]);
    const float entry[3] = {c.r, c.g, c.b};
    std::memcpy(static_cast<char*>(out) + 12 * k, entry, sizeof entry);
  }
  return true;
}

}  // namespace orbisene_ref
