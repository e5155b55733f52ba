#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "latlong.h"
#include "sphere.h"
#include "test_util.h"

namespace orbisene {
namespace {

// Nobody may delete a source through the base, and sources carry no data.
static_assert(!std::has_virtual_destructor_v<SphereSource>);
// The destructor is neither virtual nor accessible, so deleting through a base pointer does not
// compile.
static_assert(!std::is_destructible_v<SphereSource>);
static_assert(std::is_abstract_v<SphereSource>);
// One pointer is just enough for the virtual table, so adding a data member to the base breaks the
// build here.
static_assert(sizeof(SphereSource) == sizeof(void*));
// Three floats with no padding, the same layout as one pixel of a map.
static_assert(sizeof(Rgb) == 12);

using orbisene_test::kNaN;

// A map whose pixel (i, j) holds (i, j, i * width + j). Bilinear weights of a
// linear function give back the position, so each lookup names where it landed.
std::vector<float> indexMap(int width, int height) {
  // Widened before multiplying so that the product is formed in size_t. In a 4x3 map the last
  // pixel, (2, 3), holds (2, 3, 11).
  std::vector<float> px(static_cast<size_t>(width) * height * 3);
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      float* p = &px[(static_cast<size_t>(i) * width + j) * 3];
      p[0] = static_cast<float>(i);
      p[1] = static_cast<float>(j);
      p[2] = static_cast<float>(i * width + j);
    }
  }
  return px;
}

// Exact comparison works because the expected values are small integers and halves, which float
// holds without rounding. It also fails on NaN, which equals nothing.
void expectPixel(const Rgb& c, float row, float column, float index) {
  EXPECT_EQ(c.r, row);
  EXPECT_EQ(c.g, column);
  EXPECT_EQ(c.b, index);
}

void expectNaN(const Rgb& c) {
  EXPECT_TRUE(std::isnan(c.r));
  EXPECT_TRUE(std::isnan(c.g));
  EXPECT_TRUE(std::isnan(c.b));
}

TEST(Rgb, DefaultIsBlack) {
  // A const object without an initialiser compiles only because Rgb supplies its own defaults.
  const Rgb c;
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.g, 0.0f);
  EXPECT_EQ(c.b, 0.0f);
}

// A position is u * (width - 1), v * (height - 1). For 4x3, (0.5, 0.5) gives column 1.5 and row 1,
// so the index channel reads 1 * 4 + 1.5 = 5.5. At u = 1 there is no column further right, and the
// result must be the last column itself.
TEST(SampleBilinear, CornersAndMidpoints) {
  std::vector<float> px = indexMap(4, 3);
  LatLongImage img(px.data(), 4, 3);
  expectPixel(img.sampleBilinear(0.0f, 0.0f), 0, 0, 0);
  expectPixel(img.sampleBilinear(1.0f, 1.0f), 2, 3, 11);
  expectPixel(img.sampleBilinear(1.0f, 0.0f), 0, 3, 3);
  expectPixel(img.sampleBilinear(0.0f, 1.0f), 2, 0, 8);
  expectPixel(img.sampleBilinear(0.5f, 0.0f), 0, 1.5f, 1.5f);  // xf = 1.5: halfway between columns 1 and 2
  expectPixel(img.sampleBilinear(0.0f, 0.5f), 1, 0, 4);        // yf = 1.0 exactly
  expectPixel(img.sampleBilinear(0.5f, 0.5f), 1, 1.5f, 5.5f);

  std::vector<float> px3 = indexMap(3, 2);
  LatLongImage img3(px3.data(), 3, 2);
  expectPixel(img3.sampleBilinear(0.5f, 0.0f), 0, 1, 1);  // xf = 1.0 exactly
  expectPixel(img3.sampleBilinear(0.5f, 0.5f), 0.5f, 1, 2.5f);
}

TEST(SampleBilinear, InterpolatesTopThenBottomThenDown) {
  // Values far apart in magnitude, so another order of the operations shows.
  std::vector<float> px = {0.1f, 1e8f, -3.0f, 0.7f, -1e-3f, 5.0f, 1e-3f, 7.5f, 2.0f, 3.0f, 1e8f, -0.25f};
  // With two rows and two columns, width - 1 and height - 1 are 1, so u and v are themselves the
  // blend fractions.
  LatLongImage img(px.data(), 2, 2);
  const float u = 0.3f;
  const float v = 0.6f;
  const Rgb c = img.sampleBilinear(u, v);
  const float got[3] = {c.r, c.g, c.b};
  // Floats 0, 3, 6 and 9 plus k are the top left, top right, bottom left and bottom right pixels.
  // The comparison is exact, so even a rearrangement that is equal in algebra can fail by its
  // rounding.
  for (int k = 0; k < 3; ++k) {
    const float top = (px[3 + k] - px[k]) * u + px[k];
    const float bottom = (px[9 + k] - px[6 + k]) * u + px[6 + k];
    EXPECT_EQ(got[k], (bottom - top) * v + top) << "channel " << k;
  }
}

