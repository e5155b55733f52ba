// Cube faces against the straightforward evaluation, bit for bit (NaN payloads
// aside): every face at every admitted size, odd sizes, one thread and the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "cubemap.h"
#include "latlong.h"
#include "pool.h"
#include "reference/filters.h"
#include "reference/sphere.h"
#include "test_util.h"

namespace {

using namespace orbisene_test;

// The same seed gives the same map. The special values land on random floats and may hit one
// another, so six is the most a map can hold.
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

// Both buffers start at -1, so a texel that only one renderer writes shows up as a difference. The
// size argument is in bytes: 4 for each of the n floats.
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

// Only the 1 x 1 map goes without special values: six of them could leave none of its three floats
// finite.
TEST_P(FastCube, MapsOfOtherSizesAndSpecialValues) {
  const int sizes[][2] = {{30, 14}, {24, 12}, {17, 9}, {1, 7}, {7, 1}, {1, 1}, {2048, 1024}};
  uint32_t seed = 20;
  for (const auto& s : sizes) {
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
  // Offsets count floats. The last one, 5760, starts at map row 30, and the face's 768 floats run
  // 384 past the map's 6144, which is why the buffer gets a face's worth of extra room. That
  // resize comes before any pointer is taken, as it may move the data. Each renderer spoils its
  // own copy, and the whole buffer is compared, so stray writes count too.
  const int w = 64, h = 32, size = 16;
  for (size_t offset : {size_t{0}, size_t{3 * 100}, size_t{3 * 64 * 30}}) {
    std::vector<float> fast = hdrMap(w, h, 8);
    fast.resize(fast.size() + static_cast<size_t>(size) * size * 3, 0.5f);
    std::vector<float> ref = fast;
    orbisene::LatLongImage f(fast.data(), w, h);
    orbisene_ref::LatLongImage r(ref.data(), w, h);
    const int32_t bytes = size * size * 12;
    orbisene::QuietProgress quiet;
    orbisene::renderCubeFace(f, 1, size, fast.data() + offset, bytes, quiet);
    r.renderCubeFace(1, size, ref.data() + offset, bytes);
    EXPECT_TRUE(sameFloats(fast.data(), ref.data(), fast.size())) << "offset " << offset;
  }
}

// Runs each TEST_P above twice: 1 is a single thread, 0 the pool.
INSTANTIATE_TEST_SUITE_P(Threads, FastCube, ::testing::Values(1, 0), threadsParamName);

// The column mirror of faces 0, 2, 4 and 5 takes -atan2(z, x) for
// atan2(-z, x): check that identity on every argument pair it is used for.
TEST(FastCubeSymmetry, ArcTangentIsOddInItsFirstArgument) {
  for (int size = 8; size <= 1024; size *= 2) {
    const float h = static_cast<float>(size) * 0.5f;
    for (int i = 0; i < size; ++i) {
      // Column j mirrors to size - j, so column 0 has no partner. At size 8, j = 1 has z = -3 and
      // j = 7 has z = 3, while j = 4 is its own mirror with z = 0.
      for (int j = 1; j < size; ++j) {
        const float fi = static_cast<float>(i), fj = static_cast<float>(j);
        // Unnormalized directions of the four faces. Only z depends on j, so mirroring a column
        // just flips its sign.
        const float faces[4][3] = {
            {h, h - fi, fj - h}, {-h, h - fi, h - fj}, {fi - h, h, fj - h}, {h - fi, -h, fj - h}};
        for (const auto& v : faces) {
          const orbisene_ref::Vec3 d = orbisene_ref::normalize(v[0], v[1], v[2]);
          const orbisene_ref::Vec3 m = orbisene_ref::normalize(v[0], v[1], -v[2]);
          // Normalizing must keep the mirrored z an exact negation, or the arc tangents below
          // would get different arguments. Comparing bits also tells -0 from +0, which matters in
          // the middle column.
          ASSERT_EQ(bitsOf(m.z), bitsOf(-d.z));
          ASSERT_EQ(bitsOf(std::atan2(m.z, m.x)), bitsOf(-std::atan2(d.z, d.x)))
              << "size " << size << " i " << i << " j " << j;
        }
      }
    }
  }
}

}  // namespace
