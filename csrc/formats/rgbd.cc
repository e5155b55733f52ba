// RGBD and RGBP texels; see rgbd.h.
#include "rgbd.h"

#include <algorithm>
#include <cmath>

namespace orbisene {
namespace formats {
namespace {

// The count of steps at or below x (0 for x not above 0, NaN included).
inline uint8_t stepsAtOrBelow(double x, const double* steps) {
  if (!(x > 0)) return 0;
  return static_cast<uint8_t>(std::upper_bound(steps, steps + kRgbdSteps, x) - steps);
}

void rgbdTexel(const float* t, bool gamma, const double* tables, uint8_t* out) {
  const double* steps = tables + (gamma ? kRgbdSteps : 0);
  const double* gammaScales = tables + kRgbdSteps + kRgbdGammaSteps;
  const double* bounds = gammaScales + kRgbdGammaScales;
  const double r = t[0], g = t[1], b = t[2];
  // Math.max of the three: NaN if any is NaN.
  const double m = std::isnan(r) || std::isnan(g) || std::isnan(b) ? NAN : std::max(r, std::max(g, b));
  int32_t a = 255;
  if (m > 1) {
    if (gamma) {
      // floor(255 / m^(1 / 2.2)) as the bounds of m give it: a is 255 less
      // the bounds at or below m.
      a = 255 - static_cast<int32_t>(std::upper_bound(bounds, bounds + kRgbdAlphaBounds, m) - bounds);
      a = std::max(1, a);
    } else {
      a = static_cast<int32_t>(std::max(1.0, std::min(255.0, std::floor(255.0 / m))));
    }
  }
  const double scale = gamma ? gammaScales[a] : a / 255.0;
  out[0] = stepsAtOrBelow(r * scale, steps);
  out[1] = stepsAtOrBelow(g * scale, steps);
  out[2] = stepsAtOrBelow(b * scale, steps);
  out[3] = static_cast<uint8_t>(a);
}

// Math.round for x >= 0 (halves up), past 255 clipped.
inline uint8_t roundedByte(double x) {
  double f = std::floor(x);
  if (x - f >= 0.5) f += 1;
  return static_cast<uint8_t>(f < 255 ? f : 255);
}

void rgbpTexel(const float* t, uint8_t* out) {
  double s[3];
  for (int c = 0; c < 3; ++c) s[c] = t[c] > 0 ? std::sqrt(static_cast<double>(t[c])) : 0.0;
  const double top = std::min(8.0, std::max(std::max(1.0, s[0]), std::max(s[1], s[2])));
  const int32_t a = static_cast<int32_t>(std::floor(((8 - top) / 7) * 255 + 1e-9));
  const double m = 8 - (7.0 * a) / 255;
  for (int c = 0; c < 3; ++c) out[c] = roundedByte((s[c] / m) * 255);
  out[3] = static_cast<uint8_t>(a);
}

}  // namespace

void packRow(Packing packing, const double* tables, const TexelWalk& walk, int32_t y, int32_t width, uint8_t* out) {
  const float* at = walk.rgb + 3 * (walk.offset + y * walk.stepY);
  const int64_t step = 3 * walk.stepX;
  for (int32_t x = 0; x < width; ++x, at += step, out += 4) {
    if (packing == Packing::kRgbp) {
      rgbpTexel(at, out);
    } else {
      rgbdTexel(at, packing == Packing::kRgbdGamma, tables, out);
    }
  }
}

}  // namespace formats
}  // namespace orbisene
