#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "filters.h"
#include "sphere.h"

namespace orbisene {
namespace {

// A map whose pixel (i, j) holds (i, j, i * width + j): every lookup names
// where it landed.
std::vector<float> indexMap(int width, int height) {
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

TEST(SampleBilinear, CornersAndMidpoints) {
  std::vector<float> px = indexMap(4, 3);
  LatLongImage img(px.data(), 4, 3);
  Rgb c = img.sampleBilinear(0.0f, 0.0f);
  EXPECT_EQ(c.r, 0.0f);
  EXPECT_EQ(c.g, 0.0f);
  c = img.sampleBilinear(1.0f, 1.0f);
  EXPECT_EQ(c.r, 2.0f);
  EXPECT_EQ(c.g, 3.0f);
  c = img.sampleBilinear(0.5f, 0.0f);  // xf = 1.5: halfway between columns 1 and 2
  EXPECT_EQ(c.g, 1.5f);

  std::vector<float> px3 = indexMap(3, 2);
  LatLongImage img3(px3.data(), 3, 2);
  c = img3.sampleBilinear(0.5f, 0.0f);  // xf = 1.0 exactly
  EXPECT_EQ(c.g, 1.0f);
  EXPECT_EQ(c.r, 0.0f);
}

}  // namespace
}  // namespace orbisene
