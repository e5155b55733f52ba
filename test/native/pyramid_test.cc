// The filter's pyramid against its first, one-thread build (reference/): the
// same bits in every level, on one thread and on the pool, for maps that take
// each path of the bright split and of the bands of levels; and a build that
// stops when asked.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../../csrc/filter/pyramid.h"
#include "exact/exact.h"
#include "filter_maps.h"
#include "pool.h"
#include "progress.h"
#include "reference/pyramid.h"
#include "stop_after.h"

namespace {

using orbisene::filter::Pyramid;
using orbisene_exact::Map;
using orbisene_test::StopAfter;

// Grain over a sky gradient, with `suns` texels of distinct brightness from
// 2000 up, far above it, and `ties` more that all share the brightness 1000.
Map grainMap(int32_t w, int32_t h, int32_t suns, int32_t ties) {
  Map m = orbisene_test::constantMap(w, h, 0.0f);
  uint32_t state = 2024u;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  };
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      float* p = &m.rgb[(static_cast<size_t>(y) * w + x) * 3];
      const float sky = 0.2f + 0.8f * static_cast<float>(y) / static_cast<float>(h);
      p[0] = sky * (0.9f + 0.2f * next());
      p[1] = sky * (0.9f + 0.2f * next());
      p[2] = sky * (1.1f + 0.2f * next());
    }
  }
  // Distinct texels for every sun: a stride prime to the texel count.
  const size_t texels = static_cast<size_t>(w) * h;
  size_t t = texels / 3;
  for (int32_t k = 0; k < suns + ties; ++k) {
    t = (t + 7919) % texels;
    const float v = k < suns ? 2000.0f + 0.25f * static_cast<float>(k) : 1000.0f;
    m.rgb[t * 3] = v;
    m.rgb[t * 3 + 1] = 0.9f * v;
    m.rgb[t * 3 + 2] = 0.8f * v;
  }
  return m;
}

bool sameBits(const void* a, const void* b, size_t bytes) { return bytes == 0 || std::memcmp(a, b, bytes) == 0; }

// Every number of every level and every bright point, bit for bit.
std::string differences(const Pyramid& ours, const orbisene_ref::Pyramid& ref) {
  if (ours.levelCount() != static_cast<int32_t>(ref.levels.size())) return "level count";
  for (int32_t p = 0; p < ours.levelCount(); ++p) {
    const auto& a = ours.level(p);
    const auto& b = ref.levels[p];
    const std::string at = "level " + std::to_string(p) + ": ";
    if (a.width != b.width || a.height != b.height) return at + "size";
    for (int32_t y = 0; y < a.height; ++y) {
      const auto& ra = a.rows[y];
      const auto& rb = b.rows[y];
      const double da[2] = {ra.cosTheta, ra.sinTheta}, db[2] = {rb.cosTheta, rb.sinTheta};
      const float fa[8] = {ra.omega,    ra.centroidY, ra.centroidR, ra.radius,
                           ra.spreadRR, ra.spreadYY,  ra.spreadRY,  ra.spreadTT};
      const float fb[8] = {rb.omega,    rb.centroidY, rb.centroidR, rb.radius,
                           rb.spreadRR, rb.spreadYY,  rb.spreadRY,  rb.spreadTT};
      if (!sameBits(da, db, sizeof da) || !sameBits(fa, fb, sizeof fa)) return at + "row " + std::to_string(y);
    }
    if (!sameBits(a.cosPhi.data(), b.cosPhi.data(), a.width * sizeof(float)) ||
        !sameBits(a.sinPhi.data(), b.sinPhi.data(), a.width * sizeof(float))) {
      return at + "columns";
    }
    const size_t n = static_cast<size_t>(a.width) * a.height;
    if (p == 0) {
      for (int32_t y = 0; y < a.height; ++y) {
        for (int32_t x = 0; x < a.width; ++x) {
          for (int c = 0; c < 3; ++c) {
            const float va = a.texels[y][x * 3 + c];
            const float vb = b.planes[c * n + static_cast<size_t>(y) * a.width + x];
            if (!sameBits(&va, &vb, sizeof va)) return at + "texel " + std::to_string(x) + "," + std::to_string(y);
          }
        }
      }
    } else if (a.planeCount != b.planeCount || !sameBits(a.planes.data(), b.planes.data(), n * b.planeCount * 4)) {
      return at + "planes";
    }
  }
  const auto& pb = ours.bright();
  if (pb.count != static_cast<int64_t>(ref.x.size())) return "bright count";
  const size_t bytes = ref.x.size() * sizeof(float);
  if (!sameBits(pb.x.data(), ref.x.data(), bytes) || !sameBits(pb.y.data(), ref.y.data(), bytes) ||
      !sameBits(pb.z.data(), ref.z.data(), bytes) || !sameBits(pb.r.data(), ref.r.data(), bytes) ||
      !sameBits(pb.g.data(), ref.g.data(), bytes) || !sameBits(pb.b.data(), ref.b.data(), bytes)) {
    return "bright points";
  }
  return "";
}

struct Case {
  const char* name;
  Map map;
  // Texels kept apart. A limit taken from a float luminance that rounds down
  // keeps every texel tied with it, so ties may pass the 4096.
  int64_t bright;
};

TEST(Pyramid, SameBitsAsTheFirstBuildOnAnyThreads) {
  const Case cases[] = {
      {"one sun", orbisene_test::sunMap(256, 128, 1.1, 0.7, 0.6), 1},
      {"constant, nothing bright", orbisene_test::constantMap(128, 64, 0.5f), 0},
      {"more suns than are kept", grainMap(1024, 512, 6000, 0), 4095},
      {"the kept limit falls on ties", grainMap(1024, 512, 3000, 3000), 6000},
      {"ties only", grainMap(1024, 512, 0, 5000), 5000},
      {"odd sizes stop early", grainMap(200, 100, 40, 0), 40},
      {"three bands of levels", grainMap(2048, 1024, 300, 0), 300},
      {"a few rows", grainMap(96, 48, 5, 0), 5},
      {"one row", grainMap(6, 1, 0, 0), 0},
  };
  for (const Case& c : cases) {
    orbisene_ref::Pyramid ref;
    ASSERT_TRUE(orbisene_ref::buildPyramid(c.map.rgb.data(), c.map.width, c.map.height, ref)) << c.name;
    EXPECT_EQ(c.bright, static_cast<int64_t>(ref.x.size())) << c.name;
    for (const int threads : {1, 3, 0}) {
      orbisene::setThreadLimit(threads);
      Pyramid ours;
      ASSERT_TRUE(ours.build(c.map.rgb.data(), c.map.width, c.map.height)) << c.name;
      EXPECT_EQ("", differences(ours, ref)) << c.name << " on " << threads << " threads";
    }
  }
  orbisene::setThreadLimit(0);
}

TEST(Pyramid, StopsWhenAskedAndAsksPerRow) {
  const Map map = grainMap(1024, 512, 5000, 0);
  StopAfter never(INT64_MAX);
  Pyramid whole;
  ASSERT_TRUE(whole.build(map.rgb.data(), map.width, map.height, never));
  // The split and the levels ask before every row they make: every map row
  // is asked about at least once.
  EXPECT_GE(never.asked(), map.height);
  for (const int64_t polls : {int64_t{0}, int64_t{1}, int64_t{100}, never.asked() / 2, never.asked() - 1}) {
    StopAfter stop(polls);
    Pyramid part;
    EXPECT_FALSE(part.build(map.rgb.data(), map.width, map.height, stop)) << polls;
  }
}

}  // namespace
