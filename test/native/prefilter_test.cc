// The GGX prefilter: the sampler's pieces, the pole clamp seen through whole
// runs, every pixel as the sampler's mean for its roughness, and the kernel
// against the straightforward evaluation kept in test/native/reference: every
// output float bit for bit (any NaN equals any NaN) and every printed line, on
// one thread and with the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "latlong.h"
#include "pool.h"
#include "prefilter.h"
#include "reference/filters.h"
#include "sphere.h"
#include "test_util.h"

namespace orbisene {
namespace {

using namespace orbisene_test;

float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

TEST(RadicalInverse, KnownValues) {
  const struct {
    uint32_t i;
    float want;
  } cases[] = {
      {0u, 0.0f},
      {1u, 0.5f},
      {2u, 0.25f},
      {3u, 0.75f},
      {4u, 0.125f},
      {6u, 0.375f},
      {512u, 0.0009765625f},
      {1023u, 0.9990234375f},
      {0x80000000u, std::ldexp(1.0f, -32)},
      // 0x1E6A2C48 has more bits than a float keeps: rounded, then scaled.
      {0x12345678u, std::ldexp(static_cast<float>(0x1E6A2C48u), -32)},
      // All ones round up to 2^32, so the result reaches 1.
      {0xFFFFFFFFu, 1.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bitsOf(radicalInverse(c.i)), bitsOf(c.want)) << "i = " << c.i;
  }
  // The first 1024 are exactly the reversed 10 bits over 1024.
  for (uint32_t i = 0; i < 1024; ++i) {
    uint32_t r = 0;
    for (int b = 0; b < 10; ++b) r |= ((i >> b) & 1u) << (9 - b);
    ASSERT_EQ(radicalInverse(i), static_cast<float>(r) / 1024.0f) << "i = " << i;
  }
}

// Unit normals: the poles of both frames' choices, the boundary of the z test
// and a spread of random ones.
std::vector<Vec3> testNormals() {
  std::vector<Vec3> normals = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
  const float zs[] = {0.99989998f, 0.9998999f, -0.99989998f, 0.99999f};
  for (float z : zs) {
    const float s = std::sqrt(1.0f - z * z);
    normals.push_back(normalize(s * 0.6f, s * 0.8f, z));
  }
  std::mt19937 rng(7);
  std::normal_distribution<float> g(0.0f, 1.0f);
  for (int k = 0; k < 40; ++k) normals.push_back(normalize(g(rng), g(rng), g(rng)));
  return normals;
}

TEST(ImportanceSampleGGX, SampleZeroReturnsTheNormal) {
  const float xi[2] = {0.0f, 0.0f};
  for (float alpha2 : {0.0f, 0.0625f, 1.0f}) {
    for (const Vec3& n : testNormals()) {
      const Vec3 h = importanceSampleGGX(xi, n, alpha2);
      EXPECT_EQ(h.x, n.x);
      EXPECT_EQ(h.y, n.y);
      EXPECT_EQ(h.z, n.z);
    }
  }
}

// The sampler's frame, read back from half vectors: with xi.x = 0 the half
// vector is t sinT + n cosT, with xi.x = 0.25 it is b sinT + n cosT (up to
// cos(pi/2) rounding to -4.4e-8).
TEST(ImportanceSampleGGX, TheFrameIsOrthonormal) {
  const float threshold = 2e-6f;  // a few float32 roundings of unit-sized terms
  const float alpha2 = 1.0f;      // cosT = sqrt(1 - xi.y): xi.y = 0.75 puts H at 60 degrees
  const float cosT = 0.5f;
  const float sinT = std::sqrt(0.75f);
  for (const Vec3& n : testNormals()) {
    const float xiT[2] = {0.0f, 0.75f};
    const float xiB[2] = {0.25f, 0.75f};
    const Vec3 ht = importanceSampleGGX(xiT, n, alpha2);
    const Vec3 hb = importanceSampleGGX(xiB, n, alpha2);
    const Vec3 t{(ht.x - n.x * cosT) / sinT, (ht.y - n.y * cosT) / sinT, (ht.z - n.z * cosT) / sinT};
    const Vec3 b{(hb.x - n.x * cosT) / sinT, (hb.y - n.y * cosT) / sinT, (hb.z - n.z * cosT) / sinT};
    const std::string where =
        "n = (" + std::to_string(n.x) + ", " + std::to_string(n.y) + ", " + std::to_string(n.z) + ")";
    EXPECT_NEAR(dot(t, t), 1.0f, threshold) << where;
    EXPECT_NEAR(dot(b, b), 1.0f, threshold) << where;
    EXPECT_NEAR(dot(t, n), 0.0f, threshold) << where;
    EXPECT_NEAR(dot(b, n), 0.0f, threshold) << where;
    EXPECT_NEAR(dot(t, b), 0.0f, threshold) << where;
    // Right-handed: b = n x t.
    EXPECT_NEAR(n.y * t.z - n.z * t.y, b.x, threshold) << where;
    EXPECT_NEAR(n.z * t.x - n.x * t.z, b.y, threshold) << where;
    EXPECT_NEAR(n.x * t.y - n.y * t.x, b.z, threshold) << where;
    // Every half vector is unit and cosT away from n, whatever the azimuth.
    for (float x0 : {0.1f, 0.5f, 0.9f}) {
      const float xi[2] = {x0, 0.75f};
      const Vec3 h = importanceSampleGGX(xi, n, alpha2);
      EXPECT_NEAR(dot(h, h), 1.0f, threshold) << where;
      EXPECT_NEAR(dot(h, n), cosT, threshold) << where;
    }
  }
  // The tangent is up x n, with up = +z unless |n.z| >= 0.9999, then +x.
  const float xiT[2] = {0.0f, 0.75f};
  Vec3 h = importanceSampleGGX(xiT, Vec3{0, 1, 0}, alpha2);  // t = z x y = -x
  EXPECT_NEAR(h.x, -sinT, threshold);
  EXPECT_NEAR(h.y, cosT, threshold);
  h = importanceSampleGGX(xiT, Vec3{0, 0, 1}, alpha2);  // t = x x z = -y
  EXPECT_NEAR(h.y, -sinT, threshold);
  EXPECT_NEAR(h.z, cosT, threshold);
}

TEST(ImportanceSampleGGX, RoughnessReachesTheSamplerThroughAlpha2) {
  const Vec3 n{0, 1, 0};
  const float xi[2] = {0.3f, 0.6f};
  // A mirror: every half vector is the normal.
  Vec3 h = importanceSampleGGX(xi, n, 0.0f);
  EXPECT_EQ(h.y, 1.0f);
  // cosTheta = sqrt(1 - xi.y).
  h = importanceSampleGGX(xi, n, 1.0f);
  EXPECT_FLOAT_EQ(h.y, std::sqrt(0.4f));
  // alpha^2 of roughness r is (r^2)^2, the sign of r lost.
  EXPECT_EQ(ggxAlpha2(-0.5f), 0.0625f);
  EXPECT_EQ(ggxAlpha2(0.5f), 0.0625f);
  EXPECT_EQ(bitsOf(ggxAlpha2(0.7f)), bitsOf((0.7f * 0.7f) * (0.7f * 0.7f)));
}

// The image lookup without the pole clamp: what acos gives past +-1.
class UnclampedImage final : public SphereSource {
 public:
  explicit UnclampedImage(const LatLongImage& image) : image_(image) {}
  Rgb sampleAngles(float theta, float phi) const override { return image_.sampleAngles(theta, phi); }
  Rgb sampleDirection(float x, float y, float z) const override {
    const float v = std::acos(y) / kPi;
    const float u = std::atan2(z, x) / kTwoPi + 0.5f;
    return image_.sampleBilinear(u, v);
  }
  bool isAnalytic() const override { return false; }

