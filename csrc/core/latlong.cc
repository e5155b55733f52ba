// Bilinear lookup of an equirectangular map by angles and by direction, and the
// per-pixel direction table.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "lookup.h"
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

Rgb LatLongImage::sampleBilinear(float u, float v) const { return bilinearAt(pixels, width, height, u, v); }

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
  return directionAt(pixels, width, height, x, y, z);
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
