// nextlevel's 2x2 reduction against the straightforward evaluation kept in
// test/native/reference, bit for bit (NaN payloads aside), in separate and in
// overlapping buffers; and its output size for sizes of any sign (the printed
// line, and nothing read or written).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nextlevel.h"
#include "pool.h"
#include "reference/filters.h"
#include "reference/sphere.h"
#include "test_util.h"

namespace {

using namespace orbisene_test;

std::vector<float> hdrMap(int width, int height, uint32_t seed, bool specials = false) {
  std::mt19937 rng(seed);
  std::vector<float> px = brightSpotsMap(width, height, rng);
  if (specials && px.size() > 6) {
    px[rng() % px.size()] = std::numeric_limits<float>::quiet_NaN();
    px[rng() % px.size()] = std::numeric_limits<float>::infinity();
    px[rng() % px.size()] = -std::numeric_limits<float>::infinity();
    px[rng() % px.size()] = std::numeric_limits<float>::max();
  }
  return px;
}

struct Halving {
  int w, h;
};

const Halving kHalvings[] = {{2, 2},   {4, 2},   {2, 4},  {8, 2},     {10, 6},   {18, 4},  {20, 2}, {30, 14},
                             {24, 12}, {64, 32}, {1, 1},  {2, 1},     {1, 2},    {8, 1},   {1, 8},  {10, 1},
                             {1, 10},  {18, 1},  {1, 18}, {1, 64},    {64, 1},   {0, 4},   {4, 0},  {-2, -2},
                             {1, 0},   {34, 2},  {2, 34}, {512, 256}, {4096, 2}, {2, 4096}};

int32_t outputBytes(int w, int h) {
  if (w == 1 && h == 1) return 12;
  if (w == 1 || h == 1) return 12 * ((w * h) / 2);
  return (w > 0 && h > 0) ? 3 * w * h : 0;
}

TEST(FastNextLevel, SeparateBuffersMatchStraightforward) {
  uint32_t seed = 40;
  for (const Halving& s : kHalvings) {
    for (bool specials : {false, true}) {
      const int count = s.w > 0 && s.h > 0 ? s.w * s.h : 0;
      std::vector<float> in = hdrMap(count, 1, ++seed, specials);
      const int32_t outBytes = outputBytes(s.w, s.h) + 24;  // room past the end stays untouched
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
      std::vector<float> fast = hdrMap(static_cast<int>(count + 2 * pad), 1, ++seed, true);
      fast.resize(count + 2 * pad);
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

namespace {

using namespace orbisene_test;

// nextlevel's required output bytes in int32 arithmetic, for sizes of any
// sign: 12 per pair of a map one pixel wide or high, (width * height * 12) / 4
// otherwise. A negative size may need a positive count; the call is refused
// then like any other whose output is short, and nothing is read or written.
TEST(NextLevelSizes, EverySizeIsCheckedAgainstItsOutputBytes) {
  struct Case {
    int32_t w, h, outBytes;
    const char* line;
  };
  const Case cases[] = {
      {1, -2147483647, 0, "out buffer size [0] too small, should:12\n"},
      {1, -2147483647, 12, ""},
      {-2147483647, 1, 11, "out buffer size [11] too small, should:12\n"},
      // A pair count of -1073741822 needs 24 bytes; were it 1, two pixels of
      // the input would be averaged.
      {1, -2147483645, 12, "out buffer size [12] too small, should:24\n"},
      {1, -2147483645, 24, ""},
      {-1431655765, 1, 4, "out buffer size [4] too small, should:8\n"},
      {1, -357913942, 2147483643, "out buffer size [2147483643] too small, should:2147483644\n"},
      {1, -357913940, 0, ""},
      {1, -3, 0, ""},
      {1, INT32_MIN, 0, ""},
      {-4, -4, 47, "out buffer size [47] too small, should:48\n"},
      {-2, 6, 0, ""},
      {1, 8, 44, "out buffer size [44] too small, should:48\n"},
      {8, 1, 48, ""},
  };
  for (const Case& c : cases) {
    const std::string where = std::to_string(c.w) + " x " + std::to_string(c.h) + " into " + std::to_string(c.outBytes);
    // Eight pixels of input, read only if the call averages; the output
    // claims more bytes than it has only where the call must refuse.
    const std::vector<float> in = uniformMap(8, 1, 3u, 0.0f, 1.0f);
    std::vector<float> out(16, -7.0f), refOut(16, -7.0f);
    orbisene::PrintedProgress printed;
    testing::internal::CaptureStdout();
    orbisene::downsampleHalf(in.data(), c.w, c.h, out.data(), c.outBytes, 96, printed);
    const std::string text = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    orbisene_ref::downsampleHalf(in.data(), c.w, c.h, refOut.data(), c.outBytes, 96);
    const std::string refText = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, c.line) << where;
    EXPECT_EQ(refText, c.line) << where << " (straightforward)";
    const bool averages = c.w > 0 && c.h > 0 && *c.line == '\0';
    for (size_t k = averages ? 12 : 0; k < out.size(); ++k) ASSERT_EQ(out[k], -7.0f) << where << ": float " << k;
    EXPECT_TRUE(sameFloats(out.data(), refOut.data(), out.size())) << where;
  }
}

}  // namespace
