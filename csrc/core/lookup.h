// The bilinear lookup of an equirectangular map as inline, non-virtual code:
// LatLongImage's sampling operations are these, and the hot loops call them
// directly so that nothing stands between a sample and its libm calls.
#ifndef ORBISENE_LOOKUP_H
#define ORBISENE_LOOKUP_H

#include <cmath>
#include <cstdint>

#include "sphere.h"

namespace orbisene {

// Truncation toward zero; NaN and values outside int32 count as negative.
inline int32_t floorIndex(float f) {
  if (!(f >= 0.0f) || f >= 2147483648.0f) return 0;
  return static_cast<int32_t>(f);
}

inline Rgb bilinearAt(const float* pixels, int32_t width, int32_t height, float u, float v) {
  const float xf = static_cast<float>(width - 1) * u;
  const float yf = static_cast<float>(height - 1) * v;
  // u, v <= 1 keep x0, y0 in range; the upper clamp only guards the reads.
  int32_t x0 = floorIndex(xf);
  if (x0 > width - 1) x0 = width - 1;
  int32_t y0 = floorIndex(yf);
  if (y0 > height - 1) y0 = height - 1;
  int32_t x1 = x0 + 1;
  if (x1 > width - 1) x1 = width - 1;
  int32_t y1 = y0 + 1;
  if (y1 > height - 1) y1 = height - 1;
  const float fx = xf - static_cast<float>(x0);
  const float fy = yf - static_cast<float>(y0);
  const float* p00 = pixels + (y0 * width + x0) * 3;
  const float* p10 = pixels + (y0 * width + x1) * 3;
  const float* p01 = pixels + (y1 * width + x0) * 3;
  const float* p11 = pixels + (y1 * width + x1) * 3;
  float out[3];
  for (int c = 0; c < 3; ++c) {
    const float top = (p10[c] - p00[c]) * fx + p00[c];
    const float bottom = (p11[c] - p01[c]) * fx + p01[c];
    out[c] = (bottom - top) * fy + top;
  }
  return Rgb{out[0], out[1], out[2]};
}

// v of a direction. A direction a rounding past the pole samples the pole
// instead of the NaN of acos; a NaN y fails both tests and stays NaN.
inline float rowCoordinate(float y) {
  if (y > 1.0f) {
    y = 1.0f;
  } else if (y < -1.0f) {
    y = -1.0f;
  }
  return std::acos(y) / kPi;
}

// u of a direction less its + 0.5.
inline float halfColumn(float z, float x) { return std::atan2(z, x) / kTwoPi; }

inline Rgb directionAt(const float* pixels, int32_t width, int32_t height, float x, float y, float z) {
  const float v = rowCoordinate(y);
  const float u = halfColumn(z, x) + 0.5f;
  return bilinearAt(pixels, width, height, u, v);
}

}  // namespace orbisene

#endif  // ORBISENE_LOOKUP_H