 private:
  const LatLongImage& image_;
};

// Pixel directions as prefilterSpecular forms them: running float32 sums.
std::vector<Vec3> pixelDirections(int32_t width, int32_t height) {
  std::vector<Vec3> dirs;
  const float du = 1.0f / static_cast<float>(width);
  const float dv = 1.0f / static_cast<float>(height);
  float v = 0.0f;
  for (int32_t y = 0; y < height; ++y) {
    const float theta = v * kPi;
    const float s = std::sin(theta);
    const float c = std::cos(theta);
    float u = 0.0f;
    for (int32_t x = 0; x < width; ++x) {
      const float phi = ((u - 0.5f) * 2.0f) * kPi;
      dirs.push_back(Vec3{std::cos(phi) * s, c, std::sin(phi) * s});
      u = u + du;
    }
    v = v + dv;
  }
  return dirs;
}

TEST(PrefilterPoleClamp, ConstantMapsStayConstantWhereTheUnclampedLookupGivesNaN) {
  const struct {
    int32_t width, height;
    float roughness;
    bool unclampedNaN;  // does the fixture need the clamp?
  } cases[] = {
      {16, 78, 0.05f, true},
      {37, 29, 1.0f, true},
      // At roughness 0 (and 0.01, whose alpha^2 - 1 rounds to -1) every light
      // direction is n (2 n.n) - n, which does not leave [-1, 1] in y here.
      {16, 78, 0.0f, false},
      {37, 29, 0.01f, false},
  };
  const Rgb k{0.5f, 4.0f, 0.25f};  // powers of two: the weighted mean is exact
  for (const auto& c : cases) {
    const int32_t n = c.width * c.height;
    std::vector<float> px(static_cast<size_t>(n) * 3);
    for (int32_t p = 0; p < n; ++p) {
      px[p * 3 + 0] = k.r;
      px[p * 3 + 1] = k.g;
      px[p * 3 + 2] = k.b;
    }
    std::vector<float> out(px.size(), -1.0f);
    QuietProgress quiet;
    prefilterSpecular(px.data(), c.width, c.height, c.roughness, out.data(), n * 12, n * 12, quiet);

    LatLongImage image(px.data(), c.width, c.height);
    UnclampedImage unclamped(image);
    const std::vector<Vec3> dirs = pixelDirections(c.width, c.height);
    int nanWithoutClamp = 0;
    for (int32_t p = 0; p < n; ++p) {
      const std::string where = std::to_string(c.width) + "x" + std::to_string(c.height) + " roughness " +
                                std::to_string(c.roughness) + " pixel " + std::to_string(p);
      ASSERT_EQ(out[p * 3 + 0], k.r) << where;
      ASSERT_EQ(out[p * 3 + 1], k.g) << where;
      ASSERT_EQ(out[p * 3 + 2], k.b) << where;
      const Rgb through = prefilterDirection(dirs[p], image, ggxAlpha2(c.roughness));
      ASSERT_EQ(through.g, k.g) << where;
      const Rgb bare = prefilterDirection(dirs[p], unclamped, ggxAlpha2(c.roughness));
      if (std::isnan(bare.r)) {
        ++nanWithoutClamp;
        EXPECT_TRUE(std::isnan(bare.g) && std::isnan(bare.b)) << where;
      } else {
        // Same directions, same sums: the reproduction above is faithful.
        EXPECT_EQ(bare.g, k.g) << where;
      }
    }
    EXPECT_EQ(nanWithoutClamp > 0, c.unclampedNaN)
        << c.width << "x" << c.height << " roughness " << c.roughness << ": " << nanWithoutClamp << " NaN pixels";
  }
}

TEST(PrefilterPoleClamp, OnlyPastThePoleIsClamped) {
  std::vector<float> px(5 * 4 * 3);
  for (size_t k = 0; k < px.size(); ++k) px[k] = static_cast<float>(k);
  LatLongImage image(px.data(), 5, 4);
  const float past = std::nextafter(1.0f, 2.0f);
  const Rgb top = image.sampleDirection(0.0f, 1.0f, 0.0f);
  const Rgb above = image.sampleDirection(0.0f, past, 0.0f);
  EXPECT_EQ(bitsOf(above.r), bitsOf(top.r));
  const Rgb bottom = image.sampleDirection(0.0f, -1.0f, 0.0f);
  const Rgb below = image.sampleDirection(0.0f, -past, 0.0f);
  EXPECT_EQ(bitsOf(below.b), bitsOf(bottom.b));
  EXPECT_TRUE(std::isnan(image.sampleDirection(0.0f, NAN, 0.0f).g));
}

TEST(PrefilterSpecular, EqualsTheStraightforwardEvaluation) {
  const int32_t width = 7;
  const int32_t height = 5;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 3.0f);
  std::vector<float> px(width * height * 3);
  for (float& v : px) v = unit(rng);
  for (float roughness : {0.0f, 0.35f, 1.0f}) {
    std::vector<float> got(px.size());
    std::vector<float> want(px.size());
    PrintedProgress printed;
    testing::internal::CaptureStdout();
    prefilterSpecular(px.data(), width, height, roughness, got.data(), width * height * 12, width * height * 12,
                      printed);
    const std::string gotText = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    orbisene_ref::prefilterSpecular(px.data(), width, height, roughness, want.data(), width * height * 12,
                                    width * height * 12);
    const std::string wantText = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gotText, wantText);
    EXPECT_EQ(gotText.substr(gotText.size() - 10), "complete!\n");
    for (size_t k = 0; k < px.size(); ++k) {
      ASSERT_EQ(bitsOf(got[k]), bitsOf(want[k])) << "roughness " << roughness << " float " << k;
    }
  }
}

