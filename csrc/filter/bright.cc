/*
 * Splits a map into a background capped at a luminance limit and a list of what was cut off. Rows
 * weighted by solid angle give the mean and from it the limit, a counting pass sizes the arrays,
 * and a last pass writes both parts. The bright count stays zero until that pass ends, so it alone
 * tells callers whether to use the background.
 */
#include "bright.h"

#include <algorithm>
#include <cmath>

#include "angles.h"

namespace orbisene {
namespace filter {

namespace {

constexpr double kBrightFactor = 16.0;
constexpr int64_t kMostBright = 4096;

double luminance(const float* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }

}  // namespace

// Integral of sin(theta) between the row's edges: in a 4 x 2 map each texel gets pi / 2, and all
// eight 4 pi.
double latLongTexelSolidAngle(int32_t width, int32_t height, int32_t y) {
  return 2.0 * kPi / width * (std::cos(kPi * y / height) - std::cos(kPi * (y + 1) / height));
}

void splitBright(const float* rgb, int32_t width, int32_t height, Scratch<float>& background, BrightTexels& bright) {
  bright.count = 0;
  const int64_t texels = static_cast<int64_t>(width) * height;
  double mean = 0.0, total = 0.0;
  for (int32_t y = 0; y < height; ++y) {
    const double omega = latLongTexelSolidAngle(width, height, y);
    double row = 0.0;
    for (int32_t x = 0; x < width; ++x) row += luminance(rgb + (static_cast<int64_t>(y) * width + x) * 3);
    mean += row * omega;
    total += omega * width;
  }
  mean /= total;
  double limit = kBrightFactor * mean;
  // Negated so that a NaN mean also leaves the map unsplit, as a black one does.
  if (!(limit > 0.0) || !std::isfinite(limit)) return;
  int64_t count = 0;
  for (int64_t t = 0; t < texels; ++t) count += luminance(rgb + t * 3) > limit;
  if (count == 0) return;
  if (count > kMostBright) {
    Scratch<float> lums(static_cast<size_t>(texels));
    if (!lums.ok()) return;
    for (int64_t t = 0; t < texels; ++t) lums[t] = static_cast<float>(luminance(rgb + t * 3));
    // With 10000 texels the index is 5904, leaving 4095 values after it, none smaller.
    std::nth_element(lums.data(), lums.data() + (texels - kMostBright), lums.data() + texels);
    limit = std::max(limit, static_cast<double>(lums[texels - kMostBright]));
    count = 0;
    for (int64_t t = 0; t < texels; ++t) count += luminance(rgb + t * 3) > limit;
  }
  background.reset(static_cast<size_t>(texels) * 3);
  bright.index.reset(static_cast<size_t>(count));
  bright.excess.reset(static_cast<size_t>(count) * 3);
  if (!background.ok() || !bright.index.ok() || !bright.excess.ok()) {
    background.reset(0);
    return;
  }
  int64_t k = 0;
  for (int64_t t = 0; t < texels; ++t) {
    const double y = luminance(rgb + t * 3);
    // One factor for all channels keeps the hue: limit 8 and luminance 32 give 0.25.
    const double keep = y > limit ? limit / y : 1.0;
    for (int c = 0; c < 3; ++c) background[t * 3 + c] = static_cast<float>(rgb[t * 3 + c] * keep);
    if (y > limit && k < count) {
      bright.index[k] = t;
      // Subtracting the stored float makes both parts add back to the texel, up to rounding.
      for (int c = 0; c < 3; ++c) bright.excess[k * 3 + c] = rgb[t * 3 + c] - background[t * 3 + c];
      ++k;
    }
  }
  bright.count = k;
}

}  // namespace filter
}  // namespace orbisene
