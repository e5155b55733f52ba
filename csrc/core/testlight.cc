// The analytic test light and the fill of a map from any source.
#include "testlight.h"

#include <cmath>
#include <cstdint>

#include "rowblocks.h"
#include "scratch.h"

namespace orbisene {

float testLight(float theta, float phi) {
  const float t1 = std::cos(theta) * 5.0f - 4.0f;
  const float t2 = (std::sin(theta - kPi) * -4.0f) * std::cos(phi - 2.5f) - 3.0f;
  // Written as t > 0 so that a NaN term counts as no light.
  const float p1 = t1 > 0.0f ? t1 : 0.0f;
  const float p2 = t2 > 0.0f ? t2 : 0.0f;
  return p1 + p2;
}

Rgb TestLightSource::sampleAngles(float theta, float phi) const {
  const float t = testLight(theta, phi);
  return Rgb{t, t, t};
}

Rgb TestLightSource::sampleDirection(float, float y, float) const { return Rgb{std::fabs(y), 0.0f, 0.0f}; }

void fillFromSource(LatLongImage& map, const SphereSource& source) {
  const int32_t width = map.width;
  const int32_t height = map.height;
  if (width <= 0 || height <= 0) return;  // no pixels, and no row to point at
  const float iw = 1.0f / static_cast<float>(width);
  const float ih = 1.0f / static_cast<float>(height);
  const bool analytic = source.isAnalytic();
  for (int32_t i = 0; i < height; ++i) {
    const float theta = (static_cast<float>(i) * ih) * kPi;
    float* row = map.pixels + static_cast<int64_t>(i) * width * 3;
    for (int32_t j = 0; j < width; ++j) {
      const float u = static_cast<float>(j) * iw - 0.5f;
      Rgb value;
      if (analytic) {
        value = source.sampleAngles(theta, u * kTwoPi);
      } else {
        // Deliberately rounded differently from the analytic branch.
        const float phi = (u * 2.0f) * kPi;
        const float s = std::sin(theta);
        value = source.sampleDirection(std::cos(phi) * s, std::cos(theta), std::sin(phi) * s);
      }
      row[j * 3 + 0] = value.r;
      row[j * 3 + 1] = value.g;
      row[j * 3 + 2] = value.b;
    }
  }
}

void fillFromSource(LatLongImage& map, const TestLightSource& source) {
  const int32_t width = map.width;
  const int32_t height = map.height;
  if (width <= 0 || height <= 0) return;
  const float iw = 1.0f / static_cast<float>(width);
  const float ih = 1.0f / static_cast<float>(height);
  // testLight splits into a row factor and a column factor: cos(phi - 2.5) of
  // each column is the same float for every row, so it is computed once.
  Scratch<float> lobeColumn(static_cast<size_t>(width));
  // Without it, the fill through the source's angles gives the same bits.
  if (!lobeColumn.ok()) return fillFromSource(map, static_cast<const SphereSource&>(source));
  for (int32_t j = 0; j < width; ++j) {
    const float phi = (static_cast<float>(j) * iw - 0.5f) * kTwoPi;
    lobeColumn[j] = std::cos(phi - 2.5f);
  }
  const float* lobe = lobeColumn.data();
  float* const base = map.pixels;
  const int32_t w = width;
  forRowBlocks(
      height, width, true,
      [=](int32_t first, int32_t end) {
        for (int32_t i = first; i < end; ++i) {
          const float theta = (static_cast<float>(i) * ih) * kPi;
          const float t1 = std::cos(theta) * 5.0f - 4.0f;
          const float p1 = t1 > 0.0f ? t1 : 0.0f;
          const float rowLobe = std::sin(theta - kPi) * -4.0f;
          float* row = base + static_cast<int64_t>(i) * w * 3;
          for (int32_t j = 0; j < w; ++j) {
            const float t2 = rowLobe * lobe[j] - 3.0f;
            const float t = p1 + (t2 > 0.0f ? t2 : 0.0f);
            row[j * 3 + 0] = t;
            row[j * 3 + 1] = t;
            row[j * 3 + 2] = t;
          }
        }
      },
      65536);
}

}  // namespace orbisene
