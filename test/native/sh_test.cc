#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "irradiance.h"
#include "latlong.h"
#include "reference/filters.h"
#include "sh.h"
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