// Each pixel is the sampler's mean along its direction for the lobe of the
// call's roughness, and only that roughness.
TEST(PrefilterSpecular, EveryPixelIsTheSamplersMeanForItsRoughness) {
  const int32_t width = 6, height = 4;
  const std::vector<float> px = orbisene_test::uniformMap(width, height, 3u, 0.0f, 2.0f);
  LatLongImage image(const_cast<float*>(px.data()), width, height);
  const std::vector<Vec3> dirs = pixelDirections(width, height);
  for (float roughness : {-0.5f, 0.3f, 1.0f}) {
    std::vector<float> out(px.size());
    QuietProgress quiet;
    prefilterSpecular(px.data(), width, height, roughness, out.data(), width * height * 12, width * height * 12, quiet);
    int differsFromOtherLobe = 0;
    for (int32_t p = 0; p < width * height; ++p) {
      const Rgb want = prefilterDirection(dirs[p], image, ggxAlpha2(roughness));
      ASSERT_EQ(bitsOf(out[p * 3 + 0]), bitsOf(want.r)) << "roughness " << roughness << " pixel " << p;
      ASSERT_EQ(bitsOf(out[p * 3 + 1]), bitsOf(want.g)) << "roughness " << roughness << " pixel " << p;
      ASSERT_EQ(bitsOf(out[p * 3 + 2]), bitsOf(want.b)) << "roughness " << roughness << " pixel " << p;
      const Rgb other = prefilterDirection(dirs[p], image, ggxAlpha2(roughness * 0.5f));
      differsFromOtherLobe += bitsOf(other.r) != bitsOf(want.r);
    }
    EXPECT_GT(differsFromOtherLobe, 0) << "roughness " << roughness << ": the fixture should tell lobes apart";
  }
}

}  // namespace
}  // namespace orbisene

