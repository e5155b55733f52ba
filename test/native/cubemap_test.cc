#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cubemap.h"
#include "latlong.h"
#include "reference/filters.h"
#include "sphere.h"
#include "test_util.h"

namespace orbisene {
namespace {

std::vector<float> randomMap(int width, int height, uint32_t seed) {
  return orbisene_test::uniformMap(width, height, seed, -1.0f, 5.0f);
}

TEST(RenderCubeFace, RefusalsWriteNothing) {
  std::vector<float> px = randomMap(6, 3, 1u);
  LatLongImage image(px.data(), 6, 3);
  struct Case {
    int32_t face, size, outBytes;
    std::string message;
  };
  // The size check comes before the face check.
  const Case cases[] = {
      {0, 8, 767, "[c++ err] buffer too small 767 need 768\n"},
      {9, 8, 767, "[c++ err] buffer too small 767 need 768\n"},
      {2, 1024, 0, "[c++ err] buffer too small 0 need 12582912\n"},
      {1, 16, -12, "[c++ err] buffer too small -12 need 3072\n"},
      {6, 8, 768, "not implement!\n"},
      {-1, 8, 768, "not implement!\n"},
      {INT32_MIN, 8, 768, "not implement!\n"},
  };
  for (const Case& c : cases) {
    std::vector<float> out(16 * 16 * 3, -7.0f);
    PrintedProgress printed;
    testing::internal::CaptureStdout();
    renderCubeFace(image, c.face, c.size, out.data(), c.outBytes, printed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.face << " " << c.size << " " << c.outBytes;
    for (float v : out) ASSERT_EQ(v, -7.0f) << c.face << " " << c.size << " " << c.outBytes;
  }

  // A longer buffer is fine; only the face is written.
  std::vector<float> out(8 * 8 * 3 + 6, -7.0f);
  PrintedProgress printed;
  testing::internal::CaptureStdout();
  renderCubeFace(image, 3, 8, out.data(), static_cast<int32_t>(out.size() * sizeof(float)), printed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (size_t k = 0; k < 8 * 8 * 3; ++k) ASSERT_NE(out[k], -7.0f) << k;
  for (size_t k = 8 * 8 * 3; k < out.size(); ++k) ASSERT_EQ(out[k], -7.0f) << k;
}

TEST(Normalize, UnitVectorOrZeroBelowTheGuard) {
  struct Case {
    float x, y, z, ex, ey, ez;
  };
  const Case cases[] = {
      {3.0f, 4.0f, 0.0f, 0.6f, 0.8f, 0.0f},
      {0.0f, -5.0f, 0.0f, 0.0f, -1.0f, 0.0f},
      {4.0f, 4.0f, -4.0f, 4.0f / std::sqrt(48.0f), 4.0f / std::sqrt(48.0f), -4.0f / std::sqrt(48.0f)},
      {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {1e-7f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      // 1e-6f widens to just under 1e-6: still below the guard.
      {1e-6f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {2e-6f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const Vec3 d = normalize(c.x, c.y, c.z);
    EXPECT_EQ(d.x, c.ex) << c.x << " " << c.y << " " << c.z;
    EXPECT_EQ(d.y, c.ey) << c.x << " " << c.y << " " << c.z;
    EXPECT_EQ(d.z, c.ez) << c.x << " " << c.y << " " << c.z;
  }
}

// The fast kernels must reproduce the straightforward evaluation bit for bit.
TEST(CubeFaceOracle, EveryFaceMatchesBitForBit) {
  QuietProgress quiet;
  const int maps[][2] = {{17, 9}, {1, 1}, {1, 6}, {5, 1}, {256, 128}};
  for (const auto& map : maps) {
    const int width = map[0], height = map[1];
    std::vector<float> px = randomMap(width, height, 31u * width + height);
    LatLongImage image(px.data(), width, height);
    orbisene_ref::LatLongImage reference(px.data(), width, height);
    for (int32_t size : {8, 16, 128}) {
      const int32_t bytes = size * size * 12;
      for (int32_t face = 0; face < 6; ++face) {
        std::vector<float> out(size * size * 3, -1.0f), refOut(size * size * 3, -2.0f);
        renderCubeFace(image, face, size, out.data(), bytes, quiet);
        reference.renderCubeFace(face, size, refOut.data(), bytes);
        EXPECT_EQ(std::memcmp(out.data(), refOut.data(), bytes), 0)
            << width << "x" << height << " face " << face << " size " << size;
      }
    }
  }
  // One full-size face.
  std::vector<float> px = randomMap(64, 32, 5u);
  LatLongImage image(px.data(), 64, 32);
  orbisene_ref::LatLongImage reference(px.data(), 64, 32);
  const int32_t bytes = 1024 * 1024 * 12;
  std::vector<float> out(1024 * 1024 * 3), refOut(1024 * 1024 * 3, 1.0f);
  renderCubeFace(image, 4, 1024, out.data(), bytes, quiet);
  reference.renderCubeFace(4, 1024, refOut.data(), bytes);
  EXPECT_EQ(std::memcmp(out.data(), refOut.data(), bytes), 0);
}

}  // namespace
}  // namespace orbisene
