// RGBD and RGBP texels: what an engine decodes from them is the colour to
// within half an 8-bit step of its brightest channel (decoded in long
// double), d and the multiplier the largest that hold the colour, and a walk
// reads the texels it names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "../../csrc/formats/rgbd.h"

namespace orbisene {
namespace formats {
namespace {

// The tables as the JavaScript layer makes them, with this library's pow.
std::vector<double> rgbdTables() {
  std::vector<double> t;
  for (int b = 0; b < 255; ++b) t.push_back(std::pow((b + 0.5) / 255, 2.2));
  for (int b = 0; b < 255; ++b) t.push_back(std::pow(t[b], 2.2));
  for (int a = 0; a < 256; ++a) t.push_back(std::pow(a / 255.0, 2.2));
  const auto alphaOf = [](float m) { return std::fmax(1, std::fmin(255, std::floor(255 / std::pow(m, 1 / 2.2)))); };
  const auto at = [](uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  };
  for (int a = 254; a >= 1; --a) {
    // Positive floats order as their bits do.
    uint32_t lo = 0x3f800001u, hi = 0x7f800000u;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (alphaOf(at(mid)) <= a) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    t.push_back(at(lo));
  }
  return t;
}

std::vector<uint8_t> packed(Packing packing, const std::vector<double>& tables, const float* rgb) {
  std::vector<uint8_t> out(4);
  TexelWalk walk;
  walk.rgb = rgb;
  packRow(packing, tables.data(), walk, 0, 1, out.data());
  return out;
}

TEST(Rgbd, BytesAreTheRoundedEncodingAndDUsesTheWholeByte) {
  const std::vector<double> tables = rgbdTables();
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 4000; ++i) {
    // From 1/2600 to 190, each channel in turn the brightest.
    const float top = std::exp(std::log(1000.0f) * (u(rng) - 0.6f) * 1.9f);
    float rgb[3] = {top * u(rng), top * u(rng), top * u(rng)};
    rgb[i % 3] = top;
    for (const bool gamma : {false, true}) {
      const std::vector<uint8_t> b = packed(gamma ? Packing::kRgbdGamma : Packing::kRgbd, tables, rgb);
      const long double d = b[3] / 255.0L;
      // The stored colour, colour^(1 / 2.2) in gamma space, is colour^(1 /
      // p) encoded: each byte rounds 255 (colour d^(p / 2.2))^(1 / p).
      const long double p = gamma ? 2.2L * 2.2L : 2.2L;
      const long double stored = std::pow(static_cast<long double>(top), 2.2L / p);
      for (int c = 0; c < 3; ++c) {
        const long double x = 255 * std::pow(rgb[c] * std::pow(d, p / 2.2L), 1 / p);
        EXPECT_LE(std::fabs(b[c] - x), 0.5L + 1e-9L) << rgb[c] << " gamma " << gamma;
      }
      // d: 1 up to 1, else the largest multiple of 1/255 that keeps the stored colour at most 1.
      if (stored <= 1) {
        EXPECT_EQ(b[3], 255) << top;
      } else {
        EXPECT_LE(stored * d, 1.0L + 1e-12L) << top;
        EXPECT_GT(stored * (b[3] + 1) / 255.0L, 1.0L - 1e-12L) << top;
      }
    }
  }
  // Nothing below 0, NaN as 0; past 255 the byte saturates.
  const float odd[3] = {-1.0f, NAN, 0.0f};
  EXPECT_EQ(packed(Packing::kRgbd, tables, odd), (std::vector<uint8_t>{0, 0, 0, 255}));
  const float bright[3] = {1000.0f, 0.0f, 0.0f};
  EXPECT_EQ(packed(Packing::kRgbd, tables, bright), (std::vector<uint8_t>{255, 0, 0, 1}));
}

TEST(Rgbp, DecodesWithinHalfAStepWithTheFinestMultiplier) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 4000; ++i) {
    const float top = std::exp(std::log(64.0f) * u(rng)) * 0.999f;
    const float rgb[3] = {top * u(rng), top, top * u(rng)};
    const std::vector<uint8_t> b = packed(Packing::kRgbp, {}, rgb);
    const long double m = 8 - 7.0L * b[3] / 255;
    for (int c = 0; c < 3; ++c) {
      const long double g = std::sqrt(static_cast<long double>(rgb[c]));
      EXPECT_LE(std::fabs(b[c] / 255.0L * m - g), 0.5L / 255 * m + 1e-12L) << rgb[c];
    }
    // The largest alpha (finest steps) whose multiplier holds the brightest channel.
    EXPECT_GE(m, std::fmax(1, std::sqrt(static_cast<long double>(top))) - 1e-12L);
    if (b[3] < 255) EXPECT_LT(8 - 7.0L * (b[3] + 1) / 255, std::fmax(1, std::sqrt(static_cast<long double>(top))));
  }
  const float saturated[3] = {100.0f, 64.0f, 0.0f};
  EXPECT_EQ(packed(Packing::kRgbp, {}, saturated), (std::vector<uint8_t>{255, 255, 0, 0}));
}

TEST(Packing, AWalkReadsTheTexelsItNames) {
  // A 3 x 2 image read from a 4 x 4 grid of texels, column by column from
  // the bottom right: texel (x, y) at 15 - 4x - y.
  std::vector<float> grid(16 * 3);
  for (int t = 0; t < 16; ++t) grid[3 * t] = grid[3 * t + 1] = grid[3 * t + 2] = static_cast<float>(t * t) / 4.0f;
  TexelWalk walk;
  walk.rgb = grid.data();
  walk.offset = 15;
  walk.stepX = -4;
  walk.stepY = -1;
  for (int32_t y = 0; y < 2; ++y) {
    std::vector<uint8_t> row(3 * 4);
    packRow(Packing::kRgbp, nullptr, walk, y, 3, row.data());
    for (int32_t x = 0; x < 3; ++x) {
      EXPECT_EQ(std::vector<uint8_t>(row.begin() + 4 * x, row.begin() + 4 * x + 4),
                packed(Packing::kRgbp, {}, grid.data() + 3 * (15 - 4 * x - y)))
          << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace formats
}  // namespace orbisene