// With one column, u is multiplied by 0 and every u must give column 0; one row does the same for
// v. No second neighbour exists in that direction to blend with.
TEST(SampleBilinear, SingleColumnAndSingleRowMaps) {
  std::vector<float> column = indexMap(1, 4);
  LatLongImage tall(column.data(), 1, 4);
  for (float u : {0.0f, 0.3f, 0.5f, 1.0f}) expectPixel(tall.sampleBilinear(u, 1.0f), 3, 0, 3);
  std::vector<float> row = indexMap(4, 1);
  LatLongImage wide(row.data(), 4, 1);
  for (float v : {0.0f, 0.3f, 0.5f, 1.0f}) expectPixel(wide.sampleBilinear(1.0f, v), 0, 3, 3);
  std::vector<float> one = {0.25f, -2.0f, 8.0f};
  LatLongImage single(one.data(), 1, 1);
  const Rgb c = single.sampleBilinear(0.7f, 0.2f);
  EXPECT_EQ(c.r, 0.25f);
  EXPECT_EQ(c.g, -2.0f);
  EXPECT_EQ(c.b, 8.0f);
}

// A NaN cannot choose a pixel, yet it has to reach all three channels instead of quietly becoming
// some valid position.
TEST(SampleBilinear, NaNCoordinateGivesNaN) {
  std::vector<float> px = indexMap(4, 3);
  LatLongImage img(px.data(), 4, 3);
  expectNaN(img.sampleBilinear(kNaN, 0.5f));
  expectNaN(img.sampleBilinear(0.5f, kNaN));
}

TEST(SampleAngles, ClampsInsteadOfWrapping) {
  std::vector<float> px = indexMap(5, 3);
  LatLongImage img(px.data(), 5, 3);
  struct Case {
    float theta, phi, row, column;
  };
  const Case cases[] = {
      {0.0f, -kPi, 0, 0},   // u = 0
      {0.0f, kPi, 0, 4},    // u = 1
      {0.0f, 4.0f, 0, 4},   // past pi: last column
      {0.0f, -4.0f, 0, 0},  // below -pi: first column
      {-1.0f, 0.0f, 0, 2},  // theta below 0: row 0
      {4.0f, 0.0f, 2, 2},   // theta past pi: last row
      {kPi, -kPi, 2, 0},   {kPi / 2.0f, 0.0f, 1, 2},
  };
  for (const Case& c : cases) {
    const Rgb s = img.sampleAngles(c.theta, c.phi);
    EXPECT_EQ(s.r, c.row) << "theta " << c.theta << " phi " << c.phi;
    EXPECT_EQ(s.g, c.column) << "theta " << c.theta << " phi " << c.phi;
  }
  expectNaN(img.sampleAngles(kNaN, 0.0f));
  expectNaN(img.sampleAngles(0.0f, kNaN));
}

TEST(SampleAngles, PixelAnglesDoNotLandOnTheirPixel) {
  // Angles divide by height, positions multiply by height - 1: pixel row 1 of 3
  // is sampled at row 2/3.
  const float threshold = 1e-6f;  // a few ulps of the float32 angle arithmetic
  std::vector<float> px = indexMap(5, 3);
  LatLongImage img(px.data(), 5, 3);
  const float theta = (1.0f / 3.0f) * kPi;
  // Column 2 of 5 gives u = 0.4, and 0.4 * 4 puts the sample at column 1.6, not 2.
  const float phi = (2.0f / 5.0f - 0.5f) * kTwoPi;
  const Rgb s = img.sampleAngles(theta, phi);
  EXPECT_NEAR(s.r, 2.0f / 3.0f, threshold);
  EXPECT_NEAR(s.g, 4.0f * 2.0f / 5.0f, threshold);
}

