// The GGX prefilter against the straightforward evaluation kept in
// test/native/reference: every output float bit for bit (any NaN equals any
// NaN) and every printed line, on one thread and with the pool.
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
#include "test_util.h"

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
