// The analytic test light and the fill of a map from a source: the light's
// values, which source operation a fill asks, and test1's fill against the
// straightforward evaluation, bit for bit, with one thread and the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "latlong.h"
#include "pool.h"
#include "reference/filters.h"
#include "reference/sphere.h"
#include "sphere.h"
#include "test_util.h"
#include "testlight.h"

namespace orbisene {
namespace {

using orbisene_test::bitsOf;
using orbisene_test::kNaN;

// Writes back what it was asked, so the filled map shows which operation ran
// with which arguments, and counts the calls in the order they came.
class EchoSource final : public SphereSource {
 public:
  explicit EchoSource(bool analytic) : analytic_(analytic) {}
  Rgb sampleAngles(float theta, float phi) const override {
    ++angleCalls;
    // The post-increment hands out the number before the call is counted, so the n-th call,
    // counted from zero, leaves -n in the third channel. That is how a filled map records the
    // order of its calls.
    return Rgb{theta, phi, static_cast<float>(-calls++)};
  }
  Rgb sampleDirection(float x, float y, float z) const override {
    ++directionCalls;
    ++calls;
    return Rgb{x, y, z};
  }
  bool isAnalytic() const override { return analytic_; }

  // Mutable because the sampling methods are const. They are plain ints, so the counts hold only
  // while one thread at a time asks the source.
  mutable int calls = 0;
  mutable int angleCalls = 0;
  mutable int directionCalls = 0;

 private:
  bool analytic_;
};

TEST(TestLight, CapLobeAndNothingElse) {
  for (float phi : {-kPi, -1.0f, 0.0f, 2.5f, kPi}) EXPECT_EQ(testLight(0.0f, phi), 1.0f) << phi;
  const float threshold = 1e-6f;  // float32 sin/cos near their extremes
  // The lobe is centred at phi 2.5 on the equator. Its opposite is 2.5 - pi, about -0.64, so the
  // -0.6 below lies on the dark side.
  EXPECT_NEAR(testLight(kPi / 2.0f, 2.5f), 1.0f, threshold);
  EXPECT_EQ(testLight(kPi, 2.5f), 0.0f);
  EXPECT_EQ(testLight(kPi / 2.0f, -0.6f), 0.0f);  // opposite the lobe
  // The cap ends where cos theta = 0.8.
  EXPECT_GT(testLight(std::acos(0.81f), 0.0f), 0.0f);
  // Phi 0 is 2.5 radians from the lobe's centre, where the cosine is negative, so only the cap can
  // give light in this pair of checks.
  EXPECT_EQ(testLight(std::acos(0.79f), 0.0f), 0.0f);
  // A NaN term counts as no light.
  EXPECT_EQ(testLight(kNaN, 0.0f), 0.0f);
  // At theta 0 the cap doesn't depend on phi, so its 1 must survive the lobe's NaN.
  EXPECT_EQ(testLight(0.0f, kNaN), 1.0f);
}

TEST(TestLightSource, Operations) {
  const TestLightSource light;
  const SphereSource& source = light;
  EXPECT_TRUE(source.isAnalytic());
  // Asked by direction, this source gives |y| in red and zero elsewhere instead of the light: y =
  // -0.5 comes back as 0.5.
  Rgb d = source.sampleDirection(0.3f, -0.5f, 0.8f);
  EXPECT_EQ(d.r, 0.5f);
  EXPECT_EQ(d.g, 0.0f);
  EXPECT_EQ(d.b, 0.0f);
  d = source.sampleDirection(100.0f, -0.0f, kNaN);  // x and z unused; |-0| is +0
  // Compared as bits because -0 == +0 would let a kept sign pass.
  EXPECT_EQ(bitsOf(d.r), 0u);
  EXPECT_EQ(d.g, 0.0f);
  const Rgb a = source.sampleAngles(kPi / 2.0f, 2.4f);
  const float t = testLight(kPi / 2.0f, 2.4f);
  // Keeps the bit comparisons below from holding merely because everything is zero.
  EXPECT_GT(t, 0.0f);
  EXPECT_EQ(bitsOf(a.r), bitsOf(t));
  EXPECT_EQ(bitsOf(a.g), bitsOf(t));
  EXPECT_EQ(bitsOf(a.b), bitsOf(t));
}

TEST(FillFromSource, AnalyticSourcesAreAskedByAngles) {
  const int w = 7;
  const int h = 3;
  std::vector<float> px(w * h * 3, -1.0f);
  LatLongImage img(px.data(), w, h);
  const EchoSource echo(true);
  fillFromSource(img, echo);
  EXPECT_EQ(echo.angleCalls, w * h);
  EXPECT_EQ(echo.directionCalls, 0);
  // The expected values multiply by a rounded reciprocal, as j * (1/7) can differ in its last bit
  // from j / 7. The bit comparisons below depend on this order of operations.
  const float iw = 1.0f / static_cast<float>(w);
  const float ih = 1.0f / static_cast<float>(h);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      const float* p = &px[(i * w + j) * 3];
      // Samples sit on the pixel's edge with no half-pixel shift: rows 0, 1 and 2 of 3 give theta
      // 0, pi/3 and 2pi/3, and column 0 gives phi -pi.
      EXPECT_EQ(bitsOf(p[0]), bitsOf((static_cast<float>(i) * ih) * kPi)) << i << "," << j;
      EXPECT_EQ(bitsOf(p[1]), bitsOf((static_cast<float>(j) * iw - 0.5f) * kTwoPi)) << i << "," << j;
      // Row 1, column 2 is call 1 * 7 + 2 = 9, so it holds -9.
      EXPECT_EQ(p[2], static_cast<float>(-(i * w + j))) << "row-major order";
    }
  }
}