namespace {

using namespace orbisene_test;

// Dim sky, a few very bright spots and some slightly negative values (one in
// fifty, down to -0.1).
std::vector<float> hdrMap(int width, int height, uint32_t seed) { return hdrSkyMap(width, height, seed, 0.03f, 0.1f); }

// The same with values that break the bounded-map shortcut: NaN, infinities,
// and magnitudes whose interpolation overflows.
std::vector<float> wildMap(int width, int height, uint32_t seed) {
  std::vector<float> px = hdrMap(width, height, seed);
  scatter(px, {kNaN, kInf, -kInf, 3e38f, -3e38f, 1.0000001e30f}, seed + 99);
  return px;
}

// Right at the bound: the shortcut applies and must not show.
std::vector<float> edgeMap(int width, int height, uint32_t seed) {
  std::vector<float> px = hdrMap(width, height, seed);
  scatter(px, {-1e30f, 1e30f, -1e30f, 1e30f, -1e30f, 1e30f, -1e30f, 1e30f}, seed + 7);
  return px;
}

struct Run {
  std::vector<float> out;
  std::string text;
};

// Output sized one pixel longer than the map, prefilled, so a write past the
// map shows as well.
Run fastRun(const std::vector<float>& in, int w, int h, float roughness, int threads) {
  Run r;
  r.out.assign(in.size() + 3, -7.0f);
  orbisene::setThreadLimit(threads);
  orbisene::PrintedProgress printed;
  testing::internal::CaptureStdout();
  orbisene::prefilterSpecular(in.data(), w, h, roughness, r.out.data(), static_cast<int32_t>(r.out.size() * 4),
                              static_cast<int32_t>(in.size() * 4), printed);
  r.text = testing::internal::GetCapturedStdout();
  orbisene::setThreadLimit(0);
  return r;
}

Run referenceRun(const std::vector<float>& in, int w, int h, float roughness) {
  Run r;
  r.out.assign(in.size() + 3, -7.0f);
  testing::internal::CaptureStdout();
  orbisene_ref::prefilterSpecular(in.data(), w, h, roughness, r.out.data(), static_cast<int32_t>(r.out.size() * 4),
                                  static_cast<int32_t>(in.size() * 4));
  r.text = testing::internal::GetCapturedStdout();
  return r;
}

void expectSame(const std::vector<float>& in, int w, int h, float roughness, const char* what) {
  const Run ref = referenceRun(in, w, h, roughness);
  for (int threads : {1, 0}) {
    const Run fast = fastRun(in, w, h, roughness, threads);
    const int64_t k = firstDifference(fast.out, ref.out);
    EXPECT_EQ(k, -1) << what << " " << w << "x" << h << " roughness " << roughness << " threads "
                     << (threads == 1 ? "1" : "pool") << ": float " << k << " is " << fast.out[k] << ", expected "
                     << ref.out[k];
    EXPECT_EQ(fast.text, ref.text) << what << " " << w << "x" << h << " roughness " << roughness;
  }
}

struct Size {
  int w;
  int h;
};

TEST(FastPrefilter, MatchesStraightforwardOnHdrMaps) {
  const Size sizes[] = {{30, 14}, {24, 12}, {17, 9}, {16, 8}, {1, 1}, {3, 2}, {1, 5}, {7, 1}};
  uint32_t seed = 1;
  for (const Size& s : sizes) {
    for (float roughness : {0.0f, 0.05f, 0.5f, 1.0f, -0.5f, 0.3f}) {
      expectSame(hdrMap(s.w, s.h, seed++), s.w, s.h, roughness, "hdr");
    }
  }
}

TEST(FastPrefilter, MatchesStraightforwardOnALargerMap) {
  for (float roughness : {0.05f, 1.0f}) expectSame(hdrMap(64, 32, 5), 64, 32, roughness, "hdr");
}

TEST(FastPrefilter, MatchesStraightforwardWithNaNInfAndHugeValues) {
  const Size sizes[] = {{30, 14}, {24, 12}, {17, 9}};
  uint32_t seed = 50;
  for (const Size& s : sizes) {
    for (float roughness : {0.0f, 0.05f, 0.5f, 1.0f}) {
      expectSame(wildMap(s.w, s.h, seed), s.w, s.h, roughness, "wild");
      expectSame(edgeMap(s.w, s.h, seed), s.w, s.h, roughness, "edge");
      ++seed;
    }
  }
  // Only one NaN, which only samples of weight 0 may reach: it must still
  // make every pixel that looks it up NaN.
  std::vector<float> px = hdrMap(24, 12, 3);
  px[(5 * 24 + 20) * 3 + 1] = kNaN;
  expectSame(px, 24, 12, 1.0f, "one NaN");
}

TEST(FastPrefilter, EmptyAndRefusedCallsPrintTheSame) {
  const std::vector<float> in = hdrMap(8, 4, 9);
  for (Size s : {Size{8, 0}, Size{0, 4}, Size{-3, 4}, Size{8, 4}}) expectSame(in, s.w, s.h, 0.5f, "empty");
  // A short output buffer: message only, nothing written.
  std::vector<float> out(in.size(), 5.0f);
  orbisene::PrintedProgress printed;
  testing::internal::CaptureStdout();
  orbisene::prefilterSpecular(in.data(), 8, 4, 0.5f, out.data(), static_cast<int32_t>(in.size() * 4 - 1),
                              static_cast<int32_t>(in.size() * 4), printed);
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_EQ(text, "out buffer size [383] too small! should 384 \n");
  for (float v : out) ASSERT_EQ(v, 5.0f);
}

// In place, pixels written early are read by later ones: the result is the
// one-thread order's, with the pool available too.
TEST(FastPrefilter, InPlaceKeepsTheOneThreadOrder) {
  for (Size s : {Size{30, 14}, Size{17, 9}}) {
    for (float roughness : {0.05f, 0.5f, 1.0f}) {
      for (int map = 0; map < 2; ++map) {
        const std::vector<float> in = map == 0 ? hdrMap(s.w, s.h, 21) : wildMap(s.w, s.h, 21);
        const int32_t bytes = static_cast<int32_t>(in.size() * 4);
        std::vector<float> ref = in;
        testing::internal::CaptureStdout();
        orbisene_ref::prefilterSpecular(ref.data(), s.w, s.h, roughness, ref.data(), bytes, bytes);
        const std::string refText = testing::internal::GetCapturedStdout();
        for (int threads : {1, 0}) {
          std::vector<float> fast = in;
          orbisene::setThreadLimit(threads);
          orbisene::PrintedProgress printed;
          testing::internal::CaptureStdout();
          orbisene::prefilterSpecular(fast.data(), s.w, s.h, roughness, fast.data(), bytes, bytes, printed);
          const std::string text = testing::internal::GetCapturedStdout();
          orbisene::setThreadLimit(0);
          EXPECT_EQ(firstDifference(fast, ref), -1)
              << s.w << "x" << s.h << " roughness " << roughness << " map " << map;
          EXPECT_EQ(text, refText);
        }
      }
    }
  }
}

// Overlapping but not identical: the output starts one row into the input.
TEST(FastPrefilter, OverlappingViewsKeepTheOneThreadOrder) {
  const int w = 24;
  const int h = 12;
  const std::vector<float> map = hdrMap(w, h, 33);
  const size_t shift = static_cast<size_t>(w) * 3;
  std::vector<float> base(map.size() + shift, 0.0f);
  std::copy(map.begin(), map.end(), base.begin());
  const int32_t bytes = static_cast<int32_t>(map.size() * 4);
  std::vector<float> ref = base;
  testing::internal::CaptureStdout();
  orbisene_ref::prefilterSpecular(ref.data(), w, h, 0.5f, ref.data() + shift, bytes, bytes);
  testing::internal::GetCapturedStdout();
  std::vector<float> fast = base;
  orbisene::QuietProgress quiet;
  orbisene::prefilterSpecular(fast.data(), w, h, 0.5f, fast.data() + shift, bytes, bytes, quiet);
  EXPECT_EQ(firstDifference(fast, ref), -1);
}

TEST(FastPrefilter, PerDirectionSamplerMatchesStraightforward) {
  const std::vector<float> in = hdrMap(4, 2, 1);
  // The straightforward sampler reads its lobe from module state.
  orbisene_ref::ggxAlpha2 = orbisene::ggxAlpha2(0.7f);
  orbisene::LatLongImage image(const_cast<float*>(in.data()), 4, 2);
  orbisene_ref::LatLongImage refImage(const_cast<float*>(in.data()), 4, 2);
  const orbisene::Rgb a =
      orbisene::prefilterDirection(orbisene::Vec3{0.6f, 0.0f, 0.8f}, image, orbisene::ggxAlpha2(0.7f));
  const orbisene_ref::Rgb b = orbisene_ref::prefilterDirection(orbisene_ref::Vec3{0.6f, 0.0f, 0.8f}, refImage);
  EXPECT_EQ(bitsOf(a.r), bitsOf(b.r));
  EXPECT_EQ(bitsOf(a.g), bitsOf(b.g));
  EXPECT_EQ(bitsOf(a.b), bitsOf(b.b));
}

}  // namespace
