// The filtering core against the brute-force evaluation: every figure of the
// accuracy targets, on maps where faults show (constant, linear, one-texel
// suns anywhere), plus the layout of the cube and independence of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../../csrc/filter/cube.h"
#include "../../csrc/filter/cubes.h"
#include "../../csrc/filter/evaluate.h"
#include "../../csrc/filter/pyramid.h"
#include "exact/exact.h"
#include "exact/figures.h"
#include "filter_maps.h"
#include "pool.h"
#include "progress.h"

namespace {

using orbisene::QuietProgress;
using orbisene::filter::Pyramid;
using orbisene::filter::Weighting;
using orbisene_exact::Figures;
using orbisene_exact::Map;

const double kPi = std::acos(-1.0);

// Two floats of one texel in a constant map agree to about this after a
// quadrature of thousands of terms in float lanes.
const double kConstantTolerance = 2e-5;
// Level 0 keeps the map's energy within 0.5 % and its first moment within
// 0.2 degrees.
const double kMirrorEnergy = 0.005;
const double kMirrorDriftDegrees = 0.2;
// An irradiance cube within 0.5 % RMS of the exact cosine integral.
const double kIrradianceRms = 0.005;

std::vector<float> filterCube(const Map& map, Weighting weighting, float roughness, int32_t size) {
  Pyramid pyramid;
  EXPECT_TRUE(pyramid.build(map.rgb.data(), map.width, map.height));
  std::vector<float> out(static_cast<size_t>(18) * size * size);
  QuietProgress quiet;
  EXPECT_TRUE(orbisene::filter::filterCube(pyramid, weighting, roughness, size, out.data(), quiet));
  return out;
}

std::string describe(const Figures& f) {
  char text[256];
  std::snprintf(text, sizeof text, "rms %.4f%% max %.3fx mean %+.4f%% moment %.4f deg seam %.3f (exact %.3f)",
                100 * f.rms, f.maxRatio, 100 * f.meanError, f.momentDegrees, f.seam, f.seamExact);
  return text;
}

TEST(FilterCube, DirectionsFollowTheGlLayout) {
  const int32_t size = 8;
  std::vector<float> dirs(static_cast<size_t>(18) * size * size);
  orbisene::filter::cubeDirections(size, dirs.data());
  const std::vector<double> exact = orbisene_exact::cubeDirections(size);
  for (size_t i = 0; i < dirs.size(); ++i) ASSERT_NEAR(dirs[i], exact[i], 1e-6) << i;
  // Known answers: the first texel of each face (s, t = -7/8) in the map's
  // directions, GL's (x, y, z) seen as (-x, y, z).
  const double c = 7.0 / 8.0;
  const double first[6][3] = {{-1, c, c}, {1, c, -c}, {c, 1, -c}, {c, -1, c}, {c, c, 1}, {-c, c, -1}};
  for (int f = 0; f < 6; ++f) {
    const double len = std::sqrt(first[f][0] * first[f][0] + first[f][1] * first[f][1] + first[f][2] * first[f][2]);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(dirs[static_cast<size_t>(f) * size * size * 3 + k], first[f][k] / len, 1e-6) << f;
  }
}

TEST(FilterSpecular, ConstantMapStaysConstant) {
  const Map map = orbisene_test::constantMap(256, 128, 2.5f);
  for (float roughness : {0.1f, 0.2f, 0.5f, 1.0f}) {
    const std::vector<float> out = filterCube(map, Weighting::kSpecular, roughness, 8);
    for (float v : out) ASSERT_NEAR(v, 2.5, 2.5 * kConstantTolerance) << roughness;
  }
  const std::vector<float> irr = filterCube(map, Weighting::kIrradiance, 0.0f, 8);
  // The texel sums of the map differ from 4 pi by its quadrature; E / pi of a
  // constant map is the map.
  for (float v : irr) ASSERT_NEAR(v, 2.5, 2.5 * 1e-3);
}

struct SpecularCase {
  const char* name;
  Map map;
  float roughness;
  int32_t size;
};

TEST(FilterSpecular, WithinTargetsAgainstTheExactIntegral) {
  // Suns of one texel carrying 60 % of the energy: a general place, across a
  // cube-face edge (azimuth of the +X/+Z edge, on the equator), next to the
  // pole; roughness 0.2 is the hardest (narrow lobe, a texel's worth of shift
  // is visible), 1 the broadest (horizon).
  const double edgePhi = kPi / 4.0;
  const SpecularCase cases[] = {
      {"linear 0.2", orbisene_test::linearMap(256, 128), 0.2f, 16},
      {"linear 0.6", orbisene_test::linearMap(256, 128), 0.6f, 16},
      {"sun 0.2", orbisene_test::sunMap(512, 256, 1.1, 0.7, 0.6), 0.2f, 16},
      {"sun 0.4", orbisene_test::sunMap(512, 256, 1.1, 0.7, 0.6), 0.4f, 16},
      {"sun 1", orbisene_test::sunMap(256, 128, 1.1, 0.7, 0.6), 1.0f, 8},
      {"edge sun 0.2", orbisene_test::sunMap(512, 256, 0.5 * kPi, edgePhi, 0.6), 0.2f, 16},
      {"edge sun 0.8", orbisene_test::sunMap(256, 128, 0.5 * kPi, edgePhi, 0.6), 0.8f, 8},
      {"pole sun 0.2", orbisene_test::sunMap(512, 256, 0.004, 0.3, 0.6), 0.2f, 16},
      {"pole sun 0.6", orbisene_test::sunMap(256, 128, 0.01, 0.3, 0.6), 0.6f, 16},
      // More bright texels than are kept apart: the brightest 4096 are, the
      // rest go through the pyramid.
      {"6000 suns 0.3", orbisene_test::scatteredSuns(512, 256, 6000), 0.3f, 8},
  };
  for (const SpecularCase& c : cases) {
    const std::vector<float> ours = filterCube(c.map, Weighting::kSpecular, c.roughness, c.size);
    const std::vector<double> exact =
        orbisene_exact::specular(c.map, c.roughness, orbisene_exact::cubeDirections(c.size));
    const double floor = 0.01 * orbisene_exact::meanLuminance(c.map);
    const Figures f = orbisene_exact::compare(ours, exact, c.size, floor);
    EXPECT_TRUE(orbisene_exact::withinSpecular(f)) << c.name << ": " << describe(f);
  }
}

TEST(FilterIrradiance, WithinHalfAPercentOfTheCosineIntegral) {
  const Map maps[] = {orbisene_test::linearMap(256, 128), orbisene_test::sunMap(256, 128, 1.1, 0.7, 0.6),
                      orbisene_test::sunMap(256, 128, 0.5 * kPi, kPi / 4.0, 0.9)};
  for (const Map& map : maps) {
    const std::vector<float> ours = filterCube(map, Weighting::kIrradiance, 0.0f, 8);
    const std::vector<double> exact = orbisene_exact::irradiance(map, orbisene_exact::cubeDirections(8));
    const Figures f = orbisene_exact::compare(ours, exact, 8, 0.01 * orbisene_exact::meanLuminance(map));
    EXPECT_LE(f.rms, kIrradianceRms) << describe(f);
  }
}

TEST(FilterMirror, FootprintKeepsEnergyAndPlace) {
  // A linear map, a sun, a sun on a face edge and one in the texel at the pole.
  const Map maps[] = {orbisene_test::linearMap(256, 128), orbisene_test::sunMap(256, 128, 1.1, 0.7, 0.6),
                      orbisene_test::sunMap(256, 128, 0.5 * kPi, kPi / 4.0, 0.6),
                      orbisene_test::sunMap(256, 128, 0.5 * kPi / 128, 1.3, 0.6)};
  for (const Map& map : maps) {
    const int32_t size = 64;
    std::vector<float> ours(static_cast<size_t>(18) * size * size);
    QuietProgress quiet;
    ASSERT_TRUE(orbisene::filter::resampleCube(map.rgb.data(), map.width, map.height, size, ours.data(), quiet));
    const orbisene_exact::Moment cube = orbisene_exact::cubeMoment(ours, size), source = orbisene_exact::mapMoment(map);
    const orbisene_exact::Moment exact = orbisene_exact::cubeMoment(orbisene_exact::footprint(map, size), size);
    EXPECT_LE(std::fabs(orbisene_exact::energyError(cube, source)), kMirrorEnergy)
        << orbisene_exact::energyError(cube, source);
    EXPECT_LE(orbisene_exact::driftDegrees(cube, exact), kMirrorDriftDegrees)
        << orbisene_exact::driftDegrees(cube, exact);
  }
}

TEST(FilterSpecular, SameBitsOnOneThreadAndThePool) {
  const Map map = orbisene_test::sunMap(256, 128, 1.1, 0.7, 0.6);
  orbisene::setThreadLimit(1);
  const std::vector<float> one = filterCube(map, Weighting::kSpecular, 0.3f, 16);
  orbisene::setThreadLimit(0);
  const std::vector<float> pool = filterCube(map, Weighting::kSpecular, 0.3f, 16);
  EXPECT_EQ(0, std::memcmp(one.data(), pool.data(), one.size() * sizeof(float)));
}

// The bake makes all its cubes in one call (their rows interleaved on the
// pool, small cubes of few rows among large ones), the quality report one at
// a time: the same bits either way.
TEST(FilterCubes, OneCallGivesEachCubeAsAlone) {
  const Map map = orbisene_test::sunMap(256, 128, 1.1, 0.7, 0.6);
  using orbisene::filter::CubeJob;
  using orbisene::filter::CubeKind;
  constexpr int kJobs = 7;
  const CubeKind kinds[kJobs] = {CubeKind::kSpecular, CubeKind::kSpecular, CubeKind::kIrradiance, CubeKind::kSpecular,
                                 CubeKind::kSpecular, CubeKind::kSpecular, CubeKind::kSpecular};
  const int32_t sizes[kJobs] = {32, 16, 8, 64, 4, 2, 1};
  const float roughness[kJobs] = {0.0f, 0.5f, 0.0f, 0.2f, 0.84f, 1.0f, 1.0f};
  std::vector<std::vector<float>> together(kJobs), alone(kJobs);
  std::vector<CubeJob> jobs;
  for (int k = 0; k < kJobs; ++k) {
    together[k].assign(static_cast<size_t>(18) * sizes[k] * sizes[k], -1.0f);
    alone[k] = together[k];
    jobs.push_back(CubeJob{kinds[k], sizes[k], roughness[k], together[k].data(), 0});
  }
  QuietProgress quiet;
  ASSERT_TRUE(orbisene::filter::filterCubes(map.rgb.data(), map.width, map.height, jobs.data(), kJobs, quiet));
  for (int k = 0; k < kJobs; ++k) {
    CubeJob one{kinds[k], sizes[k], roughness[k], alone[k].data(), 0};
    ASSERT_TRUE(orbisene::filter::filterCubes(map.rgb.data(), map.width, map.height, &one, 1, quiet));
    EXPECT_EQ(0, std::memcmp(together[k].data(), alone[k].data(), alone[k].size() * sizeof(float))) << k;
    EXPECT_EQ(jobs[k].pairs, one.pairs) << k;
  }
}

}  // namespace
