// The BRDF table against the straightforward evaluation of each texel (every
// value formed per sample, as lib/api/brdf.js does), bit for bit, on one thread
// and on the pool; a stop leaves later rows unwritten.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "brdf.h"
#include "pool.h"
#include "test_util.h"

namespace orbisene {
namespace {

// Reverses all 32 bits of b by swapping halves, then neighbouring bits, pairs, nibbles and bytes,
// and scales the result by 2^-32. Index 1 becomes 0.5, 2 becomes 0.25 and 3 becomes 0.75, so the
// result stays below 1.
double radicalInverseStraight(uint32_t b) {
  b = (b << 16) | (b >> 16);
  b = ((b & 0x55555555u) << 1) | ((b & 0xAAAAAAAAu) >> 1);
  b = ((b & 0x33333333u) << 2) | ((b & 0xCCCCCCCCu) >> 2);
  b = ((b & 0x0F0F0F0Fu) << 4) | ((b & 0xF0F0F0F0u) >> 4);
  b = ((b & 0x00FF00FFu) << 8) | ((b & 0xFF00FF00u) >> 8);
  return static_cast<double>(b) * 2.3283064365386963e-10;
}

// Works with the normal along z and the view vector in the x-z plane, so y components drop out of
// the dot products and are never formed.
void texelStraight(double nDotV, double roughness, int samples, float* out) {
  // The lower bound keeps the later division by nv finite; the upper one keeps 1 - nv * nv from
  // going negative under the root.
  const double nv = std::fmin(std::fmax(nDotV, 1e-6), 1.0);
  const double vx = std::sqrt(1.0 - nv * nv);
  const double vz = nv;
  const double a = roughness * roughness;
  const double a2 = a * a;
  const double k = a / 2.0;
  const double g1v = nv / (nv * (1.0 - k) + k);
  double sa = 0.0, sb = 0.0;
  for (int i = 0; i < samples; ++i) {
    const double phi = (2.0 * 3.141592653589793) * (static_cast<double>(i) / samples);
    const double xy = radicalInverseStraight(static_cast<uint32_t>(i));
    const double cosT = std::sqrt((1.0 - xy) / (1.0 + (a2 - 1.0) * xy));
    // Rounding can leave cosT * cosT slightly above 1, and the clamp then gives 0 instead of a
    // NaN.
    const double sinT = std::sqrt(std::fmax(0.0, 1.0 - cosT * cosT));
    const double hx = sinT * std::cos(phi);
    const double hz = cosT;
    const double vDotH = vx * hx + vz * hz;
    const double lz = 2.0 * vDotH * hz - vz;
    // A sample reflected below the horizon adds nothing but still counts in the division by
    // samples.
    if (lz > 0.0 && vDotH > 0.0) {
      const double g = g1v * (lz / (lz * (1.0 - k) + k));
      const double gVis = (g * vDotH) / (hz * nv);
      const double fc = std::pow(1.0 - vDotH, 5.0);
      sa += (1.0 - fc) * gVis;
      sb += fc * gVis;
    }
  }
  out[0] = static_cast<float>(sa / samples);
  out[1] = static_cast<float>(sb / samples);
}

// Asks for a stop once a row beyond row_ has been announced: with 3, row 4 is the first to trigger
// it.
class StopAfterRow final : public Progress {
 public:
  explicit StopAfterRow(int32_t row) : row_(row) {}
  void row(int32_t y, int32_t) noexcept override { announced_ = y; }
  bool stopRequested() noexcept override { return announced_ > row_; }

 private:
  int32_t row_;
  int32_t announced_ = -1;
};

TEST(BrdfTable, MatchesTheStraightforwardTexelBitForBit) {
  for (int threads : {1, 0}) {
    setThreadLimit(threads);
    for (auto [size, samples] : std::vector<std::pair<int, int>>{{32, 1024}, {17, 100}, {4, 1}}) {
      std::vector<float> table(static_cast<size_t>(size) * size * 2, -1.0f);
      QuietProgress quiet;
      brdfTable(size, samples, table.data(), quiet);
      for (int j = 0; j < size; ++j) {
        for (int i = 0; i < size; ++i) {
          float want[2];
          // Texels are sampled at their centres, n.v along a row and roughness down the rows: at
          // size 4 the first is (0.125, 0.125).
          texelStraight((i + 0.5) / size, (j + 0.5) / size, samples, want);
          const float* got = &table[(static_cast<size_t>(j) * size + i) * 2];
          ASSERT_TRUE(orbisene_test::sameFloats(got, want, 2)) << size << " " << samples << " texel " << i << "," << j;
        }
      }
    }
  }
  setThreadLimit(0);
}

TEST(BrdfTable, AStopLeavesTheRowsNotBegunUnwritten) {
  setThreadLimit(1);
  const int size = 16;
  std::vector<float> table(size * size * 2, -1.0f);
  StopAfterRow stop(3);
  brdfTable(size, 64, table.data(), stop);
  setThreadLimit(0);
  // Rows 0..3 are computed; row 4 is announced, then found stopped.
  EXPECT_NE(table[3 * size * 2], -1.0f);
  // Row 4 starts at float 4 * 16 * 2 = 128.
  for (size_t k = 4 * size * 2; k < table.size(); ++k) ASSERT_EQ(table[k], -1.0f) << k;
}

}  // namespace
}  // namespace orbisene
