// The weight that specular filtering and irradiance share, and the texels of
// the pyramid it may take whole instead of opening them.
//
// With n = v = r the GGX-weighted radiance is
//   sum L(l) D(h) max(n.l, 0) domega / sum D(h) max(n.l, 0) domega,
// D(h) = a^2 / (pi ((n.h)^2 (a^2 - 1) + 1)^2), (n.h)^2 = (1 + mu) / 2, mu = n.l.
// Constant factors cancel, which leaves w(mu) = max(mu, 0) / q^2 with
//   q = 1 - (1 + mu) k,  k = (1 - a^2) / 2,
// and at a = 1 (roughness 1) w is the cosine of irradiance itself.
#ifndef ORBISENE_FILTER_LOBE_H
#define ORBISENE_FILTER_LOBE_H

#include <cstdint>

#include "../core/scratch.h"
#include "pyramid.h"

namespace orbisene {
namespace filter {

struct Lobe {
  float alpha2 = 1.0f;      // a^2 = roughness^4
  float k = 0.0f;           // (1 - a^2) / 2
  double normaliser = 0.0;  // integral of w over the sphere
};

Lobe makeLobe(float roughness);

// Per level and row: the angle from n beyond which a texel's centroid lies
// far enough for its value and first moment to stand for it (levels >= 1),
// and the angle beyond which the whole texel is behind n's horizon.
class LobeTables {
 public:
  bool build(const Pyramid& pyramid, const Lobe& lobe);
  const double* farAngle(int32_t level) const { return far_[level].data(); }
  const double* behindAngle(int32_t level) const { return behind_[level].data(); }

 private:
  Scratch<double> far_[Pyramid::kMaxLevels];
  Scratch<double> behind_[Pyramid::kMaxLevels];
};

}  // namespace filter
}  // namespace orbisene

#endif  // ORBISENE_FILTER_LOBE_H
