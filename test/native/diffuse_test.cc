// The diffuse convolution: its direction table (read for every pair, refused
// cleanly when it cannot be had), and the convolution against the
// straightforward evaluation kept in test/native/reference: every output float
// bit for bit (any NaN equals any NaN) and every printed line, maxima
// included, for each lane width, on one thread and with the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "diffuse.h"
#include "latlong.h"
#include "pool.h"
#include "reference/filters.h"
#include "reference/sphere.h"
#include "sphere.h"
#include "test_util.h"

namespace orbisene {
namespace {

using namespace orbisene_test;

std::vector<float> randomMap(int32_t width, int32_t height, uint32_t seed) {
  return uniformMap(width, height, seed, -0.5f, 3.0f);
}

// Runs in the death test's child: exits 0 when the call printed exactly the
// refusal and wrote nothing.
[[noreturn]] void convolveUnderALowLimit() {
  // Twelve floats are enough because the expected refusal comes before a pixel is read or written.
  // The byte sizes given to the call are the largest int32, 2147483647, so the 2016000000 bytes of
  // a 14000 x 12000 image pass a size check and the call gets as far as the table.
  std::vector<float> px(12, 1.0f);
  std::vector<float> out(12, -7.0f);
  PrintedProgress printed;
  // The limit is 1 GiB, 1073741824 bytes, about half of what the table needs. The two small
  // vectors are made before it is lowered. Exit code 3 tells a limit that could not be set from a
  // wrong result, which exits with 1.
  if (!capAddressSpace(1L << 30)) std::_Exit(3);
  testing::internal::CaptureStdout();
  convolveDiffuse(px.data(), 14000, 12000, out.data(), 2147483647, 1.0f, 2147483647, printed);
  const std::string text = testing::internal::GetCapturedStdout();
  bool untouched = true;
  for (float v : out) untouched = untouched && v == -7.0f;
  // This goes to stderr because the death test collects that stream and shows it when the exit
  // code is wrong. The empty pattern in EXPECT_EXIT accepts whatever is written here.
  std::fprintf(stderr, "stdout=[%s] untouched=%d\n", text.c_str(), untouched ? 1 : 0);
  const bool ok =
      text == "y=0 0.000000%\ndirection table of 14000 x 12000 pixels could not be allocated\n" && untouched;
  // _Exit ends the child at once, without running static destructors or exit handlers, so the code
  // passed here is what the parent sees.
  std::_Exit(ok ? 0 : 1);
}

// 14000 x 12000 fits the int32 byte count (2016000000) but its table needs
// 2 GB, far above the address space left to the child.
TEST(DiffuseTableDeathTest, AnUnallocatableTableIsRefusedWithOneLine) {
#ifdef ORBISENE_TEST_ASAN
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit a lowered address-space limit";
#else
  useThreadsafeDeathTests();  // other tests may have started the pool's threads
  EXPECT_EXIT(convolveUnderALowLimit(), testing::ExitedWithCode(0), "");
#endif
}

TEST(IrradianceAt, ReadsTheDirectionTableForEveryPair) {
  const int32_t width = 6;
  const int32_t height = 5;
  // A constant colour makes the expected value easy to work out: with equal cosines the weights
  // cancel and 1.5 is left as the mean.
  std::vector<float> px(width * height * 3, 1.5f);
  const LatLongImage image(px.data(), width, height);
  Scratch<float> directions;
  ASSERT_TRUE(buildDirectionTable(width, height, directions));
  const Rgb first = irradianceAt(image, directions.data(), 2, 3, 1.0f);
  EXPECT_TRUE(std::isfinite(first.r));
  // A second call with the same table has to give the same bits, so the first call may not have
  // changed the table or kept state that alters the result.
  const Rgb again = irradianceAt(image, directions.data(), 2, 3, 1.0f);
  EXPECT_EQ(bitsOf(again.r), bitsOf(first.r));

  // Point every entry up: then every pair has cosine 1, and the result is
  // 2 * sum(P * w) / sum(w) = 2 * 1.5, whatever the pixel.
  for (int32_t k = 0; k < width * height; ++k) {
    directions[k * 3 + 0] = 0.0f;
    directions[k * 3 + 1] = 1.0f;
    directions[k * 3 + 2] = 0.0f;
  }
  const float threshold = 1e-6f;  // the float32 rounding of norm and quotient
  // The rows differ in latitude. A direction worked out from the row, instead of read from the
  // overwritten table, would bring cosines other than 1 into the sum.
  for (int32_t y = 0; y < height; ++y) {
    const Rgb r = irradianceAt(image, directions.data(), 1, y, 1.0f);
    EXPECT_NEAR(r.g, 3.0f, 3.0f * threshold) << "row " << y;
  }
}

TEST(ConvolveDiffuse, EqualsTheStraightforwardEvaluation) {
  const int32_t width = 9;
  const int32_t height = 6;
  // Three floats of 4 bytes per pixel: 9 * 6 * 12 = 648, passed as the size of both the input and
  // the output.
  const int32_t bytes = width * height * 12;
  const std::vector<float> px = randomMap(width, height, 5);
  for (float scale : {1.0f, 1.25f}) {
    std::vector<float> got(px.size());
    std::vector<float> want(px.size());
    PrintedProgress printed;
    testing::internal::CaptureStdout();
    convolveDiffuse(px.data(), width, height, got.data(), bytes, scale, bytes, printed);
    const std::string gotText = testing::internal::GetCapturedStdout();
    // GoogleTest allows one stdout capture at a time, so the first has to be collected before the
    // second starts.
    testing::internal::CaptureStdout();
    orbisene_ref::convolveDiffuse(px.data(), width, height, want.data(), bytes, scale, bytes);
    const std::string wantText = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gotText, wantText);
    // Equal texts alone would also hold if both calls had refused the input. The completion line
    // shows that the convolution ran to its end.
    EXPECT_NE(gotText.find("complete! max={"), std::string::npos);
    for (size_t k = 0; k < px.size(); ++k) {
      ASSERT_EQ(bitsOf(got[k]), bitsOf(want[k])) << "scale " << scale << " float " << k;
    }
  }
}

}  // namespace
}  // namespace orbisene

