// Raw-function corner cases against the straightforward evaluation kept in
// test/native/reference: calcSH9 with its records sharing memory with the map
// in every way (the one-pixel-at-a-time order, bit for bit), and nextlevel's
// output size for sizes of any sign (the printed line, and nothing written).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "irradiance.h"
#include "latlong.h"
#include "nextlevel.h"
#include "reference/filters.h"
#include "reference/sphere.h"
#include "test_util.h"

namespace {

using namespace orbisene_test;

// calcSH9 after its checks, each stage as the straightforward code has it:
// the coefficients read from shbuff as they are, a clear of the map, then
// every pixel reading the matrices in matbuff as they are at that moment.
void straightforwardCalcSH9(float* map, int w, int h, float* sh, float* mat) {
  orbisene_ref::LatLongImage image(map, w, h);
  if (!image.projectSH9(sh, 108)) return;
  if (!orbisene_ref::buildIrradianceMatrices(*reinterpret_cast<const orbisene_ref::SH9Coefficients*>(sh), mat, 192)) {
    return;
  }
  std::memset(map, 0, static_cast<size_t>(w) * h * 12);
  image.renderFromIrradianceMatrices(*reinterpret_cast<const orbisene_ref::IrradianceMatrices*>(mat));
}

// The same stages with the matrices copied before the first pixel: what the
// rendering would give if it took no notice of the memory it shares.
void copyingCalcSH9(float* map, int w, int h, float* sh, float* mat) {
  orbisene_ref::LatLongImage image(map, w, h);
  if (!image.projectSH9(sh, 108)) return;
  orbisene_ref::SH9Coefficients c;
  std::memcpy(static_cast<void*>(&c), sh, sizeof c);
  if (!orbisene_ref::buildIrradianceMatrices(c, mat, 192)) return;
  std::memset(map, 0, static_cast<size_t>(w) * h * 12);
  orbisene_ref::IrradianceMatrices m;
  std::memcpy(static_cast<void*>(&m), mat, sizeof m);
  image.renderFromIrradianceMatrices(m);
}

struct Layout {
  const char* what;
  // Float offsets from the map's first float; kApart puts a record in a
  // buffer of its own.
  long sh, mat;
};
constexpr long kApart = std::numeric_limits<long>::min();

// Every way the records can lie against the map, for a map of `floats`.
std::vector<Layout> layouts(long floats) {
  return {
      {"apart", kApart, kApart},
      {"matbuff just before the map", kApart, -48},
      {"matbuff running into the map", kApart, -20},
      {"matbuff ending in the map's first float", kApart, -47},
      {"matbuff at the map's start", kApart, 0},
      {"matbuff inside the map", kApart, std::min(5L, floats)},
      {"matbuff ending at the map's end", kApart, floats - 48},
      {"matbuff running past the map", kApart, floats - 20},
      {"matbuff from the map's last float", kApart, floats - 1},
      {"matbuff just after the map", kApart, floats},
      {"shbuff and matbuff at the map's start", 0, 0},
      {"shbuff in the map, matbuff running into it", 3, -30},
      {"shbuff running past the map, matbuff inside", floats - 9, 0},
      {"shbuff inside matbuff, matbuff running into the map", -40, -44},
  };
}

struct Size {
  int w, h;
};

// 4 x 4 is exactly the matrices' 192 bytes; 2 x 2 and 1 x 1 are smaller
// than a record; 8 x 1 has NaN coefficients (no weight).
const Size kMaps[] = {{8, 4}, {4, 4}, {16, 1}, {2, 2}, {1, 1}, {3, 5}, {12, 6}};

TEST(CalcSH9Overlap, EveryLayoutMatchesTheStraightforwardOrder) {
  int orderShows = 0;
  for (const Size& s : kMaps) {
    const long floats = static_cast<long>(s.w) * s.h * 3;
    for (const Layout& l : layouts(floats)) {
      for (bool specials : {false, true}) {
        // The map at `base` in one buffer with room on both sides; records
        // apart from it each get a buffer of their own.
        const long base = 64;
        std::vector<float> buf(static_cast<size_t>(base + floats + 64));
        std::vector<float> sh(27 + 8), mat(48 + 8);
        std::mt19937 rng(static_cast<uint32_t>(floats * 131 + (l.mat & 1023) * 7 + specials));
        std::uniform_real_distribution<float> d(-0.5f, 3.0f);
        for (float& v : buf) v = d(rng);
        for (float& v : sh) v = d(rng);
        for (float& v : mat) v = d(rng);
        if (specials) scatter(buf, {kNaN, kInf, -0.0f}, rng());

        auto run = [&](void (*calc)(float*, int, int, float*, float*), std::vector<float>& b, std::vector<float>& sb,
                       std::vector<float>& mb) {
          float* map = b.data() + base;
          calc(map, s.w, s.h, l.sh == kApart ? sb.data() : map + l.sh, l.mat == kApart ? mb.data() : map + l.mat);
        };
        std::vector<float> fast = buf, fastSh = sh, fastMat = mat;
        {
          float* map = fast.data() + base;
          orbisene::LatLongImage image(map, s.w, s.h);
          orbisene::QuietProgress quiet;
          orbisene::projectAndRenderSH9(image, l.sh == kApart ? fastSh.data() : map + l.sh, 108,
                                        l.mat == kApart ? fastMat.data() : map + l.mat, 192, quiet);
        }
        std::vector<float> ref = buf, refSh = sh, refMat = mat;
        run(straightforwardCalcSH9, ref, refSh, refMat);
        const std::string where = std::to_string(s.w) + "x" + std::to_string(s.h) + ", " + l.what +
                                  (specials ? ", with NaN and infinity" : "");
        // Bit for bit; with NaN in the map, any NaN for any NaN (which one an
        // addition passes on is the compiler's choice of operand order).
        auto same = [&](const std::vector<float>& a, const std::vector<float>& b) {
          return specials ? sameFloats(a.data(), b.data(), a.size())
                          : (std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0
                                 ? ::testing::AssertionSuccess()
                                 : ::testing::AssertionFailure() << sameFloats(a.data(), b.data(), a.size()).message());
        };
        EXPECT_TRUE(same(fast, ref)) << where;
        EXPECT_TRUE(same(fastSh, refSh)) << where;
        EXPECT_TRUE(same(fastMat, refMat)) << where;

        std::vector<float> copied = buf, copiedSh = sh, copiedMat = mat;
        run(copyingCalcSH9, copied, copiedSh, copiedMat);
        orderShows += !sameFloats(copied.data(), ref.data(), copied.size());
      }
    }
  }
  // The table must hold layouts where reading the matrices as they are when
  // a pixel is computed gives other bits than a copy would.
  EXPECT_GT(orderShows, 40) << orderShows;
}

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
