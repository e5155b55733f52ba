#include "lobe.h"

#include <algorithm>
#include <cmath>

#include "angles.h"

namespace orbisene {
namespace filter {

namespace {

// A texel of diameter d at angle t from n is taken whole when
// d <= kFar * sqrt((t - radius)^2 + 4 a^2): the lobe varies on the scale of
// its distance from n, or of its own width a near the peak; with the first
// and second moments taken, what is left shrinks as (d / that scale)^3.
constexpr double kFar = 0.3;

// Texels across the horizon see the kink of max(mu, 0), which moments cannot
// follow; they are opened until the lobe's weight in such texels is
// below this share of the whole.
constexpr double kHorizonShare = 1e-3;

}  // namespace

Lobe makeLobe(float roughness) {
  Lobe lobe;
  const float a = roughness * roughness;
  lobe.alpha2 = a * a;
  lobe.k = (1.0f - lobe.alpha2) * 0.5f;
  // Integral of w over the sphere, 2 pi int_0^1 mu / q^2 dmu, by Simpson's
  // rule in s = (1 - mu) / 2 with s^2 spacing so the narrow peak is resolved.
  const double k = lobe.k;
  const int steps = 4096;
  double sum = 0.0;
  for (int i = 0; i <= steps; ++i) {
    const double u = static_cast<double>(i) / steps;
    const double s = 0.5 * u * u;  // (1 - mu) / 2 in [0, 1/2]
    const double mu = 1.0 - 2.0 * s;
    const double q = 1.0 - (1.0 + mu) * k;
    const double f = mu / (q * q) * 2.0 * u;  // dmu = 2 u du
    sum += f * (i == 0 || i == steps ? 1.0 : (i % 2 ? 4.0 : 2.0));
  }
  lobe.normaliser = 2.0 * kPi * sum / (3.0 * steps);
  return lobe;
}

bool LobeTables::build(const Pyramid& pyramid, const Lobe& lobe) {
  const double a2 = lobe.alpha2;
  const double q0 = 1.0 - lobe.k;
  // w'(0) = 1 / q0^2; a ring of texels of size d across the horizon errs by
  // about 2 pi d^2 w'(0) / 4 against the normaliser.
  const double horizonSize = std::sqrt(2.0 * kHorizonShare * lobe.normaliser * q0 * q0 / kPi);
  for (int32_t p = 0; p < pyramid.levelCount(); ++p) {
    const PyramidLevel& level = pyramid.level(p);
    far_[p].reset(static_cast<size_t>(level.height));
    behind_[p].reset(static_cast<size_t>(level.height));
    if (!far_[p].ok() || !behind_[p].ok()) return false;
    for (int32_t y = 0; y < level.height; ++y) {
      const double r = level.rows[y].radius;
      const double d = 2.0 * r;
      const double reach = d / kFar;
      double limit = r + std::sqrt(std::max(0.0, reach * reach - 4.0 * a2));
      if (d > horizonSize) limit = std::max(limit, 0.5 * kPi + r);
      far_[p][y] = limit;
      behind_[p][y] = 0.5 * kPi + r;
    }
  }
  return true;
}

}  // namespace filter
}  // namespace orbisene