namespace {

using namespace orbisene_test;

// One float in twenty slightly negative, down to -0.5.
std::vector<float> hdrMap(int width, int height, uint32_t seed) { return hdrSkyMap(width, height, seed, 0.05f, 0.5f); }

// 3e38 is close to the largest float, about 3.4e38, so adding two of them overflows to infinity.
// The special values are scattered with a seed of their own, seed + 99, apart from the one that
// made the map.
std::vector<float> wildMap(int width, int height, uint32_t seed) {
  std::vector<float> px = hdrMap(width, height, seed);
  scatter(px, {kNaN, kInf, -kInf, 3e38f, -3e38f, -0.0f}, seed + 99);
  return px;
}

// What one call leaves behind: its output buffer, including three guard floats at the end, and the
// text it printed.
struct Run {
  std::vector<float> out;
  std::string text;
};

// Runs the convolution under test with a given thread limit and lane width. The buffer sizes come
// from the input vector and not from w and h, so a caller may pass sizes that are empty, negative
// or smaller than the map.
Run fastRun(const std::vector<float>& in, int w, int h, float scale, int threads, orbisene::Lanes lanes) {
  Run r;
  // The -7 fill marks floats that were not written, and the three extra ones catch a write past
  // the last pixel. For a 17 x 9 map that is 459 + 3 = 462 floats, 1848 bytes. referenceRun
  // prepares its buffer the same way, or the comparison would fail on the guards.
  r.out.assign(in.size() + 3, -7.0f);
  orbisene::setThreadLimit(threads);
  orbisene::PrintedProgress printed;
  testing::internal::CaptureStdout();
  orbisene::convolveDiffuse(in.data(), w, h, r.out.data(), static_cast<int32_t>(r.out.size() * 4), scale,
                            static_cast<int32_t>(in.size() * 4), printed, lanes);
  r.text = testing::internal::GetCapturedStdout();
  // The limit outlives this call, so it is put back to 0, the setting the tests label as the pool,
  // before another run starts.
  orbisene::setThreadLimit(0);
  return r;
}

Run referenceRun(const std::vector<float>& in, int w, int h, float scale) {
  Run r;
  r.out.assign(in.size() + 3, -7.0f);
  testing::internal::CaptureStdout();
  orbisene_ref::convolveDiffuse(in.data(), w, h, r.out.data(), static_cast<int32_t>(r.out.size() * 4), scale,
                                static_cast<int32_t>(in.size() * 4));
  r.text = testing::internal::GetCapturedStdout();
  return r;
}

// Every lane width this machine has: one lane, SSE2's four, AVX2's eight.
std::vector<orbisene::Lanes> laneWidths() {
  std::vector<orbisene::Lanes> k = {orbisene::Lanes::kOne};
#if defined(__x86_64__) || defined(__i386__)
  k.push_back(orbisene::Lanes::kNarrow);
  // AVX2 is asked of the CPU at run time, because running its instructions on a machine without
  // them ends the process with an illegal-instruction fault.
  if (__builtin_cpu_supports("avx2")) k.push_back(orbisene::Lanes::kWide);
#endif
  return k;
}

// Evaluates the reference once, then compares it with a fast run for each lane width on one thread
// and with the pool, up to 3 * 2 = 6 runs per map.
void expectSame(const std::vector<float>& in, int w, int h, float scale, const char* what) {
  const Run ref = referenceRun(in, w, h, scale);
  for (orbisene::Lanes lanes : laneWidths()) {
    const int kernel = static_cast<int>(lanes);
    for (int threads : {1, 0}) {
      const Run fast = fastRun(in, w, h, scale, threads, lanes);
      const int64_t k = firstDifference(fast.out, ref.out);
      // firstDifference gives -1 for equal buffers. The message then indexes with k, which is fine
      // because GoogleTest evaluates the streamed operands just when the check fails.
      EXPECT_EQ(k, -1) << what << " " << w << "x" << h << " scale " << scale << " kernel " << kernel << " threads "
                       << (threads == 1 ? "1" : "pool") << ": float " << k << " is " << fast.out[k] << ", expected "
                       << ref.out[k];
      EXPECT_EQ(fast.text, ref.text) << what << " " << w << "x" << h << " kernel " << kernel;
    }
  }
}

struct Size {
  int w;
  int h;
};

TEST(FastDiffuse, MatchesStraightforwardOnHdrMaps) {
  // Widths 64, 24 and 16 are multiples of both four and eight, 17 and 13 of neither, and 1, 2 and
  // 3 are narrower than four lanes.
  const Size sizes[] = {{30, 14}, {24, 12}, {17, 9}, {64, 32}, {16, 8}, {1, 1},
                        {2, 1},   {3, 2},   {1, 5},  {9, 3},   {5, 4},  {13, 2}};
  uint32_t seed = 1;
  for (const Size& s : sizes) {
    // The seed moves on with each call, so the 12 sizes at two scales use 24 seeds, 1 to 24.
    for (float scale : {1.0f, 0.37f}) expectSame(hdrMap(s.w, s.h, seed++), s.w, s.h, scale, "hdr");
  }
  // A zero scale can leave zeros of either sign and a negative one flips the results, so both go
  // through the same comparison of floats and printed text.
  expectSame(hdrMap(17, 9, 77), 17, 9, 0.0f, "hdr");
  expectSame(hdrMap(17, 9, 78), 17, 9, -2.5f, "hdr");
}

TEST(FastDiffuse, MatchesStraightforwardWithNaNInfAndHugeValues) {
  uint32_t seed = 40;
  for (Size s : {Size{30, 14}, Size{24, 12}, Size{17, 9}, Size{64, 32}}) {
    expectSame(wildMap(s.w, s.h, seed++), s.w, s.h, 1.0f, "wild");
  }
  // All negative: the maxima stay 0.
  std::vector<float> negative = hdrMap(17, 9, 5);
  // Taking 1 off the negated magnitude keeps the value at -1 or below even where the map held 0;
  // 0.25 becomes -1.25.
  for (float& v : negative) v = -std::fabs(v) - 1.0f;
  expectSame(negative, 17, 9, 1.0f, "negative");
  // One NaN in a pixel that only some output pixels see.
  std::vector<float> one = hdrMap(24, 12, 6);
  // Row 3, column 5, blue channel: (3 * 24 + 5) * 3 + 2 = float 233.
  one[(3 * 24 + 5) * 3 + 2] = kNaN;
  expectSame(one, 24, 12, 1.0f, "one NaN");
}

TEST(FastDiffuse, EmptyAndRefusedCallsPrintTheSame) {
  const std::vector<float> in = hdrMap(8, 4, 9);
  // The last two sizes do have rows to convolve, 96 and 192 bytes of them, in buffers made for the
  // larger 8 x 4 map.
  for (Size s : {Size{8, 0}, Size{0, 4}, Size{-3, 4}, Size{8, 1}, Size{8, 2}}) expectSame(in, s.w, s.h, 1.0f, "empty");
  std::vector<float> out(in.size(), 5.0f);
  orbisene::PrintedProgress printed;
  testing::internal::CaptureStdout();
  // An 8 x 4 map needs 8 * 4 * 12 = 384 bytes. Claiming one byte less has to be refused, and the
  // fill of 5 shows that nothing was written before the refusal.
  orbisene::convolveDiffuse(in.data(), 8, 4, out.data(), static_cast<int32_t>(in.size() * 4 - 1), 1.0f,
                            static_cast<int32_t>(in.size() * 4), printed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "out buffer size [383] too small! should 384 \n");
  for (float v : out) ASSERT_EQ(v, 5.0f);
}

// With one buffer as input and output, a finished pixel replaces input that later pixels still
// read, so the result depends on the order of work. The pool has to give what the reference gives
// in its own order.
TEST(FastDiffuse, InPlaceKeepsTheOneThreadOrder) {
  for (Size s : {Size{30, 14}, Size{17, 9}, Size{64, 32}}) {
    for (int map = 0; map < 2; ++map) {
      const std::vector<float> in = map == 0 ? hdrMap(s.w, s.h, 21) : wildMap(s.w, s.h, 21);
      const int32_t bytes = static_cast<int32_t>(in.size() * 4);
      std::vector<float> ref = in;
      testing::internal::CaptureStdout();
      orbisene_ref::convolveDiffuse(ref.data(), s.w, s.h, ref.data(), bytes, 1.0f, bytes);
      const std::string refText = testing::internal::GetCapturedStdout();
      for (int threads : {1, 0}) {
        // The call overwrites its input, so each run needs a fresh copy of the map.
        std::vector<float> fast = in;
        orbisene::setThreadLimit(threads);
        orbisene::PrintedProgress printed;
        testing::internal::CaptureStdout();
        orbisene::convolveDiffuse(fast.data(), s.w, s.h, fast.data(), bytes, 1.0f, bytes, printed);
        const std::string text = testing::internal::GetCapturedStdout();
        orbisene::setThreadLimit(0);
        EXPECT_EQ(firstDifference(fast, ref), -1) << s.w << "x" << s.h << " map " << map;
        EXPECT_EQ(text, refText);
      }
    }
  }
}

TEST(FastDiffuse, OverlappingViewsKeepTheOneThreadOrder) {
  const int w = 24;
  const int h = 12;
  const std::vector<float> map = hdrMap(w, h, 33);
  // The output starts at the buffer's first float and the input view starts shift floats later.
  // With a shift of 3, output pixel k lands on input pixel k - 1; with 24 * 3 * 5 = 360, five
  // rows, it lands on input pixel k - 120.
  for (size_t shift : {size_t{3}, static_cast<size_t>(w) * 3 * 5}) {
    // The extra shift floats keep the input view inside the buffer; its last shift floats are the
    // zeros behind the copied map.
    std::vector<float> base(map.size() + shift, 0.0f);
    std::copy(map.begin(), map.end(), base.begin());
    const int32_t bytes = static_cast<int32_t>(map.size() * 4);
    std::vector<float> ref = base;
    testing::internal::CaptureStdout();
    orbisene_ref::convolveDiffuse(ref.data() + shift, w, h, ref.data(), bytes, 1.0f, bytes);
    // The text is dropped, since the other call runs with QuietProgress and just the floats are
    // compared. The capture still has to be ended.
    testing::internal::GetCapturedStdout();
    std::vector<float> fast = base;
    orbisene::QuietProgress quiet;
    orbisene::convolveDiffuse(fast.data() + shift, w, h, fast.data(), bytes, 1.0f, bytes, quiet);
    EXPECT_EQ(firstDifference(fast, ref), -1) << "shift " << shift;
  }
}

// The single-pixel operation stays the straightforward one.
TEST(FastDiffuse, IrradianceAtAgrees) {
  std::vector<float> in = hdrMap(17, 9, 4);
  const orbisene::LatLongImage image(in.data(), 17, 9);
  orbisene_ref::LatLongImage refImage(in.data(), 17, 9);
  orbisene::Scratch<float> directions;
  ASSERT_TRUE(orbisene::buildDirectionTable(17, 9, directions));
  // These rows and columns take in the first and last of each, next to the poles and to the map's
  // side edges, where an index slip would show.
  for (int y : {0, 4, 8}) {
    for (int x : {0, 7, 16}) {
      const orbisene::Rgb a = orbisene::irradianceAt(image, directions.data(), x, y, 0.5f);
      orbisene_ref::Rgb b;
      ASSERT_TRUE(refImage.irradianceAt(x, y, b, 0.5f));
      EXPECT_EQ(bitsOf(a.r), bitsOf(b.r));
      EXPECT_EQ(bitsOf(a.g), bitsOf(b.g));
      EXPECT_EQ(bitsOf(a.b), bitsOf(b.b));
    }
  }
}

}  // namespace
