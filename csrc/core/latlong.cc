// Bilinear lookup of an equirectangular map by angles and by direction, and the
// per-pixel direction table.
#include "latlong.h"

#include <cmath>
#include <cstdint>

#include "lookup.h"

namespace orbisene {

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

bool buildDirectionTable(int32_t width, int32_t height, Scratch<float>& table) {
  // A grid whose pixel count is negative or wraps int32 would get a table
  // shorter than the loops below fill: no table at all instead.
  const int64_t wide = static_cast<int64_t>(width) * height;
  if (wide < 0 || wide > INT32_MAX) {
    table.reset(0);
    return false;
  }
  table.reset(static_cast<size_t>(wide) * 3u);
  if (!table.ok()) {
    table.reset(0);
    return false;
  }
  for (int32_t i = 0; i < height; ++i) {
    const float theta = (static_cast<float>(i) / static_cast<float>(height)) * kPi;
    const float s = std::sin(theta);
    const float c = std::cos(theta);
    float* row = table.data() + static_cast<int64_t>(i) * width * 3;
    for (int32_t j = 0; j < width; ++j) {
      const float phi = (static_cast<float>(j) / static_cast<float>(width) - 0.5f) * kTwoPi;
      row[j * 3 + 0] = std::cos(phi) * s;
      row[j * 3 + 1] = c;
      row[j * 3 + 2] = std::sin(phi) * s;
    }
  }
  return true;
}

}  // namespace orbisene
