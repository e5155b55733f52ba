// calcSH9's stages: the SH basis and projection, the irradiance matrices and
// the map rendered back, against known answers and against the
// straightforward evaluation kept in test/native/reference, bit for bit (NaN
// payloads aside), with one thread and the pool, with either lane width, and
// with the records sharing memory with the map in every way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "irradiance.h"
#include "latlong.h"
#include "pool.h"
#include "reference/filters.h"
#include "reference/sphere.h"
#include "sh.h"
#include "simd.h"
#include "sphere.h"
#include "test_util.h"

namespace orbisene {
namespace {

const int32_t kPairs[9][2] = {{0, 0}, {1, -1}, {1, 0}, {1, 1}, {2, -2}, {2, -1}, {2, 0}, {2, 1}, {2, 2}};

using orbisene_test::uniformMap;

// Reports are either dropped or printed as the raw functions print them.
QuietProgress quiet;
PrintedProgress printed;

float channel(const Rgb& c, int ch) { return ch == 0 ? c.r : (ch == 1 ? c.g : c.b); }

TEST(ShBasis, PairsOutsideTheTablePrintAndGiveZero) {
  struct Case {
    int32_t l, m;
    const char* message;
  };
  const Case cases[] = {
      {1, 2, "error!\n"},        {1, -2, "error!\n"}, {1, INT32_MAX, "error!\n"}, {2, 3, "lv 2 m error\n"},
      {2, -3, "lv 2 m error\n"}, {3, 0, "error1\n"},  {-1, 0, "error1\n"},        {INT32_MIN, 0, "error1\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    const double v = shBasis(c.l, c.m, 0.7, -1.3, printed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.l << ", " << c.m;
    EXPECT_EQ(v, 0.0) << c.l << ", " << c.m;
    EXPECT_FALSE(std::signbit(v)) << c.l << ", " << c.m;
  }
  // Band 0 never looks at m.
  for (int32_t m : {0, 7, -5, INT32_MIN}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(shBasis(0, m, 1.1, 2.0, printed), K0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST(ShBasis, ConstantsAndOrthonormality) {
  const double pi = 3.14159265358979323846;
  // Each constant is the closed form to the last digit or so.
  const double closeForm = 1e-15;
  EXPECT_NEAR(K0, 0.5 * std::sqrt(1.0 / pi), closeForm);
  EXPECT_NEAR(K1, std::sqrt(3.0 / (4.0 * pi)), closeForm);
  EXPECT_NEAR(K2, 0.5 * std::sqrt(15.0 / pi), closeForm);
  EXPECT_NEAR(K20, 0.25 * std::sqrt(5.0 / pi), closeForm);
  EXPECT_NEAR(K22, 0.25 * std::sqrt(15.0 / pi), closeForm);

  // Midpoint quadrature over the sphere: a wrong constant or product breaks
  // the identity by far more than the rule's own error.
  const int nt = 200, np = 400;
  const double quadrature = 1e-4;
  double gram[9][9] = {};
  for (int it = 0; it < nt; ++it) {
    const double theta = pi * (it + 0.5) / nt;
    const double w = std::sin(theta) * (pi / nt) * (2.0 * pi / np);
    for (int ip = 0; ip < np; ++ip) {
      const double phi = 2.0 * pi * (ip + 0.5) / np - pi;
      double y[9];
      for (int k = 0; k < 9; ++k) y[k] = shBasis(kPairs[k][0], kPairs[k][1], theta, phi, quiet);
      for (int a = 0; a < 9; ++a)
        for (int b = 0; b < 9; ++b) gram[a][b] += y[a] * y[b] * w;
    }
  }
  for (int a = 0; a < 9; ++a)
    for (int b = 0; b < 9; ++b) EXPECT_NEAR(gram[a][b], a == b ? 1.0 : 0.0, quadrature) << a << ", " << b;

  // Which product each m takes: m = -1 in band 1 is the cos phi term.
  const double theta = 1.2, phi = 0.4;
  const double a = std::cos(phi) * std::sin(theta), b = std::sin(phi) * std::sin(theta), c = std::cos(theta);
  const double exact = 1e-15;
  EXPECT_NEAR(shBasis(1, -1, theta, phi, quiet), K1 * a, exact);
  EXPECT_NEAR(shBasis(1, 1, theta, phi, quiet), K1 * b, exact);
  EXPECT_NEAR(shBasis(2, -1, theta, phi, quiet), K2 * b * c, exact);
  EXPECT_NEAR(shBasis(2, 1, theta, phi, quiet), K2 * a * c, exact);
}

// Rendering with M and with -M: every operation is sign-symmetric, so one of
// the two is the unclamped value and their difference is it exactly.
TEST(RenderFromIrradianceMatrices, ValueBeforeClampingIsTheNineTermSum) {
  const double pi = 3.14159265358979323846;
  const int sizes[][2] = {{24, 12}, {7, 5}, {1, 3}, {33, 17}, {2, 2}};
  for (const auto& size : sizes) {
    const int width = size[0], height = size[1];
    std::vector<float> px = uniformMap(width, height, 1000u + width, -1.5f, 1.5f);
    LatLongImage image(px.data(), width, height);
    SH9Coefficients sh;
    ASSERT_TRUE(projectSH9(image, &sh, sizeof sh, quiet));
    IrradianceMatrices mat, neg;
    ASSERT_TRUE(buildIrradianceMatrices(sh, &mat, sizeof mat, quiet));
    for (int ch = 0; ch < 3; ++ch)
      for (int e = 0; e < 16; ++e) neg.m[ch][e] = -mat.m[ch][e];
    std::vector<float> plus(px.size()), minus(px.size());
    LatLongImage plusImage(plus.data(), width, height), minusImage(minus.data(), width, height);
    renderFromIrradianceMatrices(plusImage, mat);
    renderFromIrradianceMatrices(minusImage, neg);

    int negatives = 0;
    for (int ch = 0; ch < 3; ++ch) {
      double scale = 0.0;
      for (int k = 0; k < 9; ++k) scale += std::fabs(channel(sh.c[k], ch));
      // Float32 angles, elements and quadratic form: a few ulps of the terms.
      const double tolerance = 1e-5 * scale;
      for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
          const double theta = pi * i / height;
          const double phi = 2.0 * pi * (static_cast<double>(j) / width - 0.5);
          double sum = 0.0;
          for (int k = 0; k < 9; ++k)
            sum += channel(sh.c[k], ch) * shBasis(kPairs[k][0], kPairs[k][1], theta, -phi, quiet);
          const size_t p = (static_cast<size_t>(i) * width + j) * 3 + ch;
          const float before = plus[p] - minus[p];
          EXPECT_NEAR(before, sum, tolerance) << width << "x" << height << " (" << i << ", " << j << ") ch " << ch;
          if (before < 0.0f) {
            ++negatives;
            EXPECT_EQ(plus[p], 0.0f);
            EXPECT_FALSE(std::signbit(plus[p]));
          } else {
            EXPECT_EQ(plus[p], before);
          }
        }
      }
    }
    if (width == 24) {
      EXPECT_GT(negatives, 0) << "the fixture should reach below zero";
    }
  }
}

TEST(ShRecords, ShortBuffersAreRefusedAndLeftAlone) {
  std::vector<float> px = uniformMap(8, 4, 3u, 0.0f, 1.0f);
  LatLongImage image(px.data(), 8, 4);
  unsigned char buf[256];
  std::memset(buf, 0xa5, sizeof buf);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(projectSH9(image, buf, 107, printed));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error buffer too small! 107:108\n");
  for (unsigned char b : buf) ASSERT_EQ(b, 0xa5);

  testing::internal::CaptureStdout();
  EXPECT_TRUE(projectSH9(image, buf, 256, printed));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (size_t k = 108; k < sizeof buf; ++k) ASSERT_EQ(buf[k], 0xa5) << k;

  SH9Coefficients sh;
  std::memcpy(&sh, buf, sizeof sh);
  std::memset(buf, 0x5a, sizeof buf);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(buildIrradianceMatrices(sh, buf, 191, printed));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "buffer too small :191:192\n");
  for (unsigned char b : buf) ASSERT_EQ(b, 0x5a);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(buildIrradianceMatrices(sh, buf, 192, printed));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (size_t k = 192; k < sizeof buf; ++k) ASSERT_EQ(buf[k], 0x5a) << k;
}

TEST(IrradianceMatrices, ElementsFromTheCoefficients) {
  // Coefficients with distinct values per entry and channel, so a misplaced
  // or mispaired element cannot match by accident.
  SH9Coefficients sh;
  for (int k = 0; k < 9; ++k) sh.c[k] = Rgb{0.1f * (k + 1), -0.3f * (k + 2), 1.7f + k};
  IrradianceMatrices mat;
  ASSERT_TRUE(buildIrradianceMatrices(sh, &mat, sizeof mat, quiet));
  for (int ch = 0; ch < 3; ++ch) {
    const auto L = [&](int k) { return static_cast<double>(channel(sh.c[k], ch)); };
    const double want[16] = {
        K22 * L(8) - K20 * L(6),
        0,
        0,
        0,
        K2 * L(4),
        -K22 * L(8) - K20 * L(6),
        0,
        0,
        K2 * L(7),
        K2 * L(5),
        2.0 * K20 * L(6),
        0,
        K1 * L(1),
        K1 * L(3),
        K1 * L(2),
        K0 * L(0),
    };
    for (int e = 0; e < 16; ++e) {
      // One float32 rounding of a double value.
      EXPECT_NEAR(mat.m[ch][e], want[e], 1e-7 * (1.0 + std::fabs(want[e]))) << "ch " << ch << " element " << e;
    }
  }
}

// The fast kernels must reproduce the straightforward evaluation bit for bit.
TEST(ShOracle, ProjectionMatricesAndRenderingMatchBitForBit) {
  const int sizes[][2] = {{16, 8}, {7, 5}, {1, 3}, {5, 2}, {33, 17}, {64, 32}, {3, 1}};
  for (const auto& size : sizes) {
    const int width = size[0], height = size[1];
    std::vector<float> px = uniformMap(width, height, 77u * width + height, -0.5f, 4.0f);
    LatLongImage image(px.data(), width, height);
    orbisene_ref::LatLongImage refImage(px.data(), width, height);
    float sh[27], refSh[27];
    ASSERT_TRUE(projectSH9(image, sh, sizeof sh, quiet));
    ASSERT_TRUE(refImage.projectSH9(refSh, sizeof refSh));
    EXPECT_EQ(std::memcmp(sh, refSh, sizeof sh), 0) << width << "x" << height;

    SH9Coefficients coefficients;
    orbisene_ref::SH9Coefficients refCoefficients;
    std::memcpy(&coefficients, refSh, sizeof refSh);
    std::memcpy(&refCoefficients, refSh, sizeof refSh);
    float mat[48], refMat[48];
    ASSERT_TRUE(buildIrradianceMatrices(coefficients, mat, sizeof mat, quiet));
    ASSERT_TRUE(orbisene_ref::buildIrradianceMatrices(refCoefficients, refMat, sizeof refMat));
    EXPECT_EQ(std::memcmp(mat, refMat, sizeof mat), 0) << width << "x" << height;

    IrradianceMatrices matrices;
    orbisene_ref::IrradianceMatrices refMatrices;
    std::memcpy(&matrices, refMat, sizeof refMat);
    std::memcpy(&refMatrices, refMat, sizeof refMat);
    std::vector<float> out(px.size(), -1.0f), refOut(px.size(), -1.0f);
    LatLongImage outImage(out.data(), width, height);
    orbisene_ref::LatLongImage refOutImage(refOut.data(), width, height);
    renderFromIrradianceMatrices(outImage, matrices);
    refOutImage.renderFromIrradianceMatrices(refMatrices);
    EXPECT_EQ(std::memcmp(out.data(), refOut.data(), out.size() * sizeof(float)), 0) << width << "x" << height;
  }
}

// The record may lie inside the map: each entry is stored before the next
// coefficient is projected, so later passes read what earlier ones wrote.
TEST(ShOracle, RecordInsideTheMapMatchesBitForBit) {
  // Row 0 carries no weight; offsets 36 and 90 land in rows 1 and 2.
  for (size_t offset : {size_t{0}, size_t{36}, size_t{90}}) {
    std::vector<float> px = uniformMap(12, 6, 9u, 0.0f, 2.0f);
    std::vector<float> refPx = px;
    float separate[27];
    LatLongImage image(px.data(), 12, 6);
    orbisene_ref::LatLongImage refImage(refPx.data(), 12, 6);
    ASSERT_TRUE(projectSH9(image, separate, sizeof separate, quiet));
    ASSERT_TRUE(projectSH9(image, px.data() + offset, 108, quiet));
    ASSERT_TRUE(refImage.projectSH9(refPx.data() + offset, 108));
    EXPECT_EQ(std::memcmp(px.data(), refPx.data(), px.size() * sizeof(float)), 0) << "offset " << offset;
    if (offset > 0) {
      EXPECT_NE(std::memcmp(px.data() + offset, separate, sizeof separate), 0) << "offset " << offset;
    }
  }
}

// calcSH9 with its matbuff inside the map: the map is cleared, then each
// pixel reads the matrices as the pixels before it left them, as the
// one-pixel-at-a-time evaluation does. A copy taken before the first pixel
// gives other bits: the order of reads was a fault, mended on purpose.
TEST(ShOracle, MatricesInsideTheMapAreReadAsThePixelsOverwriteThem) {
  const int32_t width = 8, height = 4;
  const size_t mapFloats = static_cast<size_t>(width) * height * 3;
  struct Case {
    size_t mapAt, matAt;
    bool differs;  // from a copy: not when the clear zeroed all 48 floats
    const char* what;
  };
  // The r matrix before the map and g, b in its first pixels; the b matrix
  // past its end; all three in its middle.
  const Case cases[] = {
      {16, 0, true, "across the start"}, {0, mapFloats - 30, true, "across the end"}, {0, 40, false, "in the middle"}};
  for (const Case& c : cases) {
    std::vector<float> buf(std::max(c.mapAt + mapFloats, c.matAt + 48), 0.0f);
    const std::vector<float> source = uniformMap(width, height, 5u, 0.5f, 2.0f);
    std::copy(source.begin(), source.end(), buf.begin() + static_cast<std::ptrdiff_t>(c.mapAt));
    SH9Coefficients sh;
    {
      LatLongImage image(buf.data() + c.mapAt, width, height);
      ASSERT_TRUE(projectSH9(image, &sh, sizeof sh, quiet));
      ASSERT_TRUE(buildIrradianceMatrices(sh, buf.data() + c.matAt, 192, quiet));
    }
    std::fill(buf.begin() + static_cast<std::ptrdiff_t>(c.mapAt),
              buf.begin() + static_cast<std::ptrdiff_t>(c.mapAt + mapFloats), 0.0f);
    std::vector<float> ref = buf, copied = buf;

    LatLongImage image(buf.data() + c.mapAt, width, height);
    renderFromMatricesInMap(image, buf.data() + c.matAt);
    orbisene_ref::LatLongImage refImage(ref.data() + c.mapAt, width, height);
    refImage.renderFromIrradianceMatrices(
        *reinterpret_cast<const orbisene_ref::IrradianceMatrices*>(ref.data() + c.matAt));
    ;
    EXPECT_EQ(std::memcmp(buf.data(), ref.data(), buf.size() * sizeof(float)), 0) << c.what;

    IrradianceMatrices before;
    std::memcpy(&before, copied.data() + c.matAt, sizeof before);
    LatLongImage copiedImage(copied.data() + c.mapAt, width, height);
    renderFromIrradianceMatrices(copiedImage, before);
    EXPECT_EQ(std::memcmp(buf.data(), copied.data(), buf.size() * sizeof(float)) != 0, c.differs)
        << c.what << ": the order of reads shows";
  }
}

}  // namespace
}  // namespace orbisene

namespace {

using namespace orbisene_test;

std::vector<float> hdrMap(int width, int height, uint32_t seed, bool specials = false) {
  std::mt19937 rng(seed);
  std::vector<float> px = brightSpotsMap(width, height, rng);
  if (specials && !px.empty()) {
    px[rng() % px.size()] = std::numeric_limits<float>::quiet_NaN();
    px[rng() % px.size()] = std::numeric_limits<float>::infinity();
    px[rng() % px.size()] = -std::numeric_limits<float>::infinity();
    px[rng() % px.size()] = -0.0f;
  }
  return px;
}

struct Size {
  int w, h;
};

// 600 x 1000 spans several bands of rows of one thread's projection.
const Size kSizes[] = {{30, 14}, {24, 12}, {64, 32}, {17, 9},    {1, 13},    {13, 1},
                       {1, 1},   {2, 2},   {9, 5},   {256, 128}, {203, 101}, {600, 1000}};

// The whole of calcSH9 after its checks: projection, matrices, clear, render.
void calcFast(std::vector<float>& map, int w, int h, float* sh, float* mat,
              orbisene::Lanes lanes = orbisene::Lanes::kByProcessor) {
  orbisene::LatLongImage image(map.data(), w, h);
  orbisene::QuietProgress quiet;
  ASSERT_TRUE(orbisene::projectSH9(image, sh, 108, quiet, lanes));
  orbisene::SH9Coefficients c;
  std::memcpy(static_cast<void*>(&c), sh, sizeof c);
  ASSERT_TRUE(orbisene::buildIrradianceMatrices(c, mat, 192, quiet));
  std::memset(map.data(), 0, map.size() * sizeof(float));
  orbisene::IrradianceMatrices m;
  std::memcpy(&m, mat, sizeof m);
  orbisene::renderFromIrradianceMatrices(image, m, lanes);
}

void calcReference(std::vector<float>& map, int w, int h, float* sh, float* mat) {
  orbisene_ref::LatLongImage image(map.data(), w, h);
  ASSERT_TRUE(image.projectSH9(sh, 108));
  orbisene_ref::SH9Coefficients c;
  std::memcpy(static_cast<void*>(&c), sh, sizeof c);
  ASSERT_TRUE(orbisene_ref::buildIrradianceMatrices(c, mat, 192));
  std::memset(map.data(), 0, map.size() * sizeof(float));
  orbisene_ref::IrradianceMatrices m;
  std::memcpy(&m, mat, sizeof m);
  image.renderFromIrradianceMatrices(m);
}

// Threads (1 or the pool) and lanes (the wide ones where the machine has
// them, or the baseline ones).
class FastSh : public ::testing::TestWithParam<std::tuple<int, bool>> {
 protected:
  void SetUp() override { orbisene::setThreadLimit(std::get<0>(GetParam())); }
  void TearDown() override { orbisene::setThreadLimit(0); }
  orbisene::Lanes lanes() const {
    return std::get<1>(GetParam()) ? orbisene::Lanes::kNarrow : orbisene::Lanes::kByProcessor;
  }
  orbisene::QuietProgress quiet;
};

TEST_P(FastSh, CalcSH9MatchesStraightforward) {
  uint32_t seed = 7;
  for (const Size& s : kSizes) {
    for (bool specials : {false, true}) {
      std::vector<float> fast = hdrMap(s.w, s.h, ++seed, specials);
      std::vector<float> ref = fast;
      float shF[27], shR[27], matF[48], matR[48];
      calcFast(fast, s.w, s.h, shF, matF, lanes());
      calcReference(ref, s.w, s.h, shR, matR);
      EXPECT_TRUE(sameFloats(shF, shR, 27)) << s.w << "x" << s.h << " specials " << specials;
      EXPECT_TRUE(sameFloats(matF, matR, 48)) << s.w << "x" << s.h;
      EXPECT_TRUE(sameFloats(fast.data(), ref.data(), fast.size())) << s.w << "x" << s.h;
    }
  }
}

TEST_P(FastSh, EmptyAndDegenerateMapsGiveTheSameNaNs) {
  for (Size s : {Size{0, 5}, Size{5, 0}, Size{-3, 4}, Size{-2, -2}, Size{6, 1}, Size{2147483647, -2},
                 Size{0, 2147483647}, Size{-1, 2147483647}, Size{2147483647, 0}}) {
    std::vector<float> px(s.w > 0 && s.h > 0 ? static_cast<size_t>(s.w) * s.h * 3 : 3, 1.0f);
    float shF[27], shR[27];
    orbisene::LatLongImage fast(px.data(), s.w, s.h);
    orbisene_ref::LatLongImage ref(px.data(), s.w, s.h);
    ASSERT_TRUE(orbisene::projectSH9(fast, shF, 108, quiet, lanes()));
    for (float v : shF) EXPECT_TRUE(std::isnan(v)) << s.w << "x" << s.h;
    // The straightforward loop would walk 2^31 - 1 empty rows: not for those.
    if (s.w == 2147483647 || s.h == 2147483647) continue;
    ASSERT_TRUE(ref.projectSH9(shR, 108));
    EXPECT_TRUE(sameFloats(shF, shR, 27)) << s.w << "x" << s.h;
  }
}

// The record inside the map: later coefficients read what earlier ones wrote.
TEST_P(FastSh, RecordInsideTheMapKeepsTheNinePassOrder) {
  for (Size s : {Size{30, 14}, Size{256, 128}}) {
    for (size_t offset : {size_t{0}, size_t{5}, size_t{300}}) {
      std::vector<float> fast = hdrMap(s.w, s.h, 99 + static_cast<uint32_t>(offset));
      std::vector<float> ref = fast;
      orbisene::LatLongImage f(fast.data(), s.w, s.h);
      orbisene_ref::LatLongImage r(ref.data(), s.w, s.h);
      ASSERT_TRUE(orbisene::projectSH9(f, fast.data() + offset, 108, quiet, lanes()));
      ASSERT_TRUE(r.projectSH9(ref.data() + offset, 108));
      EXPECT_TRUE(sameFloats(fast.data(), ref.data(), fast.size())) << s.w << "x" << s.h << " at " << offset;
    }
  }
}

TEST_P(FastSh, RenderMatchesStraightforwardIncludingClampAndNaN) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> any(-3.0f, 3.0f);
  for (const Size& s : kSizes) {
    orbisene::IrradianceMatrices mf;
    for (auto& ch : mf.m)
      for (float& v : ch) v = any(rng);
    mf.m[2][5] = std::numeric_limits<float>::quiet_NaN();
    orbisene_ref::IrradianceMatrices mr;
    std::memcpy(&mr, &mf, sizeof mr);
    std::vector<float> fast(static_cast<size_t>(s.w) * s.h * 3, 7.0f), ref = fast;
    orbisene::LatLongImage f(fast.data(), s.w, s.h);
    orbisene_ref::LatLongImage r(ref.data(), s.w, s.h);
    orbisene::renderFromIrradianceMatrices(f, mf, lanes());
    r.renderFromIrradianceMatrices(mr);
    EXPECT_TRUE(sameFloats(fast.data(), ref.data(), fast.size())) << s.w << "x" << s.h;
  }
}

// Rows and pixels one at a time (previews of the reconstruction) give the
// whole map's bits, for finite matrices and for ones with a NaN.
TEST_P(FastSh, RowsAndPixelsOnTheirOwnAreTheWholeMapsBits) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> any(-3.0f, 3.0f);
  for (const Size& s : kSizes) {
    for (bool nan : {false, true}) {
      orbisene::IrradianceMatrices m;
      for (auto& ch : m.m)
        for (float& v : ch) v = any(rng);
      if (nan) m.m[1][9] = std::numeric_limits<float>::quiet_NaN();
      std::vector<float> whole(static_cast<size_t>(s.w) * s.h * 3);
      orbisene::LatLongImage image(whole.data(), s.w, s.h);
      orbisene::renderFromIrradianceMatrices(image, m, lanes());
      const orbisene::IrradianceRows rows(m, s.w, s.h, lanes());
      ASSERT_TRUE(rows.ok());
      std::vector<float> row(static_cast<size_t>(s.w) * 3);
      for (int i = 0; i < s.h; ++i) {
        rows.row(i, row.data());
        EXPECT_TRUE(sameFloats(row.data(), whole.data() + static_cast<size_t>(i) * s.w * 3, row.size()))
            << s.w << "x" << s.h << " row " << i << " nan " << nan;
        for (int j = 0; j < s.w; j += 1 + s.w / 5) {
          float px[3];
          rows.pixel(i, j, px);
          EXPECT_TRUE(sameFloats(px, whole.data() + (static_cast<size_t>(i) * s.w + j) * 3, 3)) << i << " " << j;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, FastSh, ::testing::Combine(::testing::Values(1, 0), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& p) {
                           return std::string(threadsName(std::get<0>(p.param))) +
                                  (std::get<1>(p.param) ? "Narrow" : "Wide");
                         });

// The same map with one thread and with the pool in one process.
TEST(FastShThreads, PoolGivesTheOneThreadBits) {
  std::vector<float> one = hdrMap(512, 256, 3, true), pool = one;
  float shOne[27], shPool[27], matOne[48], matPool[48];
  orbisene::setThreadLimit(1);
  calcFast(one, 512, 256, shOne, matOne);
  orbisene::setThreadLimit(0);
  calcFast(pool, 512, 256, shPool, matPool);
  EXPECT_TRUE(sameFloats(shOne, shPool, 27));
  EXPECT_TRUE(sameFloats(one.data(), pool.data(), one.size()));
}

}  // namespace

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

struct MapSize {
  int w, h;
};

// 4 x 4 is exactly the matrices' 192 bytes; 2 x 2 and 1 x 1 are smaller
// than a record; 8 x 1 has NaN coefficients (no weight).
const MapSize kMaps[] = {{8, 4}, {4, 4}, {16, 1}, {2, 2}, {1, 1}, {3, 5}, {12, 6}};

TEST(CalcSH9Overlap, EveryLayoutMatchesTheStraightforwardOrder) {
  int orderShows = 0;
  for (const MapSize& s : kMaps) {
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

}  // namespace
