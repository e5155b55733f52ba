// The diffuse convolution's direction table (read for every pair, refused
// cleanly when it cannot be had) and one sanity check against the
// straightforward evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "diffuse.h"
#include "latlong.h"
#include "reference/filters.h"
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
  std::vector<float> px(12, 1.0f);
  std::vector<float> out(12, -7.0f);
  PrintedProgress printed;
  if (!capAddressSpace(1L << 30)) std::_Exit(3);
  testing::internal::CaptureStdout();
  convolveDiffuse(px.data(), 14000, 12000, out.data(), 2147483647, 1.0f, 2147483647, printed);
  const std::string text = testing::internal::GetCapturedStdout();
  bool untouched = true;
  for (float v : out) untouched = untouched && v == -7.0f;
  std::fprintf(stderr, "stdout=[%s] untouched=%d\n", text.c_str(), untouched ? 1 : 0);
  const bool ok =
      text == "y=0 0.000000%\ndirection table of 14000 x 12000 pixels could not be allocated\n" && untouched;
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
  std::vector<float> px(width * height * 3, 1.5f);
  const LatLongImage image(px.data(), width, height);
  Scratch<float> directions;
  ASSERT_TRUE(buildDirectionTable(width, height, directions));
  const Rgb first = irradianceAt(image, directions.data(), 2, 3, 1.0f);
  EXPECT_TRUE(std::isfinite(first.r));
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
  for (int32_t y = 0; y < height; ++y) {
    const Rgb r = irradianceAt(image, directions.data(), 1, y, 1.0f);
    EXPECT_NEAR(r.g, 3.0f, 3.0f * threshold) << "row " << y;
  }
}

TEST(ConvolveDiffuse, EqualsTheStraightforwardEvaluation) {
  const int32_t width = 9;
  const int32_t height = 6;
  const int32_t bytes = width * height * 12;
  const std::vector<float> px = randomMap(width, height, 5);
  for (float scale : {1.0f, 1.25f}) {
    std::vector<float> got(px.size());
    std::vector<float> want(px.size());
    PrintedProgress printed;
    testing::internal::CaptureStdout();
    convolveDiffuse(px.data(), width, height, got.data(), bytes, scale, bytes, printed);
    const std::string gotText = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    orbisene_ref::convolveDiffuse(px.data(), width, height, want.data(), bytes, scale, bytes);
    const std::string wantText = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gotText, wantText);
    EXPECT_NE(gotText.find("complete! max={"), std::string::npos);
    for (size_t k = 0; k < px.size(); ++k) {
      ASSERT_EQ(bitsOf(got[k]), bitsOf(want[k])) << "scale " << scale << " float " << k;
    }
  }
}

}  // namespace
}  // namespace orbisene
