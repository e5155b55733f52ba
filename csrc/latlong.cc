// Bilinear lookup of an equirectangular map by angles and by direction, and the
// per-pixel direction table.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "sphere.h"

namespace orbisene {

std::atomic<long> LatLongImage::liveDirectionTables{0};

Vec3 normalize(float x, float y, float z) {
  float len = std::sqrt((x * x + y * y) + z * z);
  if (static_cast<double>(len) < 1e-6) return Vec3{0.0f, 0.0f, 0.0f};
  return Vec3{x / len, y / len, z / len};
}

LatLongImage::~LatLongImage() {
  if (directions != nullptr) releaseDirectionTable(directions);
}

namespace {

// Truncation toward zero; NaN and values outside int32 count as negative.
inline int32_t floorIndex(float f) {
  if (!(f >= 0.0f) || f >= 2147483648.0f) return 0;
  return static_cast<int32_t>(f);
}

}  // namespace

Rgb LatLongImage::sampleBilinear(float u, float v) const {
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

Rgb LatLongImage::sampleAngles(float theta, float phi) const {
  float u = (phi + kPi) / kTwoPi;
  if (u < 0.0f) {
    u = 0.0f;
  } else if (u > 1.0f) {
    u = 1.0f;
  }
  float v = theta / kPi;
  if (v < 0.0f) {
    v = 0.0f;
  } else if (v > 1.0f) {
    v = 1.0f;
  }
  return sampleBilinear(u, v);
}

Rgb LatLongImage::sampleDirection(float x, float y, float z) const {
  // A direction a rounding past the pole samples the pole instead of the NaN of
  // acos; a NaN y fails both tests and stays NaN.
  if (y > 1.0f) {
    y = 1.0f;
  } else if (y < -1.0f) {
    y = -1.0f;
  }
  const float v = std::acos(y) / kPi;
  const float u = std::atan2(z, x) / kTwoPi + 0.5f;
  return sampleBilinear(u, v);
}

float* LatLongImage::buildDirectionTable(int32_t width, int32_t height) {
  // A grid whose pixel count is negative or wraps int32 would get a table
  // shorter than the loops below fill: no table at all instead.
  const int64_t wide = static_cast<int64_t>(width) * height;
  if (wide < 0 || wide > INT32_MAX) return nullptr;
  const size_t bytes = static_cast<size_t>(wide) * 12u;
  float* table = static_cast<float*>(std::calloc(1, bytes == 0 ? 1 : bytes));
  if (table == nullptr) return nullptr;
  ++liveDirectionTables;
  for (int32_t i = 0; i < height; ++i) {
    const float theta = (static_cast<float>(i) / static_cast<float>(height)) * kPi;
    const float s = std::sin(theta);
    const float c = std::cos(theta);
    float* row = table + static_cast<int64_t>(i) * width * 3;
    for (int32_t j = 0; j < width; ++j) {
      const float phi = (static_cast<float>(j) / static_cast<float>(width) - 0.5f) * kTwoPi;
      row[j * 3 + 0] = std::cos(phi) * s;
      row[j * 3 + 1] = c;
      row[j * 3 + 2] = std::sin(phi) * s;
    }
  }
  return table;
}

void LatLongImage::releaseDirectionTable(float* table) {
  if (table == nullptr) return;
  std::free(table);
  --liveDirectionTables;
}

}  // namespace orbisene