TEST(SampleDirection, PolesAxesAndTheSeam) {
  std::vector<float> px = indexMap(5, 3);
  LatLongImage img(px.data(), 5, 3);
  struct Case {
    float x, y, z, row, column;
  };
  const Case cases[] = {
      {0.0f, 1.0f, 0.0f, 0, 2},        // up: row 0 at u = 0.5
      {0.0f, -1.0f, 0.0f, 2, 2},       // down: last row
      {1.0f, 0.0f, 0.0f, 1, 2},        // +x: u = v = 0.5
      {0.0f, 0.0f, 1.0f, 1, 3},        // +z: u = 0.75
      {0.0f, 0.0f, -1.0f, 1, 1},       // -z: u = 0.25
      {-1.0f, 0.0f, 0.0f, 1, 4},       // atan2(+0, -1) = +pi: last column
      {-1.0f, 0.0f, -0.0f, 1, 0},      // atan2(-0, -1) = -pi: column 0
      {0.0f, 0.0f, 0.0f, 1, 2},        // acos(0) = pi/2, atan2(0, 0) = 0
      {0.0f, 1.0000001f, 0.0f, 0, 2},  // rounded past the pole: the pole, not NaN
      {0.0f, -1.0000001f, 0.0f, 2, 2},
      {0.0f, 3.0f, 0.0f, 0, 2},
      {0.0f, -std::numeric_limits<float>::infinity(), 0.0f, 2, 2},
  };
  for (const Case& c : cases) {
    const Rgb s = img.sampleDirection(c.x, c.y, c.z);
    EXPECT_EQ(s.r, c.row) << c.x << ", " << c.y << ", " << c.z;
    EXPECT_EQ(s.g, c.column) << c.x << ", " << c.y << ", " << c.z;
  }
  expectNaN(img.sampleDirection(kNaN, 0.0f, 0.0f));
  expectNaN(img.sampleDirection(0.0f, kNaN, 0.0f));
  expectNaN(img.sampleDirection(0.0f, 0.0f, kNaN));
}

TEST(SourceInterface, DispatchesThroughTheBase) {
  std::vector<float> px = indexMap(5, 3);
  LatLongImage img(px.data(), 5, 3);
  // Calls through the base reference must reach the image's own overrides. Angles of 4 and 4 clamp
  // to the last pixel, index 2 * 5 + 4 = 14.
  const SphereSource& source = img;
  EXPECT_FALSE(source.isAnalytic());
  expectPixel(source.sampleDirection(-1.0f, 0.0f, -0.0f), 1, 0, 5);
  expectPixel(source.sampleAngles(4.0f, 4.0f), 2, 4, 14);
}

TEST(DirectionTable, FourByTwo) {
  const float threshold = 1e-6f;  // float32 sin/cos of float32 angles
  Scratch<float> table;
  ASSERT_TRUE(buildDirectionTable(4, 2, table));
  ASSERT_EQ(table.size(), 4u * 2u * 3u);
  const float* t = table.data();
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(t[j * 3 + 0], 0.0f) << j;  // either sign of zero
    EXPECT_EQ(t[j * 3 + 1], 1.0f) << j;
    EXPECT_EQ(t[j * 3 + 2], 0.0f) << j;
  }
  const float row1[4][3] = {{-1, 0, 0}, {0, 0, -1}, {1, 0, 0}, {0, 0, 1}};
  for (int j = 0; j < 4; ++j) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(t[(4 + j) * 3 + k], row1[j][k], threshold) << j << "," << k;
  }
}

TEST(DirectionTable, EveryEntryIsItsPixelsDirection) {
  const float threshold = 1e-6f;
  const int w = 7;
  const int h = 5;
  Scratch<float> table;
  ASSERT_TRUE(buildDirectionTable(w, h, table));
  const float* t = table.data();
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      const double theta = M_PI * i / h;
      const double phi = 2 * M_PI * (static_cast<double>(j) / w - 0.5);
      const float* e = t + (i * w + j) * 3;
      EXPECT_NEAR(e[0], std::cos(phi) * std::sin(theta), threshold) << i << "," << j;
      EXPECT_NEAR(e[1], std::cos(theta), threshold) << i << "," << j;
      EXPECT_NEAR(e[2], std::sin(phi) * std::sin(theta), threshold) << i << "," << j;
    }
  }
}

TEST(DirectionTable, ImpossibleSizesGiveNoTable) {
  const int32_t sizes[][2] = {
      {-1, 5},
      {65536, 32768},  // count -2^31
      {46341, 46341},  // wraps negative
      {65536, 65537},  // wraps positive
  };
  for (const auto& size : sizes) {
    Scratch<float> table(3);  // a table from before is dropped
    EXPECT_FALSE(buildDirectionTable(size[0], size[1], table)) << size[0] << "x" << size[1];
    EXPECT_EQ(table.size(), 0u) << size[0] << "x" << size[1];
    EXPECT_EQ(table.data(), nullptr) << size[0] << "x" << size[1];
  }
  // No pixels: an empty table, not a failure.
  Scratch<float> empty;
  EXPECT_TRUE(buildDirectionTable(0, 5, empty));
  EXPECT_EQ(empty.size(), 0u);
}

}  // namespace
}  // namespace orbisene
