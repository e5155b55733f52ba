#include "harmonics.h"

#include <cmath>
#include <new>
#include <vector>

#include "../core/pool.h"
#include "angles.h"
#include "rows.h"

namespace orbisene {
namespace filter {

namespace {

// Integrals over a column's azimuths [phi0, phi1] of 1, cos, sin, cos^2,
// sin^2, sin cos.
enum Column { kOne, kCos, kSin, kCos2, kSin2, kSinCos, kColumnTerms };

void columnIntegrals(double phi0, double phi1, double out[kColumnTerms]) {
  const double d = phi1 - phi0;
  const double s0 = std::sin(phi0), s1 = std::sin(phi1), c0 = std::cos(phi0), c1 = std::cos(phi1);
  // (sin 2 phi1 - sin 2 phi0) / 4 written as cos(phi0 + phi1) sin(d) / 2.
  const double half = std::cos(phi0 + phi1) * std::sin(d) / 2.0;
  out[kOne] = d;
  out[kCos] = s1 - s0;
  out[kSin] = c0 - c1;
  out[kCos2] = d / 2.0 + half;
  out[kSin2] = d / 2.0 - half;
  out[kSinCos] = (s1 - s0) * (s1 + s0) / 2.0;
}

// Integrals over a row's polar angles [theta0, theta1] with the sin(theta)
// of the solid angle: of 1, cos, cos^2 (u = cos theta), of sin (one sin for
// x or z), sin cos, and sin^2.
struct RowIntegrals {
  double one, u, u2, s, su, s2;
};

RowIntegrals rowIntegrals(double theta0, double theta1) {
  const double u0 = std::cos(theta0), u1 = std::cos(theta1);
  const double d = theta1 - theta0;
  RowIntegrals r;
  r.one = u0 - u1;
  r.u = (u0 - u1) * (u0 + u1) / 2.0;
  r.u2 = (u0 * u0 * u0 - u1 * u1 * u1) / 3.0;
  // integral of sin^2 = d / 2 - (sin 2 theta1 - sin 2 theta0) / 4.
  r.s = d / 2.0 - std::cos(theta0 + theta1) * std::sin(d) / 2.0;
  const double t0 = std::sin(theta0), t1 = std::sin(theta1);
  r.su = (t1 * t1 * t1 - t0 * t0 * t0) / 3.0;
  r.s2 = r.one - r.u2;
  return r;
}

}  // namespace

bool projectHarmonics(const float* rgb, int32_t width, int32_t height, double out[kHarmonicsFloats],
                      Progress& progress) {
  for (int32_t k = 0; k < kHarmonicsFloats; ++k) out[k] = 0.0;
  std::vector<double> columns, rows;
  try {
    columns.resize(static_cast<size_t>(width) * kColumnTerms);
    rows.assign(static_cast<size_t>(height) * kHarmonicsFloats, 0.0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int32_t x = 0; x < width; ++x) {
    columnIntegrals(-kPi + 2.0 * kPi * x / width, -kPi + 2.0 * kPi * (x + 1) / width,
                    &columns[static_cast<size_t>(x) * kColumnTerms]);
  }
  const double k0 = 0.5 / std::sqrt(kPi), k1 = std::sqrt(3.0 / (4.0 * kPi)), k2 = std::sqrt(15.0 / kPi) / 2.0;
  const double k20 = std::sqrt(5.0 / kPi) / 4.0, k22 = std::sqrt(15.0 / kPi) / 4.0;
  // One row per task, its sums kept apart; the rows are added in order after,
  // so the threads never change a bit of the result. x = sin cos(phi),
  // y = cos, z = sin sin(phi): each term is a row integral times a column one.
  const bool done = runQuiet(height, progress, [&](int32_t y) {
    double col[kColumnTerms][3] = {};
    const float* row = rgb + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
    for (int32_t x = 0; x < width; ++x) {
      const double* c = &columns[static_cast<size_t>(x) * kColumnTerms];
      const float* p = row + static_cast<size_t>(x) * 3;
      for (int32_t t = 0; t < kColumnTerms; ++t) {
        for (int32_t ch = 0; ch < 3; ++ch) col[t][ch] += c[t] * static_cast<double>(p[ch]);
      }
    }
    const RowIntegrals r = rowIntegrals(kPi * y / height, kPi * (y + 1) / height);
    double* o = &rows[static_cast<size_t>(y) * kHarmonicsFloats];
    for (int32_t ch = 0; ch < 3; ++ch) {
      o[0 + ch] = k0 * r.one * col[kOne][ch];
      o[3 + ch] = k1 * r.u * col[kOne][ch];                                      // y
      o[6 + ch] = k1 * r.s * col[kSin][ch];                                      // z
      o[9 + ch] = k1 * r.s * col[kCos][ch];                                      // x
      o[12 + ch] = k2 * r.su * col[kCos][ch];                                    // xy
      o[15 + ch] = k2 * r.su * col[kSin][ch];                                    // yz
      o[18 + ch] = k20 * (3.0 * r.s2 * col[kSin2][ch] - r.one * col[kOne][ch]);  // 3z^2 - 1
      o[21 + ch] = k2 * r.s2 * col[kSinCos][ch];                                 // xz
      o[24 + ch] = k22 * (r.s2 * col[kCos2][ch] - r.u2 * col[kOne][ch]);         // x^2 - y^2
    }
  });
  if (!done) return false;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t k = 0; k < kHarmonicsFloats; ++k) out[k] += rows[static_cast<size_t>(y) * kHarmonicsFloats + k];
  }
  return true;
}

}  // namespace filter
}  // namespace orbisene
