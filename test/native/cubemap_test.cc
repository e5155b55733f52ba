// Cube faces: the refusals and their lines, the direction normalisation, and
// every face against the straightforward evaluation kept in
// test/native/reference, bit for bit (NaN payloads aside), at every admitted
// size, odd sizes, over the map, on one thread and with the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cubemap.h"
#include "latlong.h"
#include "pool.h"
#include "reference/filters.h"
#include "reference/sphere.h"
#include "sphere.h"
#include "test_util.h"

namespace orbisene {
namespace {

std::vector<float> randomMap(int width, int height, uint32_t seed) {
  return orbisene_test::uniformMap(width, height, seed, -1.0f, 5.0f);
}

// Gives each refused call a buffer filled with -7 and checks both the exact printed line and that
// the fill survives. The needed byte count is size * size * 12, so an edge of 8 needs 768 and one
// byte less is refused.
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
    // Holds a face of edge 16, the largest a case here could fill apart from 1024, which is
    // refused on its byte count of 0.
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
  // Passes 198 floats, 792 bytes, where the face takes 768; the six floats past it must keep their
  // fill.
  renderCubeFace(image, 3, 8, out.data(), static_cast<int32_t>(out.size() * sizeof(float)), printed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (size_t k = 0; k < 8 * 8 * 3; ++k) ASSERT_NE(out[k], -7.0f) << k;
  for (size_t k = 8 * 8 * 3; k < out.size(); ++k) ASSERT_EQ(out[k], -7.0f) << k;
}

// Expects a vector to be divided by its length, and one shorter than the guard to become zero
// rather than be scaled up. For (4, 4, -4) the length is sqrt(48).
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
    // EXPECT_EQ compares floats by value, so a zero of either sign passes here, unlike in the
    // bitwise comparisons further down.
    EXPECT_EQ(d.x, c.ex) << c.x << " " << c.y << " " << c.z;
    EXPECT_EQ(d.y, c.ey) << c.x << " " << c.y << " " << c.z;
    EXPECT_EQ(d.z, c.ez) << c.x << " " << c.y << " " << c.z;
  }
}