TEST(FillFromSource, OtherSourcesAreAskedByDirection) {
  const int w = 7;
  const int h = 3;
  std::vector<float> px(w * h * 3, -1.0f);
  LatLongImage img(px.data(), w, h);
  const EchoSource echo(false);
  fillFromSource(img, echo);
  EXPECT_EQ(echo.angleCalls, 0);
  EXPECT_EQ(echo.directionCalls, w * h);
  const float iw = 1.0f / static_cast<float>(w);
  const float ih = 1.0f / static_cast<float>(h);
  for (int i = 0; i < h; ++i) {
    const float theta = (static_cast<float>(i) * ih) * kPi;
    for (int j = 0; j < w; ++j) {
      const float u = static_cast<float>(j) * iw - 0.5f;
      const float phi = (u * 2.0f) * kPi;
      const float s = std::sin(theta);
      const float* p = &px[(i * w + j) * 3];
      // Y is the polar axis: row 0 has theta 0 and looks along +y. Comparing bits also checks the
      // sign of zeros, such as cos(-pi) * 0 = -0 in the first pixel.
      EXPECT_EQ(bitsOf(p[0]), bitsOf(std::cos(phi) * s)) << i << "," << j;
      EXPECT_EQ(bitsOf(p[1]), bitsOf(std::cos(theta))) << i << "," << j;
      EXPECT_EQ(bitsOf(p[2]), bitsOf(std::sin(phi) * s)) << i << "," << j;
    }
  }
}

TEST(FillFromSource, TestLightMap) {
  const int w = 8;
  const int h = 4;
  std::vector<float> px(w * h * 3, -1.0f);
  LatLongImage img(px.data(), w, h);
  fillFromSource(img, TestLightSource());
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      const float t =
          testLight((static_cast<float>(i) * 0.25f) * kPi, (static_cast<float>(j) * 0.125f - 0.5f) * kTwoPi);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(bitsOf(px[(i * w + j) * 3 + k]), bitsOf(t)) << i << "," << j;
    }
  }
  EXPECT_EQ(px[0], 1.0f);
  // Row 2, column 3 is theta pi/2 and phi (0.375 - 0.5) * 2pi = -pi/4, outside the cap and facing
  // away from the lobe.
  EXPECT_EQ(px[(2 * w + 3) * 3], 0.0f);
}

TEST(FillFromSource, NoPixelsNoWrites) {
  std::vector<float> px(12, -1.0f);
  // For -2 x -2 the product is a positive 4 pixels, exactly the 12 floats of the buffer, so a
  // check of the product alone would let it through.
  const int sizes[][2] = {{0, 3}, {3, 0}, {0, 0}, {-2, 2}, {2, -2}, {-2, -2}};
  for (const auto& [w, h] : sizes) {
    LatLongImage img(px.data(), w, h);
    const EchoSource echo(false);
    fillFromSource(img, echo);
    fillFromSource(img, TestLightSource());
    EXPECT_EQ(echo.calls, 0) << w << "x" << h;
  }
  // The call count covers only the echo fill; this covers both fills over all the sizes.
  for (float x : px) EXPECT_EQ(x, -1.0f);
}

}  // namespace
}  // namespace orbisene

namespace {

using namespace orbisene_test;

class TestLightFill : public ThreadLimitTest {};

TEST_P(TestLightFill, MatchesStraightforward) {
  const int sizes[][2] = {{30, 14}, {24, 12}, {64, 32},   {17, 9},      {1, 9},    {9, 1},
                          {1, 1},   {8, 4},   {256, 128}, {2048, 1024}, {1000, 37}};
  for (const auto& s : sizes) {
    const size_t n = static_cast<size_t>(s[0]) * s[1] * 3;
    // All three start at 3, so a pixel that one fill leaves out shows up against the reference's
    // value.
    std::vector<float> fast(n, 3.0f), ref(n, 3.0f), generic(n, 3.0f);
    orbisene::LatLongImage f(fast.data(), s[0], s[1]);
    orbisene_ref::LatLongImage r(ref.data(), s[0], s[1]);
    orbisene::fillFromSource(f, orbisene::TestLightSource());
    r.fillFromSource(orbisene_ref::TestLightSource());
    EXPECT_TRUE(sameFloats(fast.data(), ref.data(), n)) << s[0] << "x" << s[1];
    // Through the base class: the general fill, same values.
    orbisene::LatLongImage g(generic.data(), s[0], s[1]);
    const orbisene::TestLightSource light;
    orbisene::fillFromSource(g, static_cast<const orbisene::SphereSource&>(light));
    EXPECT_TRUE(sameFloats(generic.data(), ref.data(), n)) << s[0] << "x" << s[1];
  }
}

// The buffer isn't reset between sizes, so one stray write fails at its own size and at those
// after it.
TEST_P(TestLightFill, OfNoPixelsWritesNothing) {
  std::vector<float> px(12, 5.0f);
  for (auto s : {std::pair<int, int>{0, 4}, {4, 0}, {-1, 3}, {-2, -2}}) {
    orbisene::LatLongImage f(px.data(), s.first, s.second);
    orbisene::fillFromSource(f, orbisene::TestLightSource());
    for (float v : px) EXPECT_EQ(v, 5.0f);
  }
}

// Each test runs twice, with limit 1 named One and limit 0 named Pool; the fixture puts the limit
// back to 0 afterwards.
INSTANTIATE_TEST_SUITE_P(Threads, TestLightFill, ::testing::Values(1, 0), threadsParamName);

}  // namespace
