// Maps that the filtering tests and the quality report share.
#ifndef ORBISENE_FILTER_MAPS_H_
#define ORBISENE_FILTER_MAPS_H_

#include <cmath>
#include <cstdint>
#include <string>

#include "exact/exact.h"

namespace orbisene_test {

inline orbisene_exact::Map constantMap(int32_t w, int32_t h, float value) {
  orbisene_exact::Map m;
  m.width = w;
  m.height = h;
  m.rgb.assign(static_cast<size_t>(w) * h * 3, value);
  return m;
}

// 1 + 0.8 d.a with a fixed axis a, tinted per channel: smooth, and its first
// moment points along a, so any drift shows.
inline orbisene_exact::Map linearMap(int32_t w, int32_t h) {
  orbisene_exact::Map m = constantMap(w, h, 0.0f);
  const double pi = std::acos(-1.0);
  const double a[3] = {0.48, 0.6, -0.64};
  for (int32_t y = 0; y < h; ++y) {
    const double theta = pi * (y + 0.5) / h;
    for (int32_t x = 0; x < w; ++x) {
      const double phi = -pi + 2.0 * pi * (x + 0.5) / w;
      const double d =
          std::sin(theta) * std::cos(phi) * a[0] + std::cos(theta) * a[1] + std::sin(theta) * std::sin(phi) * a[2];
      float* p = &m.rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<float>(1.0 + 0.8 * d);
      p[1] = static_cast<float>(1.0 + 0.6 * d);
      p[2] = static_cast<float>(1.0 + 0.4 * d);
    }
  }
  return m;
}

// A dim sky (0.2 at the top to 0.05 at the bottom) with one texel, the one
// holding direction (theta, phi), carrying `share` of all the energy.
inline orbisene_exact::Map sunMap(int32_t w, int32_t h, double theta, double phi, double share) {
  orbisene_exact::Map m = constantMap(w, h, 0.0f);
  const double pi = std::acos(-1.0);
  double background = 0.0;
  for (int32_t y = 0; y < h; ++y) {
    const float v = static_cast<float>(0.05 + 0.15 * (1.0 - (y + 0.5) / h));
    const double omega = 2.0 * pi / w * (std::cos(pi * y / h) - std::cos(pi * (y + 1) / h));
    for (int32_t x = 0; x < w; ++x) {
      float* p = &m.rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = v;
      p[1] = v;
      p[2] = v * 1.3f;
      background += v * omega;
    }
  }
  int32_t sx = static_cast<int32_t>(std::floor((phi + pi) / (2.0 * pi) * w));
  int32_t sy = static_cast<int32_t>(std::floor(theta / pi * h));
  sx = ((sx % w) + w) % w;
  sy = sy < 0 ? 0 : (sy >= h ? h - 1 : sy);
  const double omega = 2.0 * pi / w * (std::cos(pi * sy / h) - std::cos(pi * (sy + 1) / h));
  // share = E_sun / (E_sun + background)
  const double sun = share / (1.0 - share) * background / omega;
  float* p = &m.rgb[(static_cast<size_t>(sy) * w + sx) * 3];
  p[0] = static_cast<float>(sun);
  p[1] = static_cast<float>(sun * 0.9);
  p[2] = static_cast<float>(sun * 0.75);
  return m;
}

// A dim sky with `count` scattered texels 2000 times brighter (a fixed
// pseudo-random pattern): more bright texels than the filters keep apart.
inline orbisene_exact::Map scatteredSuns(int32_t w, int32_t h, int32_t count) {
  orbisene_exact::Map m = constantMap(w, h, 0.1f);
  uint32_t state = 12345u;
  for (int32_t k = 0; k < count; ++k) {
    state = state * 1664525u + 1013904223u;
    const size_t t = (state >> 8) % (static_cast<size_t>(w) * h);
    m.rgb[t * 3] = 200.0f;
    m.rgb[t * 3 + 1] = 180.0f;
    m.rgb[t * 3 + 2] = 150.0f;
  }
  return m;
}

}  // namespace orbisene_test

#endif  // ORBISENE_FILTER_MAPS_H_