// The fast kernels must reproduce the straightforward evaluation bit for bit.
TEST(CubeFaceOracle, EveryFaceMatchesBitForBit) {
  QuietProgress quiet;
  // Single-row, single-column and single-pixel maps leave a lookup no distinct neighbour in one or
  // both directions.
  const int maps[][2] = {{17, 9}, {1, 1}, {1, 6}, {5, 1}, {256, 128}};
  for (const auto& map : maps) {
    const int width = map[0], height = map[1];
    std::vector<float> px = randomMap(width, height, 31u * width + height);
    LatLongImage image(px.data(), width, height);
    orbisene_ref::LatLongImage reference(px.data(), width, height);
    for (int32_t size : {8, 16, 128}) {
      const int32_t bytes = size * size * 12;
      for (int32_t face = 0; face < 6; ++face) {
        // The two buffers start with different fills, so a pixel that neither renderer writes
        // shows up as a mismatch.
        std::vector<float> out(size * size * 3, -1.0f), refOut(size * size * 3, -2.0f);
        renderCubeFace(image, face, size, out.data(), bytes, quiet);
        reference.renderCubeFace(face, size, refOut.data(), bytes);
        // Comparing bytes also tells -0 from +0, which a float comparison would let pass.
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
  // out starts at zero and refOut at one, again so that an unwritten pixel cannot match.
  std::vector<float> out(1024 * 1024 * 3), refOut(1024 * 1024 * 3, 1.0f);
  renderCubeFace(image, 4, 1024, out.data(), bytes, quiet);
  reference.renderCubeFace(4, 1024, refOut.data(), bytes);
  EXPECT_EQ(std::memcmp(out.data(), refOut.data(), bytes), 0);
}

}  // namespace
}  // namespace orbisene

namespace {

using namespace orbisene_test;

// Builds a map from the seed and, with specials set, overwrites randomly drawn floats with NaN and
// both infinities. Draws may hit the same float twice, so there are at most four NaNs, and the
// infinities go in last.
std::vector<float> hdrMap(int width, int height, uint32_t seed, bool specials = false) {
  std::mt19937 rng(seed);
  std::vector<float> px = brightSpotsMap(width, height, rng);
  if (specials) {
    for (int k = 0; k < 4; ++k) px[rng() % px.size()] = std::numeric_limits<float>::quiet_NaN();
    px[rng() % px.size()] = std::numeric_limits<float>::infinity();
    px[rng() % px.size()] = -std::numeric_limits<float>::infinity();
  }
  return px;
}

// Renders one face with both implementations from the same map into separate buffers and compares
// every float. The renderers take a length in bytes, hence n * 4; at edge 1024 that is 12582912,
// well within int32_t.
void expectFace(std::vector<float>& map, int w, int h, int face, int size) {
  const size_t n = static_cast<size_t>(size) * size * 3;
  std::vector<float> fast(n, -1.0f), ref(n, -1.0f);
  orbisene::LatLongImage f(map.data(), w, h);
  orbisene_ref::LatLongImage r(map.data(), w, h);
  orbisene::QuietProgress quiet;
  orbisene::renderCubeFace(f, face, size, fast.data(), static_cast<int32_t>(n * 4), quiet);
  r.renderCubeFace(face, size, ref.data(), static_cast<int32_t>(n * 4));
  EXPECT_TRUE(sameFloats(fast.data(), ref.data(), n))
      << "map " << w << "x" << h << " face " << face << " size " << size;
}

class FastCube : public ThreadLimitTest {};

TEST_P(FastCube, EveryFaceAtEveryAdmittedSize) {
  std::vector<float> map = hdrMap(64, 32, 11);
  for (int size = 8; size <= 1024; size *= 2) {
    for (int face = 0; face < 6; ++face) expectFace(map, 64, 32, face, size);
  }
}

TEST_P(FastCube, MapsOfOtherSizesAndSpecialValues) {
  const int sizes[][2] = {{30, 14}, {24, 12}, {17, 9}, {1, 7}, {7, 1}, {1, 1}, {2048, 1024}};
  uint32_t seed = 20;
  for (const auto& s : sizes) {
    // Only the 1x1 map goes without special values: it has three floats, which the six draws could
    // cover entirely. The 1x7 and 7x1 maps have 21 and do get them.
    std::vector<float> map = hdrMap(s[0], s[1], ++seed, s[0] * s[1] > 4);
    for (int face = 0; face < 6; ++face) {
      for (int size : {8, 64, 256}) expectFace(map, s[0], s[1], face, size);
    }
  }
}

// Other callers may ask for any edge length, odd ones included.
TEST_P(FastCube, OddAndSmallEdgeLengths) {
  std::vector<float> map = hdrMap(30, 14, 5);
  for (int size : {1, 2, 3, 5, 7, 9, 17, 33, 100, 129}) {
    for (int face = 0; face < 6; ++face) expectFace(map, 30, 14, face, size);
  }
}

// A face written over the map it reads depends on the pixel order.
TEST_P(FastCube, FaceOverlappingTheMapKeepsThePixelOrder) {
  const int w = 64, h = 32, size = 16;
  // Offsets count floats: the face starts at the map's first pixel, at pixel 100, or at row 30 of
  // 32. Its 256 pixels span four map rows, so the last one begins inside the map and runs past its
  // end.
  for (size_t offset : {size_t{0}, size_t{3 * 100}, size_t{3 * 64 * 30}}) {
    std::vector<float> fast = hdrMap(w, h, 8);
    // The extra room for one face keeps the last offset in bounds: 5760 + 768 = 6528 floats,
    // against 6144 in the map alone.
    fast.resize(fast.size() + static_cast<size_t>(size) * size * 3, 0.5f);
    // Each renderer needs its own copy, since it overwrites the map it is reading; the copy is
    // taken after the resize so both tails match as well.
    std::vector<float> ref = fast;
    orbisene::LatLongImage f(fast.data(), w, h);
    orbisene_ref::LatLongImage r(ref.data(), w, h);
    const int32_t bytes = size * size * 12;
    orbisene::QuietProgress quiet;
    orbisene::renderCubeFace(f, 1, size, fast.data() + offset, bytes, quiet);
    r.renderCubeFace(1, size, ref.data() + offset, bytes);
    // Compares the whole buffer, so a stray write to the map outside the face is caught too.
    EXPECT_TRUE(sameFloats(fast.data(), ref.data(), fast.size())) << "offset " << offset;
  }
}

// Runs each FastCube test twice, with a thread limit of 1 and with 0, which leaves the pool in
// use.
INSTANTIATE_TEST_SUITE_P(Threads, FastCube, ::testing::Values(1, 0), threadsParamName);

// The column mirror of faces 0, 2, 4 and 5 takes -atan2(z, x) for
// atan2(-z, x): check that identity on every argument pair it is used for.
TEST(FastCubeSymmetry, ArcTangentIsOddInItsFirstArgument) {
  for (int size = 8; size <= 1024; size *= 2) {
    const float h = static_cast<float>(size) * 0.5f;
    for (int i = 0; i < size; ++i) {
      // Column j mirrors to size - j, so column 0 has no partner within the face and is skipped.
      // At size 8, columns 1 and 7 give -3 and 3, while column 4 is its own mirror.
      for (int j = 1; j < size; ++j) {
        const float fi = static_cast<float>(i), fj = static_cast<float>(j);
        const float faces[4][3] = {
            {h, h - fi, fj - h}, {-h, h - fi, h - fj}, {fi - h, h, fj - h}, {h - fi, -h, fj - h}};
        for (const auto& v : faces) {
          const orbisene_ref::Vec3 d = orbisene_ref::normalize(v[0], v[1], v[2]);
          const orbisene_ref::Vec3 m = orbisene_ref::normalize(v[0], v[1], -v[2]);
          // The normalised z must flip exactly first, or the arc tangents below would not be taken
          // from opposite arguments. Comparing bits matters in the middle column, where z is zero
          // and only its sign changes.
          ASSERT_EQ(bitsOf(m.z), bitsOf(-d.z));
          ASSERT_EQ(bitsOf(std::atan2(m.z, m.x)), bitsOf(-std::atan2(d.z, d.x)))
              << "size " << size << " i " << i << " j " << j;
        }
      }
    }
  }
}

}  // namespace
