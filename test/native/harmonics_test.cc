// The exact core's SH9 in three.js's basis against known answers and a
// brute-force double integration with many samples inside every texel, and
// the same bits on one thread and on the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "../../csrc/filter/harmonics.h"
#include "pool.h"

namespace {

using orbisene::filter::kHarmonicsFloats;
using orbisene::filter::projectHarmonics;

const double kPi = std::acos(-1.0);
const double kK0 = 0.5 / std::sqrt(kPi);
const double kK1 = std::sqrt(3.0 / (4.0 * kPi));

// The basis of SphericalHarmonics3 at a direction, written from its formulas.
void threeBasis(double x, double y, double z, double b[9]) {
  const double k2 = std::sqrt(15.0 / kPi) / 2.0, k20 = std::sqrt(5.0 / kPi) / 4.0, k22 = std::sqrt(15.0 / kPi) / 4.0;
  const double v[9] = {kK0,
                       kK1 * y,
                       kK1 * z,
                       kK1 * x,
                       k2 * x * y,
                       k2 * y * z,
                       k20 * (3.0 * z * z - 1.0),
                       k2 * x * z,
                       k22 * (x * x - y * y)};
  std::memcpy(b, v, sizeof v);
}

// The map's direction at (u, v) in [0, 1]^2: row 0 up (+y), column centre +x,
// a quarter of the width to its right +z.
void direction(double u, double v, double d[3]) {
  const double theta = kPi * v, phi = -kPi + 2.0 * kPi * u;
  d[0] = std::sin(theta) * std::cos(phi);
  d[1] = std::cos(theta);
  d[2] = std::sin(theta) * std::sin(phi);
}

std::vector<double> project(const std::vector<float>& rgb, int32_t w, int32_t h) {
  std::vector<double> out(kHarmonicsFloats);
  EXPECT_TRUE(projectHarmonics(rgb.data(), w, h, out.data()));
  return out;
}

// The map as constant texels, integrated with n x n samples per texel at the
// midpoints of equal steps of cos(theta) and phi (equal solid angles).
std::vector<double> bruteForce(const std::vector<float>& rgb, int32_t w, int32_t h, int32_t n) {
  std::vector<double> out(kHarmonicsFloats, 0.0);
  for (int32_t y = 0; y < h; ++y) {
    const double c0 = std::cos(kPi * y / h), c1 = std::cos(kPi * (y + 1) / h);
    for (int32_t x = 0; x < w; ++x) {
      const float* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      for (int32_t i = 0; i < n; ++i) {
        const double ct = c0 + (c1 - c0) * (i + 0.5) / n;
        for (int32_t j = 0; j < n; ++j) {
          double d[3], b[9];
          direction((x + (j + 0.5) / n) / w, std::acos(ct) / kPi, d);
          threeBasis(d[0], d[1], d[2], b);
          const double dOmega = (2.0 * kPi / w / n) * ((c0 - c1) / n);
          for (int32_t k = 0; k < 9; ++k) {
            for (int32_t c = 0; c < 3; ++c) out[3 * k + c] += b[k] * p[c] * dOmega;
          }
        }
      }
    }
  }
  return out;
}

// The closed form against 64 x 64 midpoint samples per texel: what is left is
// the samples' own error, falling as 1 / n^2 (5e-5 and 3e-6 measured; 24
// samples give 3e-4 and 2e-5). Texel-centre sampling misses by 0.12 and 0.006.
const double kSubTexel[] = {1e-4, 6e-6};  // 16 x 8 and 64 x 32, absolute (band 0 about 7)

TEST(Harmonics, ConstantMapIsBandZeroOnly) {
  struct Case {
    int32_t w, h;
    float value;
  };
  const Case cases[] = {{16, 8, 1.0f}, {64, 32, 2.5f}, {3, 1, 0.25f}, {257, 128, 7.0f}};
  for (const Case& c : cases) {
    const std::vector<float> map(static_cast<size_t>(c.w) * c.h * 3, c.value);
    const std::vector<double> sh = project(map, c.w, c.h);
    // Band 0 is value * 4 pi * K0, every other term integrates to 0 over the
    // sphere: exact to rounding, even on one row or three columns.
    for (int32_t ch = 0; ch < 3; ++ch) EXPECT_NEAR(sh[ch], c.value * 4.0 * kPi * kK0, 1e-12 * c.value) << c.w;
    for (int32_t k = 3; k < kHarmonicsFloats; ++k) EXPECT_NEAR(sh[k], 0.0, 1e-12 * c.value) << c.w << " term " << k / 3;
  }
}

TEST(Harmonics, LinearMapGivesBandOneAlongItsAxes) {
  // L = a + b . d per channel: band 0 is a * 2 sqrt(pi), band 1 (y, z, x) is
  // K1 * b * 4 pi / 3, band 2 is zero.
  const double a[3] = {1.0, 2.0, 0.5};
  const double b[3][3] = {{0.4, -0.3, 0.2}, {0.0, 0.9, 0.0}, {-0.2, 0.1, 0.45}};  // per channel: (bx, by, bz)
  const int32_t w = 128, h = 64;
  std::vector<float> map(static_cast<size_t>(w) * h * 3);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      double d[3];
      direction((x + 0.5) / w, (y + 0.5) / h, d);
      for (int32_t c = 0; c < 3; ++c) {
        map[(static_cast<size_t>(y) * w + x) * 3 + c] =
            static_cast<float>(a[c] + b[c][0] * d[0] + b[c][1] * d[1] + b[c][2] * d[2]);
      }
    }
  }
  const std::vector<double> sh = project(map, w, h);
  // The texels hold the centre values of the linear function, not its means:
  // this is their difference on 128 x 64 texels.
  const double tolerance = 2e-4;
  for (int32_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(sh[c], a[c] * 2.0 * std::sqrt(kPi), tolerance);
    const double band1[3] = {b[c][1], b[c][2], b[c][0]};  // three's order: y, z, x
    for (int32_t m = 0; m < 3; ++m)
      EXPECT_NEAR(sh[3 * (1 + m) + c], kK1 * band1[m] * 4.0 * kPi / 3.0, tolerance) << c << " " << m;
    for (int32_t k = 4; k < 9; ++k) EXPECT_NEAR(sh[3 * k + c], 0.0, tolerance) << c << " " << k;
  }
}

