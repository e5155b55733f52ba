// Oracle copy: the straightforward evaluation, kept unchanged while csrc/ gets faster.
// The analytic test light and the fill of a map from any source.
#include <cmath>

#include "filters.h"
#include "sphere.h"

namespace orbisene_ref {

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

void LatLongImage::fillFromSource(const SphereSource& source) {
  const float iw = 1.0f / static_cast<float>(width);
  const float ih = 1.0f / static_cast<float>(height);
  const bool analytic = source.isAnalytic();
  for (int32_t i = 0; i < height; ++i) {
    const float theta = (static_cast<float>(i) * ih) * kPi;
    float* row = pixels + static_cast<int64_t>(i) * width * 3;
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

}  // namespace orbisene_ref
