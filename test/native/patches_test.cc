// Footprint averages over lat-long rectangles (csrc/filter/patches.h) and the
// filters at a caller's own directions (DirectionJob), against brute force.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../../csrc/filter/cubes.h"
#include "../../csrc/filter/patches.h"
#include "exact/exact.h"
#include "filter_maps.h"
#include "progress.h"

namespace {

using orbisene::QuietProgress;
using orbisene::filter::PatchGrid;
using orbisene_exact::Map;

const double kPi = std::acos(-1.0);

// Texels of a fixed pseudo-random map in [0.1, 2.1).
Map noiseMap(int32_t w, int32_t h) {
  Map m = orbisene_test::constantMap(w, h, 0.0f);
  uint32_t s = 12345;
  for (float& v : m.rgb) {
    s = s * 1664525u + 1013904223u;
    v = 0.1f + 2.0f * static_cast<float>(s >> 8) / 16777216.0f;
  }
  return m;
}

std::vector<float> patches(const Map& map, int32_t columns, int32_t rows, double u0, double du, double v0, double dv) {
  std::vector<float> out(static_cast<size_t>(columns) * rows * 3);
  PatchGrid grid{columns, rows, u0, du, v0, dv, out.data()};
  QuietProgress quiet;
  EXPECT_TRUE(orbisene::filter::averagePatches(map.rgb.data(), map.width, map.height, &grid, 1, quiet));
  return out;
}

// The texel of the map that normalised (u, v) falls in, v folded over the poles.
const float* texelAt(const Map& map, double u, double v) {
  if (v < 0.0) {
    v = -v;
    u += 0.5;
  } else if (v > 1.0) {
    v = 2.0 - v;
    u += 0.5;
  }
  u -= std::floor(u);
  int32_t x = static_cast<int32_t>(u * map.width), y = static_cast<int32_t>(v * map.height);
  if (x >= map.width) x = map.width - 1;
  if (y >= map.height) y = map.height - 1;
  return &map.rgb[(static_cast<size_t>(y) * map.width + x) * 3];
}

// Midpoint rule over n x n points of the patch, weighted by |sin(pi v)|.
void bruteForce(const Map& map, double a, double b, double c, double d, int n, double out[3]) {
  double sum[3] = {0, 0, 0}, weight = 0;
  for (int q = 0; q < n; ++q) {
    const double v = c + (d - c) * (q + 0.5) / n;
    const double w = std::fabs(std::sin(kPi * v));
    for (int p = 0; p < n; ++p) {
      const float* t = texelAt(map, a + (b - a) * (p + 0.5) / n, v);
      for (int ch = 0; ch < 3; ++ch) sum[ch] += w * t[ch];
      weight += w;
    }
  }
  for (int ch = 0; ch < 3; ++ch) out[ch] = sum[ch] / weight;
}

TEST(Patches, ConstantMapGivesItsValueEverywhereAndOverThePoles) {
  const Map map = orbisene_test::constantMap(64, 32, 1.75f);
  // A grid of PlayCanvas's shape: one seam texel round a 30 x 14 inside.
  const std::vector<float> out = patches(map, 32, 16, -1.0 / 30, 1.0 / 30, -1.0 / 14, 1.0 / 14);
  for (float v : out) ASSERT_NEAR(v, 1.75, 1.75 * 1e-6);
}

TEST(Patches, AGridOverTheSphereKeepsTheMapsEnergy) {
  const Map map = noiseMap(96, 48);
  double mapEnergy = 0;
  for (int32_t y = 0; y < map.height; ++y) {
    const double omega = 2 * kPi / map.width * (std::cos(kPi * y / map.height) - std::cos(kPi * (y + 1) / map.height));
    for (int32_t x = 0; x < map.width; ++x) mapEnergy += omega * map.rgb[(static_cast<size_t>(y) * map.width + x) * 3];
  }
  // 7 x 5 patches of unrelated size, shifted in azimuth: every texel is cut.
  const int32_t nc = 7, nr = 5;
  const std::vector<float> out = patches(map, nc, nr, 0.013, 1.0 / nc, 0.0, 1.0 / nr);
  double energy = 0;
  for (int32_t j = 0; j < nr; ++j) {
    const double omega = 2 * kPi / nc * (std::cos(kPi * j / nr) - std::cos(kPi * (j + 1) / nr));
    for (int32_t i = 0; i < nc; ++i) energy += omega * out[(static_cast<size_t>(j) * nc + i) * 3];
  }
  EXPECT_NEAR(energy / mapEnergy, 1.0, 1e-6);
}

TEST(Patches, AverageTheMapAsTheBruteForceDoes) {
  const Map map = noiseMap(80, 40);
  struct Case {
    int32_t columns, rows;
    double u0, du, v0, dv;
  };
  // Finer and coarser than the map, with seams over the poles and the azimuth's wrap.
  const Case cases[] = {{34, 18, -1.0 / 32, 1.0 / 32, -1.0 / 16, 1.0 / 16},
                        {120, 60, -0.5 / 118, 1.0 / 118, -1.0 / 58, 1.0 / 58},
                        {6, 4, -1.0 / 4, 1.0 / 4, -1.0 / 2, 1.0 / 2}};
  for (const Case& k : cases) {
    const std::vector<float> out = patches(map, k.columns, k.rows, k.u0, k.du, k.v0, k.dv);
    for (int32_t j = 0; j < k.rows; ++j) {
      for (int32_t i = 0; i < k.columns; ++i) {
        double want[3];
        bruteForce(map, k.u0 + i * k.du, k.u0 + (i + 1) * k.du, k.v0 + j * k.dv, k.v0 + (j + 1) * k.dv, 100, want);
        for (int ch = 0; ch < 3; ++ch) {
          // The midpoint rule misplaces texel edges by up to 1/200 of the patch,
          // between texels up to 2 apart.
          ASSERT_NEAR(out[(static_cast<size_t>(j) * k.columns + i) * 3 + ch], want[ch], 0.02)
              << k.columns << "x" << k.rows << " at " << i << "," << j;
        }
      }
    }
  }
}

TEST(Patches, ASeamRowOverThePoleIsTheRowBelowItHalfATurnRound) {
  const Map map = noiseMap(64, 32);
  const int32_t n = 16;
  const std::vector<float> seam = patches(map, n, 1, 0.0, 1.0 / n, -1.0 / 8, 1.0 / 8);
  const std::vector<float> inside = patches(map, n, 1, 0.5, 1.0 / n, 0.0, 1.0 / 8);
  for (size_t k = 0; k < seam.size(); ++k) ASSERT_FLOAT_EQ(seam[k], inside[k]) << k;
}

TEST(Patches, RefusesGridsOutOfBounds) {
  const Map map = orbisene_test::constantMap(16, 8, 1.0f);
  std::vector<float> out(3 * 16);
  QuietProgress quiet;
  const PatchGrid bad[] = {{4, 4, 0, 0.25, -1.5, 0.25, out.data()}, {4, 4, 0, 0.25, 0.5, 0.5, out.data()},
                           {4, 4, 0, 2.0, 0, 0.25, out.data()},     {4, 4, 0, 0.25, 0, 0.0, out.data()},
                           {0, 4, 0, 0.25, 0, 0.25, out.data()},    {4, 4, NAN, 0.25, 0, 0.25, out.data()}};
  for (const PatchGrid& g : bad) EXPECT_FALSE(orbisene::filter::averagePatches(map.rgb.data(), 16, 8, &g, 1, quiet));
}

TEST(FilterDirections, AtACallersDirectionsMatchTheBruteForce) {
  const Map map = orbisene_test::linearMap(128, 64);
  // Directions of a 24 x 12 lat-long grid, unrelated to any cube.
  const int32_t w = 24, h = 12;
  std::vector<float> dirs;
  std::vector<double> exactDirs;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const double theta = kPi * (y + 0.5) / h, phi = -kPi + 2 * kPi * (x + 0.5) / w;
      const double d[3] = {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
      for (double c : d) {
        dirs.push_back(static_cast<float>(c));
        exactDirs.push_back(c);
      }
    }
  }
  const int64_t count = w * h;
  std::vector<float> specular(count * 3), irradiance(count * 3);
  orbisene::filter::DirectionJob jobs[] = {
      {orbisene::filter::CubeKind::kSpecular, 0.4f, dirs.data(), count, specular.data(), 0},
      {orbisene::filter::CubeKind::kIrradiance, 0.0f, dirs.data(), count, irradiance.data(), 0}};
  QuietProgress quiet;
  orbisene::filter::OtherJobs others;
  others.directions = jobs;
  others.directionCount = 2;
  ASSERT_TRUE(orbisene::filter::filterCubes(map.rgb.data(), map.width, map.height, nullptr, 0, quiet, others));
  EXPECT_GT(jobs[0].pairs, 0);
  const std::vector<double> wantSpecular = orbisene_exact::specular(map, 0.4, exactDirs);
  const std::vector<double> wantIrradiance = orbisene_exact::irradiance(map, exactDirs);
  for (size_t k = 0; k < specular.size(); ++k) {
    // The bake's targets: within 1 % (specular) and 0.5 % (irradiance) of the exact sums.
    ASSERT_NEAR(specular[k], wantSpecular[k], 0.01 * wantSpecular[k]) << k;
    ASSERT_NEAR(irradiance[k], wantIrradiance[k], 0.005 * wantIrradiance[k]) << k;
  }
}

}  // namespace