TEST(Harmonics, RandomMapAgreesWithSubTexelIntegration) {
  const int32_t sizes[2][2] = {{16, 8}, {64, 32}};
  for (int32_t s = 0; s < 2; ++s) {
    const int32_t w = sizes[s][0], h = sizes[s][1];
    std::mt19937 rng(7 + s);
    std::uniform_real_distribution<float> value(0.0f, 4.0f);
    std::vector<float> map(static_cast<size_t>(w) * h * 3);
    for (float& v : map) v = value(rng);
    const std::vector<double> fast = project(map, w, h);
    const std::vector<double> exact = bruteForce(map, w, h, 64);
    double worst = 0.0;
    for (int32_t k = 0; k < kHarmonicsFloats; ++k) worst = std::fmax(worst, std::fabs(fast[k] - exact[k]));
    EXPECT_LT(worst, kSubTexel[s]) << w << " x " << h;
  }
}

TEST(Harmonics, SameBitsOnOneThreadAndOnThePool) {
  const int32_t w = 200, h = 100;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(0.0f, 100.0f);
  std::vector<float> map(static_cast<size_t>(w) * h * 3);
  for (float& v : map) v = value(rng);
  orbisene::setThreadLimit(1);
  const std::vector<double> one = project(map, w, h);
  orbisene::setThreadLimit(0);
  const std::vector<double> pool = project(map, w, h);
  EXPECT_EQ(std::memcmp(one.data(), pool.data(), sizeof(double) * kHarmonicsFloats), 0);
}

}  // namespace
