// calcSH9's projection, matrices and rendering against the straightforward
// evaluation, bit for bit (NaN payloads aside), with one thread and the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "irradiance.h"
#include "latlong.h"
#include "pool.h"
#include "reference/filters.h"
#include "reference/sphere.h"
#include "sh.h"
#include "simd.h"
#include "test_util.h"

namespace {

using namespace orbisene_test;

// Runs the spherical harmonics pipeline twice, once through the library and once through
// orbisene_ref, and compares the floats of each stage. A map is projected to 27 coefficients,
// these become 48 matrix floats, and the matrices are rendered back into the same map, which is
// cleared in between. calcFast and calcReference carry out these steps in the same order on copies
// of one map from hdrMap. Other tests call the projection or the rendering alone, for empty maps,
// records that lie inside the map and random matrices. The fixture sets the thread limit and picks
// the lanes for its tests.
std::vector<float> hdrMap(int width, int height, uint32_t seed, bool specials = false) {
  std::mt19937 rng(seed);
  std::vector<float> px = brightSpotsMap(width, height, rng);
  if (specials && !px.empty()) {
    px[rng() % px.size()] = std::numeric_limits<float>::quiet_NaN();
    px[rng() % px.size()] = std::numeric_limits<float>::infinity();
    px[rng() % px.size()] = -std::numeric_limits<float>::infinity();
    // Negative zero equals zero by value but not by bits, so a lost sign can only be seen in a
    // bitwise comparison.
    px[rng() % px.size()] = -0.0f;
  }
  return px;
}

struct Size {
  int w, h;
};

const Size kSizes[] = {{30, 14}, {24, 12}, {64, 32}, {17, 9},    {1, 13},   {13, 1},
                       {1, 1},   {2, 2},   {9, 5},   {256, 128}, {203, 101}};

// The whole of calcSH9 after its checks: projection, matrices, clear, render.
void calcFast(std::vector<float>& map, int w, int h, float* sh, float* mat,
              orbisene::Lanes lanes = orbisene::Lanes::kByProcessor) {
  orbisene::LatLongImage image(map.data(), w, h);
  orbisene::QuietProgress quiet;
  // 108 is the size in bytes of 27 floats, and 192 below that of 48. ASSERT_TRUE returns from the
  // enclosing function on failure, which is why this helper has to return void.
  ASSERT_TRUE(orbisene::projectSH9(image, sh, 108, quiet, lanes));
  orbisene::SH9Coefficients c;
  std::memcpy(static_cast<void*>(&c), sh, sizeof c);
  ASSERT_TRUE(orbisene::buildIrradianceMatrices(c, mat, 192, quiet));
  // The map is both source and target, so it can be cleared only after the projection has read it.
  std::memset(map.data(), 0, map.size() * sizeof(float));
  orbisene::IrradianceMatrices m;
  std::memcpy(&m, mat, sizeof m);
  orbisene::renderFromIrradianceMatrices(image, m, lanes);
}

void calcReference(std::vector<float>& map, int w, int h, float* sh, float* mat) {
  orbisene_ref::LatLongImage image(map.data(), w, h);
  ASSERT_TRUE(image.projectSH9(sh, 108));
  orbisene_ref::SH9Coefficients c;
  std::memcpy(static_cast<void*>(&c), sh, sizeof c);
  ASSERT_TRUE(orbisene_ref::buildIrradianceMatrices(c, mat, 192));
  std::memset(map.data(), 0, map.size() * sizeof(float));
  orbisene_ref::IrradianceMatrices m;
  std::memcpy(&m, mat, sizeof m);
  image.renderFromIrradianceMatrices(m);
}

// Threads (1 or the pool) and lanes (the wide ones where the machine has
// them, or the baseline ones).
class FastSh : public ::testing::TestWithParam<std::tuple<int, bool>> {
 protected:
  void SetUp() override { orbisene::setThreadLimit(std::get<0>(GetParam())); }
  // The limit outlives the test that set it, so it goes back to 0, the pool setting, for whatever
  // runs next in the process.
  void TearDown() override { orbisene::setThreadLimit(0); }
  orbisene::Lanes lanes() const {
    return std::get<1>(GetParam()) ? orbisene::Lanes::kNarrow : orbisene::Lanes::kByProcessor;
  }
  orbisene::QuietProgress quiet;
};

TEST_P(FastSh, CalcSH9MatchesStraightforward) {
  uint32_t seed = 7;
  for (const Size& s : kSizes) {
    for (bool specials : {false, true}) {
      std::vector<float> fast = hdrMap(s.w, s.h, ++seed, specials);
      std::vector<float> ref = fast;
      float shF[27], shR[27], matF[48], matR[48];
      calcFast(fast, s.w, s.h, shF, matF, lanes());
      calcReference(ref, s.w, s.h, shR, matR);
      // Checked in the order they are computed: the first of the three to fail shows whether the
      // projection, the matrices or the rendering went astray.
      EXPECT_TRUE(sameFloats(shF, shR, 27)) << s.w << "x" << s.h << " specials " << specials;
      EXPECT_TRUE(sameFloats(matF, matR, 48)) << s.w << "x" << s.h;
      EXPECT_TRUE(sameFloats(fast.data(), ref.data(), fast.size())) << s.w << "x" << s.h;
    }
  }
}

TEST_P(FastSh, EmptyAndDegenerateMapsGiveTheSameNaNs) {
  // The large sizes probe the arithmetic as well as the loops: 2147483647 * -2 does not fit in 32
  // bits, and -2 * -2 is positive although the map has no pixels. 6 by 1 does have pixels, yet its
  // coefficients are expected to be NaN too.
  for (Size s : {Size{0, 5}, Size{5, 0}, Size{-3, 4}, Size{-2, -2}, Size{6, 1}, Size{2147483647, -2},
                 Size{0, 2147483647}, Size{-1, 2147483647}, Size{2147483647, 0}}) {
    // Sizes without pixels still get three floats, so the image has a valid pointer.
    std::vector<float> px(s.w > 0 && s.h > 0 ? static_cast<size_t>(s.w) * s.h * 3 : 3, 1.0f);
    float shF[27], shR[27];
    orbisene::LatLongImage fast(px.data(), s.w, s.h);
    orbisene_ref::LatLongImage ref(px.data(), s.w, s.h);
    ASSERT_TRUE(orbisene::projectSH9(fast, shF, 108, quiet, lanes()));
    for (float v : shF) EXPECT_TRUE(std::isnan(v)) << s.w << "x" << s.h;
    // The straightforward loop would walk 2^31 - 1 empty rows: not for those.
    if (s.w == 2147483647 || s.h == 2147483647) continue;
    ASSERT_TRUE(ref.projectSH9(shR, 108));
    EXPECT_TRUE(sameFloats(shF, shR, 27)) << s.w << "x" << s.h;
  }
}

// The record inside the map: later coefficients read what earlier ones wrote.
TEST_P(FastSh, RecordInsideTheMapKeepsTheNinePassOrder) {
  for (Size s : {Size{30, 14}, Size{256, 128}}) {
    // Offsets count floats, not pixels: 5 starts the record in the middle of a pixel, and 300 puts
    // it at pixel 100. The smaller map has 1260 floats, so the 27 written from 300 on still fit.
    for (size_t offset : {size_t{0}, size_t{5}, size_t{300}}) {
      std::vector<float> fast = hdrMap(s.w, s.h, 99 + static_cast<uint32_t>(offset));
      std::vector<float> ref = fast;
      orbisene::LatLongImage f(fast.data(), s.w, s.h);
      orbisene_ref::LatLongImage r(ref.data(), s.w, s.h);
      ASSERT_TRUE(orbisene::projectSH9(f, fast.data() + offset, 108, quiet, lanes()));
      ASSERT_TRUE(r.projectSH9(ref.data() + offset, 108));
      EXPECT_TRUE(sameFloats(fast.data(), ref.data(), fast.size())) << s.w << "x" << s.h << " at " << offset;
    }
  }
}

TEST_P(FastSh, RenderMatchesStraightforwardIncludingClampAndNaN) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> any(-3.0f, 3.0f);
  for (const Size& s : kSizes) {
    // Random matrices go straight to the renderer, with entries of both signs so that results can
    // fall below zero, which a projected map might rarely give.
    orbisene::IrradianceMatrices mf;
    for (auto& ch : mf.m)
      for (float& v : ch) v = any(rng);
    // Element 5 belongs to the third matrix only, so the first two stay finite and are still
    // compared bit for bit, while NaN on both sides counts as equal in the third.
    mf.m[2][5] = std::numeric_limits<float>::quiet_NaN();
    orbisene_ref::IrradianceMatrices mr;
    // Copying the bytes gives both renderers identical matrix bits, the NaN included.
    std::memcpy(&mr, &mf, sizeof mr);
    std::vector<float> fast(static_cast<size_t>(s.w) * s.h * 3, 7.0f), ref = fast;
    orbisene::LatLongImage f(fast.data(), s.w, s.h);
    orbisene_ref::LatLongImage r(ref.data(), s.w, s.h);
    orbisene::renderFromIrradianceMatrices(f, mf, lanes());
    r.renderFromIrradianceMatrices(mr);
    EXPECT_TRUE(sameFloats(fast.data(), ref.data(), fast.size())) << s.w << "x" << s.h;
  }
}

// Two thread settings times two lane settings make four runs. The flag is true for the narrow
// lanes, in the suffix here as in lanes().
INSTANTIATE_TEST_SUITE_P(Threads, FastSh, ::testing::Combine(::testing::Values(1, 0), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& p) {
                           return std::string(threadsName(std::get<0>(p.param))) +
                                  (std::get<1>(p.param) ? "Narrow" : "Wide");
                         });

// The same map with one thread and with the pool in one process.
TEST(FastShThreads, PoolGivesTheOneThreadBits) {
  std::vector<float> one = hdrMap(512, 256, 3, true), pool = one;
  float shOne[27], shPool[27], matOne[48], matPool[48];
  orbisene::setThreadLimit(1);
  calcFast(one, 512, 256, shOne, matOne);
  // Running the pool last also leaves the limit at 0, which matters because this test has no
  // fixture to restore it.
  orbisene::setThreadLimit(0);
  calcFast(pool, 512, 256, shPool, matPool);
  EXPECT_TRUE(sameFloats(shOne, shPool, 27));
  EXPECT_TRUE(sameFloats(one.data(), pool.data(), one.size()));
}

}  // namespace
