// Pixels of the file formats: half floats against the nearest half found by
// comparing candidates in double, tone-mapped bytes against the formula in
// long double (values near a rounding step left undecided), lat-long maps
// of cubes that show their faces' texels at the texel centres, and area
// reductions that keep a map's mean.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "../../csrc/formats/resample.h"
#include "../../csrc/formats/texels.h"
#include "../../csrc/formats/tonemap.h"

namespace orbisene {
namespace formats {
namespace {

double halfValue(uint16_t h) {
  const int e = (h >> 10) & 0x1f, m = h & 0x3ff;
  const double v = e == 0 ? std::ldexp(m, -24) : std::ldexp(1024 + m, e - 25);
  return h & 0x8000 ? -v : v;
}

// The nearest finite half of v, ties to the even one; overflow saturates.
uint16_t nearestHalf(float v) {
  const double d = std::fabs(static_cast<double>(v));
  uint16_t best = 0;
  for (uint16_t h = 0; h < 0x7c00; ++h) {
    const double e = std::fabs(halfValue(h) - d), b = std::fabs(halfValue(best) - d);
    if (e < b || (e == b && (h & 1) == 0)) best = h;
  }
  return static_cast<uint16_t>((std::signbit(v) ? 0x8000 : 0) | best);
}

TEST(Texels, HalvesAreTheNearestAndSpecialValuesAreKept) {
  std::mt19937 rng(3);
  std::vector<float> values = {0.0f,  -0.0f,   1.0f,     65504.0f, 65519.0f, 1e9f,
                               -1e9f, 6.1e-5f, 5.96e-8f, 2.9e-8f,  3e-8f,    1e-10f};
  for (int i = 0; i < 300; ++i)
    values.push_back(std::ldexp(static_cast<float>(rng() % 100000) / 1000.0f, static_cast<int>(rng() % 40) - 30));
  for (float v : values)
    EXPECT_EQ(halfOfBits([&] {
                uint32_t b;
                std::memcpy(&b, &v, 4);
                return b;
              }()),
              nearestHalf(v))
        << v;
  const float nan = std::nanf("");
  const float inf = INFINITY;
  uint32_t b;
  std::memcpy(&b, &nan, 4);
  EXPECT_EQ(halfOfBits(b), 0);
  std::memcpy(&b, &inf, 4);
  EXPECT_EQ(halfOfBits(b), 0x7bff);
  EXPECT_EQ(halfOfBits(b | 0x80000000u), 0xfbff);
  // RGB into RGBA halves and floats: alpha 1, little-endian; a signaling NaN made quiet.
  const uint32_t snan = 0x7f800001u;
  float in[3];
  std::memcpy(&in[0], &snan, 4);
  in[1] = 2.0f;
  in[2] = -0.5f;
  uint8_t halves[8], floats[16];
  writeTexels(in, 1, 3, 4, 2, halves);
  writeTexels(in, 1, 3, 4, 4, floats);
  const uint8_t wantHalves[8] = {0x00, 0x00, 0x00, 0x40, 0x00, 0xb8, 0x00, 0x3c};
  EXPECT_EQ(std::memcmp(halves, wantHalves, 8), 0);
  uint32_t first, alpha;
  std::memcpy(&first, floats, 4);
  std::memcpy(&alpha, floats + 12, 4);
  EXPECT_EQ(first, 0x7fc00001u);
  EXPECT_EQ(alpha, 0x3f800000u);
}

// The tone-mapped byte in long double, and how far it lies from a rounding step.
double toneReference(double v, ToneOperator op, double gain, double* distance) {
  long double x = v > 0 ? static_cast<long double>(v) * gain : 0;
  long double y = op == ToneOperator::kAces ? (x * (2.51L * x + 0.03L)) / (x * (2.43L * x + 0.59L) + 0.14L)
                                            : (op == ToneOperator::kReinhard ? x / (1 + x) : x);
  long double s =
      !(y > 0) ? 0 : (y >= 1 ? 1 : (y <= 0.0031308L ? 12.92L * y : 1.055L * std::pow(y, 1 / 2.4L) - 0.055L));
  const long double t = s * 255;
  *distance = static_cast<double>(std::fabs(t - std::floor(t) - 0.5L));
  return static_cast<double>(std::floor(t + 0.5L));
}

TEST(ToneMap, BytesFollowTheFormulaAndValuesAtAStepAreLeftOpen) {
  std::vector<int16_t> none(kToneBuckets, -1);
  std::mt19937 rng(8);
  for (ToneOperator op : {ToneOperator::kAces, ToneOperator::kReinhard, ToneOperator::kLinear}) {
    ToneLook look;
    look.op = op;
    look.gain = op == ToneOperator::kLinear ? 0.5 : 2.0;
    look.table = none.data();
    for (int i = 0; i < 20000; ++i) {
      const double v = std::ldexp(static_cast<double>(rng() % 1000000) / 1e6, static_cast<int>(rng() % 24) - 14);
      bool open = false;
      const uint8_t got = toneByte(static_cast<float>(v), look, &open);
      double distance;
      const double want = toneReference(static_cast<float>(v), op, look.gain, &distance);
      // Far from a step every evaluation rounds alike; near one the byte is left to the caller.
      if (distance > 1e-6) {
        EXPECT_FALSE(open);
        EXPECT_EQ(got, want) << v;
      }
    }
  }
  // A wide margin leaves every value on the pow branch open; the table's bytes are taken as they are.
  ToneLook wide;
  wide.op = ToneOperator::kLinear;
  wide.table = none.data();
  wide.margin = 0.6;
  bool open = false;
  EXPECT_EQ(toneByte(0.5, wide, &open), 0);
  EXPECT_TRUE(open);
  EXPECT_EQ(toneByte(0.001, wide, &open), 3);  // 12.92 * 0.001 * 255 on the linear segment: never open
  EXPECT_FALSE(open);
  std::vector<int16_t> table(kToneBuckets, -1);
  const float v = 0.25f;
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  table[bits >> kToneBucketShift] = 77;
  wide.table = table.data();
  const float values[3] = {v, -1.0f, NAN};
  uint8_t out[3];
  Undecided undecided;
  double index[3];
  float value[3];
  undecided.index = index;
  undecided.value = value;
  undecided.capacity = 3;
  toneMapValues(values, 3, wide, out, 100, undecided);
  EXPECT_EQ(out[0], 77);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(undecided.count.load(), 0);
}

TEST(Resample, TheLatLongMapOfACubeShowsItsTexelsAtTheirCentres) {
  const int32_t n = 4;
  std::vector<std::vector<float>> faces(6, std::vector<float>(n * n * 3));
  for (int f = 0; f < 6; ++f) {
    for (int i = 0; i < n * n * 3; ++i) faces[f][i] = static_cast<float>(f * 100 + i);
  }
  CubeView cube;
  cube.n = n;
  for (int f = 0; f < 6; ++f) cube.faces[f] = faces[f].data();
  // The map's direction (0, 0, 1) (z: a quarter turn right of the centre
  // column) is GL's +Z face centre; with n = 4 it lies between texels
  // (1, 1) and (2, 2), their mean. Straight up, +Y, the same on its face.
  const double st = 1, ct = 0;
  const double cosPhi[1] = {0}, sinPhi[1] = {1};
  float out[3];
  cubeToLatLongRow(cube, 1, st, ct, cosPhi, sinPhi, out);
  const auto mean = [&](int f, int c) {
    const auto at = [&](int j, int i) { return faces[f][(j * n + i) * 3 + c]; };
    return (at(1, 1) + at(1, 2) + at(2, 1) + at(2, 2)) / 4;
  };
  for (int c = 0; c < 3; ++c) EXPECT_EQ(out[c], mean(4, c));
  const double up[1] = {1}, none[1] = {0};
  cubeToLatLongRow(cube, 1, 0, 1, up, none, out);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(out[c], mean(2, c));
}

TEST(Resample, AreaReductionsKeepTheMean) {
  std::mt19937 rng(12);
  for (auto [w, h, ow, oh] : {std::array<int32_t, 4>{8, 4, 4, 2}, {9, 5, 4, 2}, {100, 50, 33, 17}, {7, 3, 7, 3}}) {
    std::vector<float> map(static_cast<size_t>(w) * h * 3);
    double sum = 0;
    for (float& v : map) sum += (v = static_cast<float>(rng() % 1000) / 100.0f);
    std::vector<float> out(static_cast<size_t>(ow) * oh * 3);
    for (int32_t y = 0; y < oh; ++y)
      areaRow(map.data(), 0, w, h, ow, oh, y, out.data() + static_cast<size_t>(y) * ow * 3);
    double outSum = 0;
    for (float v : out) outSum += v;
    EXPECT_NEAR(outSum / out.size(), sum / map.size(), 1e-5 * sum / map.size())
        << w << "x" << h << " to " << ow << "x" << oh;
    if (w % ow == 0 && h % oh == 0) {
      // An integer factor: each texel the plain mean of its block.
      const int32_t kx = w / ow, ky = h / oh;
      double block = 0;
      for (int32_t yy = 0; yy < ky; ++yy) {
        for (int32_t xx = 0; xx < kx; ++xx) block += map[(static_cast<size_t>(yy) * w + xx) * 3];
      }
      EXPECT_EQ(out[0], static_cast<float>(block / (kx * ky)));
    }
  }
}

}  // namespace
}  // namespace formats
}  // namespace orbisene
