// test1's fill and nextlevel against the straightforward evaluation, bit for
// bit (NaN payloads aside), with one thread and the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "latlong.h"
#include "nextlevel.h"
#include "pool.h"
#include "reference/filters.h"
#include "reference/sphere.h"
#include "testlight.h"
#include "test_util.h"

namespace {

using namespace orbisene_test;

// Checks the library's test-light fill and its half-size downsampling against the reference code
// in orbisene_ref. For each comparison both sides start from equal buffers, either filled with one
// constant or copied from the same map, so a skipped or stray write shows up as well as a wrong
// value. The fill tests run once per thread setting, while the halving tests walk a table of
// sizes. hdrMap builds the halving input, repeatable for a given seed, and can overwrite a few
// random floats with NaN, infinities and the largest float.
std::vector<float> hdrMap(int width, int height, uint32_t seed, bool specials = false) {
  std::mt19937 rng(seed);
  std::vector<float> px = brightSpotsMap(width, height, rng);
  // A map of one or two pixels has at most six floats and stays finite. The four positions are
  // drawn independently, so a later special may replace an earlier one.
  if (specials && px.size() > 6) {
    px[rng() % px.size()] = std::numeric_limits<float>::quiet_NaN();
    px[rng() % px.size()] = std::numeric_limits<float>::infinity();
    px[rng() % px.size()] = -std::numeric_limits<float>::infinity();
    px[rng() % px.size()] = std::numeric_limits<float>::max();
  }
  return px;
}

class FastMisc : public ThreadLimitTest {};

TEST_P(FastMisc, TestLightFillMatchesStraightforward) {
  const int sizes[][2] = {{30, 14}, {24, 12}, {64, 32},   {17, 9},      {1, 9},    {9, 1},
                          {1, 1},   {8, 4},   {256, 128}, {2048, 1024}, {1000, 37}};
  for (const auto& s : sizes) {
    const size_t n = static_cast<size_t>(s[0]) * s[1] * 3;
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

TEST_P(FastMisc, TestLightFillOfNoPixelsWritesNothing) {
  std::vector<float> px(12, 5.0f);
  // -2 by -2 matters most here: its product is a positive 4 pixels, exactly the 12 floats of px,
  // so a fill that looked only at the product would overwrite all of them.
  for (auto s : {std::pair<int, int>{0, 4}, {4, 0}, {-1, 3}, {-2, -2}}) {
    orbisene::LatLongImage f(px.data(), s.first, s.second);
    orbisene::fillFromSource(f, orbisene::TestLightSource());
    for (float v : px) EXPECT_EQ(v, 5.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, FastMisc, ::testing::Values(1, 0), threadsParamName);

struct Halving {
  int w, h;
};

const Halving kHalvings[] = {{2, 2},   {4, 2},   {2, 4},  {8, 2},     {10, 6},   {18, 4},  {20, 2}, {30, 14},
                             {24, 12}, {64, 32}, {1, 1},  {2, 1},     {1, 2},    {8, 1},   {1, 8},  {10, 1},
                             {1, 10},  {18, 1},  {1, 18}, {1, 64},    {64, 1},   {0, 4},   {4, 0},  {-2, -2},
                             {1, 0},   {34, 2},  {2, 34}, {512, 256}, {4096, 2}, {2, 4096}};

// Bytes the halved map takes, at 12 per pixel. 30 by 14 gives 3 * 30 * 14 = 1260, which is 15 * 7
// pixels; 1 by 8 gives 12 * 4 = 48. 1 by 1 needs its own case because 1 / 2 would round to no
// output.
int32_t outputBytes(int w, int h) {
  if (w == 1 && h == 1) return 12;
  if (w == 1 || h == 1) return 12 * ((w * h) / 2);
  return (w > 0 && h > 0) ? 3 * w * h : 0;
}

TEST(FastNextLevel, SeparateBuffersMatchStraightforward) {
  uint32_t seed = 40;
  for (const Halving& s : kHalvings) {
    for (bool specials : {false, true}) {
      // Both signs are tested because -2 * -2 would otherwise ask for a map of four pixels.
      const int count = s.w > 0 && s.h > 0 ? s.w * s.h : 0;
      std::vector<float> in = hdrMap(count, 1, ++seed, specials);
      const int32_t outBytes = outputBytes(s.w, s.h) + 24;  // room past the end stays untouched
      // The extra 24 bytes are six floats at the end, and comparing the whole vector covers them
      // too.
      std::vector<float> fast(outBytes / 4, 9.0f), ref(outBytes / 4, 9.0f);
      const int32_t inBytes = static_cast<int32_t>(in.size() * 4);
      orbisene::QuietProgress quiet;
      orbisene::downsampleHalf(in.data(), s.w, s.h, fast.data(), outBytes, inBytes, quiet);
      orbisene_ref::downsampleHalf(in.data(), s.w, s.h, ref.data(), outBytes, inBytes);
      EXPECT_TRUE(sameFloats(fast.data(), ref.data(), fast.size())) << s.w << "x" << s.h;
    }
  }
}

// In place, and with an output that overlaps the input from below or above:
// the fast loop must leave what the pixel-by-pixel loop leaves.
TEST(FastNextLevel, OverlappingBuffersMatchStraightforward) {
  uint32_t seed = 80;
  for (const Halving& s : kHalvings) {
    if (s.w <= 0 || s.h <= 0) continue;
    for (long shift : {0L, -3L, -1L, -12L, 1L, 3L, 7L, 24L}) {
      const size_t count = static_cast<size_t>(s.w) * s.h * 3;
      const size_t pad = 32;
      // hdrMap counts pixels, so it returns more floats than needed and resize cuts them to the
      // map plus 32 on each side. The shifts run from -12 to 24 floats and the output is never
      // larger than the input, so every write stays inside the vector.
      std::vector<float> fast = hdrMap(static_cast<int>(count + 2 * pad), 1, ++seed, true);
      fast.resize(count + 2 * pad);
      // Copied before either call, since an overlapping run destroys its own input.
      std::vector<float> ref = fast;
      const int32_t inBytes = static_cast<int32_t>(count * 4);
      const int32_t outBytes = outputBytes(s.w, s.h);
      orbisene::QuietProgress quiet;
      orbisene::downsampleHalf(fast.data() + pad, s.w, s.h, fast.data() + pad + shift, outBytes, inBytes, quiet);
      orbisene_ref::downsampleHalf(ref.data() + pad, s.w, s.h, ref.data() + pad + shift, outBytes, inBytes);
      EXPECT_TRUE(sameFloats(fast.data(), ref.data(), fast.size())) << s.w << "x" << s.h << " shift " << shift;
    }
  }
}

}  // namespace
