#include "evaluate.h"

#include <atomic>
#include <cmath>

#include "../core/pool.h"
#include "../core/scratch.h"
#include "../core/simd.h"
#include "lobe.h"

namespace orbisene {
namespace filter {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kDirectionsPerRow = 64;
constexpr int kLanes = 8;

// Columns of one row, in the unwrapped column numbers of a direction: column
// c stands for c mod width, and a coarse column c covers fine ones 2c, 2c+1.
struct Span {
  int32_t lo;
  int32_t hi;
  bool full;
  bool empty() const { return !full && hi < lo; }
};

Span noSpan() { return Span{0, -1, false}; }
Span fullSpan() { return Span{0, -1, true}; }

Span childrenOf(const Span& s) {
  if (s.full || s.empty()) return s;
  return Span{2 * s.lo, 2 * s.hi + 1, false};
}

// Every span of a direction is centred on its azimuth, so intersecting the
// unwrapped numbers is intersecting the sets.
Span intersect(const Span& a, const Span& b) {
  if (a.full) return b;
  if (b.full) return a;
  return Span{a.lo > b.lo ? a.lo : b.lo, a.hi < b.hi ? a.hi : b.hi, false};
}

struct Direction {
  double cosTheta, sinTheta, phi;
  float x, y, z;
};

// The columns of a row whose centroid direction lies within the angle of
// cosine cosLimit from n (-2: all of them).
Span capSpan(const Direction& n, const RowGeometry& row, double cosLimit, const PyramidLevel& level) {
  if (cosLimit < -1.5) return fullSpan();
  const double cc = n.cosTheta * row.cosTheta;
  const double ss = n.sinTheta * row.sinTheta;
  const Span none = noSpan();
  if (ss < 1e-12) return cc > cosLimit ? fullSpan() : none;
  const double t = (cosLimit - cc) / ss;
  if (t <= -1.0) return fullSpan();
  if (t >= 1.0) return none;
  const double reach = std::acos(t);
  Span s = noSpan();
  s.lo = static_cast<int32_t>(std::ceil((n.phi - reach + kPi) / level.columnStep - 0.5));
  s.hi = static_cast<int32_t>(std::floor((n.phi + reach + kPi) / level.columnStep - 0.5));
  if (!s.empty() && static_cast<int64_t>(s.hi) - s.lo + 1 >= level.width) return fullSpan();
  return s;
}

struct Sums {
  double num[3] = {0.0, 0.0, 0.0};
  double den = 0.0;
  int64_t pairs = 0;
};

// Full-resolution texels x0 .. x1-1 of row y, each at its centre. 1 - mu is
// taken as |n - l|^2 / 2, which keeps its digits when l is close to n.
ORBISENE_INLINE void pointRow(const PyramidLevel& level, int32_t y, int32_t x0, int32_t x1, const Direction& n,
                              const Lobe& lobe, Sums& sums) {
  const RowGeometry& row = level.rows[y];
  const int64_t base = static_cast<int64_t>(y) * level.width;
  const float* r = level.plane(0) + base;
  const float* g = level.plane(1) + base;
  const float* b = level.plane(2) + base;
  const float st = static_cast<float>(row.sinTheta), ct = static_cast<float>(row.cosTheta);
  const float dy = n.y - ct;
  const float dy2 = dy * dy;
  const float a2 = lobe.alpha2, twoK = 2.0f * lobe.k;
  float ar[kLanes] = {}, ag[kLanes] = {}, ab[kLanes] = {}, aw[kLanes] = {};
  auto one = [&](int32_t x, int lane) {
    const float dx = n.x - st * level.cosPhi[x];
    const float dz = n.z - st * level.sinPhi[x];
    const float d2 = dx * dx + dy2 + dz * dz;
    const float mu = 1.0f - 0.5f * d2;
    const float q = a2 + 0.25f * d2 * twoK;
    const float inv = 1.0f / q;
    const float w = (mu > 0.0f ? mu : 0.0f) * inv * inv;
    ar[lane] += r[x] * w;
    ag[lane] += g[x] * w;
    ab[lane] += b[x] * w;
    aw[lane] += w;
  };
  int32_t x = x0;
  for (; x + kLanes <= x1; x += kLanes) {
    for (int lane = 0; lane < kLanes; ++lane) one(x + lane, lane);
  }
  for (int lane = 0; x < x1; ++x, ++lane) one(x, lane);
  double sr = 0.0, sg = 0.0, sb = 0.0, sw = 0.0;
  for (int lane = 0; lane < kLanes; ++lane) {
    sr += ar[lane];
    sg += ag[lane];
    sb += ab[lane];
    sw += aw[lane];
  }
  const double omega = row.omega;
  sums.num[0] += sr * omega;
  sums.num[1] += sg * omega;
  sums.num[2] += sb * omega;
  sums.den += sw * omega;
  sums.pairs += x1 - x0;
}

// Coarse texels x0 .. x1-1 of row y, each as its radiance at its centroid g
// plus the first-order term w'(n.g) n.M of its moment M.
ORBISENE_INLINE void momentRow(const PyramidLevel& level, int32_t y, int32_t x0, int32_t x1, const Direction& n,
                               const Lobe& lobe, Sums& sums) {
  const RowGeometry& row = level.rows[y];
  const int64_t base = static_cast<int64_t>(y) * level.width;
  const float* e[3] = {level.plane(0) + base, level.plane(1) + base, level.plane(2) + base};
  const float* m[9];
  for (int k = 0; k < 9; ++k) m[k] = level.plane(3 + k) + base;
  const float ca = n.x * row.centroidR, cb = n.z * row.centroidR, cc = n.y * row.centroidY;
  const float k = lobe.k, twoK = 2.0f * lobe.k;
  float ar[kLanes] = {}, ag[kLanes] = {}, ab[kLanes] = {}, aw[kLanes] = {};
  auto one = [&](int32_t x, int lane) {
    const float mu = ca * level.cosPhi[x] + cb * level.sinPhi[x] + cc;
    const float q = 1.0f - (1.0f + mu) * k;
    const float inv = 1.0f / q;
    const float front = mu > 0.0f ? 1.0f : 0.0f;
    const float w = front * mu * inv * inv;
    const float slope = front * (q + twoK * mu) * inv * inv * inv;
    const float mr = n.x * m[0][x] + n.y * m[1][x] + n.z * m[2][x];
    const float mg = n.x * m[3][x] + n.y * m[4][x] + n.z * m[5][x];
    const float mb = n.x * m[6][x] + n.y * m[7][x] + n.z * m[8][x];
    ar[lane] += e[0][x] * w + slope * mr;
    ag[lane] += e[1][x] * w + slope * mg;
    ab[lane] += e[2][x] * w + slope * mb;
    aw[lane] += w;
  };
  int32_t x = x0;
  for (; x + kLanes <= x1; x += kLanes) {
    for (int lane = 0; lane < kLanes; ++lane) one(x + lane, lane);
  }
  for (int lane = 0; x < x1; ++x, ++lane) one(x, lane);
  double sr = 0.0, sg = 0.0, sb = 0.0, sw = 0.0;
  for (int lane = 0; lane < kLanes; ++lane) {
    sr += ar[lane];
    sg += ag[lane];
    sb += ab[lane];
    sw += aw[lane];
  }
  sums.num[0] += sr;
  sums.num[1] += sg;
  sums.num[2] += sb;
  sums.den += sw * static_cast<double>(row.omega);
  sums.pairs += x1 - x0;
}

template <bool Point>
ORBISENE_INLINE void spanRows(const PyramidLevel& level, int32_t y, const Span& s, const Direction& n, const Lobe& lobe,
                              Sums& sums) {
  if (s.empty()) return;
  const int32_t w = level.width;
  int32_t first = 0, length = w;
  if (!s.full) {
    first = ((s.lo % w) + w) % w;
    length = s.hi - s.lo + 1;
  }
  const int32_t end = first + length;
  const int32_t cut = end < w ? end : w;
  if (Point) {
    pointRow(level, y, first, cut, n, lobe, sums);
    if (end > w) pointRow(level, y, 0, end - w, n, lobe, sums);
  } else {
    momentRow(level, y, first, cut, n, lobe, sums);
    if (end > w) momentRow(level, y, 0, end - w, n, lobe, sums);
  }
}

// One direction: from the coarsest level down, each row keeps the columns
// still to be opened; the rest of its columns in front of the horizon are
// summed whole. open[2] hold a span per row of the largest level.
ORBISENE_INLINE void evaluateOne(const Pyramid& pyramid, const Lobe& lobe, const LobeTables& tables, const Direction& n,
                                 Span* openA, Span* openB, Sums& sums) {
  Span* parent = openA;
  Span* current = openB;
  const int32_t top = pyramid.levelCount() - 1;
  for (int32_t p = top; p >= 0; --p) {
    const PyramidLevel& level = pyramid.level(p);
    const double* behind = tables.behindCos(p);
    const double* far = p > 0 ? tables.farCos(p) : nullptr;
    bool any = false;
    for (int32_t y = 0; y < level.height; ++y) {
      const Span inherited = p == top ? fullSpan() : childrenOf(parent[y >> 1]);
      current[y] = noSpan();
      if (inherited.empty()) continue;
      const RowGeometry& row = level.rows[y];
      const Span front = intersect(inherited, capSpan(n, row, behind[y], level));
      if (front.empty()) continue;
      if (p == 0) {
        spanRows<true>(level, y, front, n, lobe, sums);
        continue;
      }
      const Span near = capSpan(n, row, far[y], level);
      current[y] = intersect(front, near);
      if (!current[y].empty()) any = true;
      // front less near: the columns on either side of the near ones.
      if (near.empty()) {
        spanRows<false>(level, y, front, n, lobe, sums);
      } else if (!near.full) {
        Span left = front, right = front;
        if (front.full) {
          left.full = false;
          left.lo = near.hi + 1;
          left.hi = near.lo + level.width - 1;
          right = noSpan();
        } else {
          left.hi = front.hi < near.lo - 1 ? front.hi : near.lo - 1;
          right.lo = front.lo > near.hi + 1 ? front.lo : near.hi + 1;
        }
        spanRows<false>(level, y, left, n, lobe, sums);
        spanRows<false>(level, y, right, n, lobe, sums);
      }
    }
    if (!any && p > 0) break;
    Span* t = parent;
    parent = current;
    current = t;
  }
}

ORBISENE_INLINE void chunkBody(const Pyramid& pyramid, const Lobe& lobe, const LobeTables& tables, Weighting weighting,
                               const float* dirs, int64_t from, int64_t to, float* out, Span* openA, Span* openB,
                               int64_t& pairs) {
  for (int64_t i = from; i < to; ++i) {
    Direction n;
    n.x = dirs[i * 3];
    n.y = dirs[i * 3 + 1];
    n.z = dirs[i * 3 + 2];
    n.cosTheta = n.y;
    n.sinTheta = std::hypot(static_cast<double>(n.x), static_cast<double>(n.z));
    n.phi = std::atan2(static_cast<double>(n.z), static_cast<double>(n.x));
    Sums sums;
    evaluateOne(pyramid, lobe, tables, n, openA, openB, sums);
    pairs += sums.pairs;
    for (int c = 0; c < 3; ++c) {
      const double v = weighting == Weighting::kSpecular ? (sums.den > 0.0 ? sums.num[c] / sums.den : 0.0)
                                                         : sums.num[c] / kPi;
      out[i * 3 + c] = static_cast<float>(v > 0.0 ? v : 0.0);
    }
  }
}

#if ORBISENE_WIDE_LANES
ORBISENE_TARGET_AVX2 void runChunkWide(const Pyramid& pyramid, const Lobe& lobe, const LobeTables& tables,
                                       Weighting weighting, const float* dirs, int64_t from, int64_t to, float* out,
                                       Span* openA, Span* openB, int64_t& pairs) {
  chunkBody(pyramid, lobe, tables, weighting, dirs, from, to, out, openA, openB, pairs);
}
#endif

void runChunk(const Pyramid& pyramid, const Lobe& lobe, const LobeTables& tables, Weighting weighting, const float* dirs,
              int64_t from, int64_t to, float* out, Span* openA, Span* openB, int64_t& pairs) {
#if ORBISENE_WIDE_LANES
  if (cpuHasAvx2()) {
    runChunkWide(pyramid, lobe, tables, weighting, dirs, from, to, out, openA, openB, pairs);
    return;
  }
#endif
  chunkBody(pyramid, lobe, tables, weighting, dirs, from, to, out, openA, openB, pairs);
}

}  // namespace

bool filterDirections(const Pyramid& pyramid, Weighting weighting, float roughness, const float* dirs, int64_t count,
                      float* out, Progress& progress, int64_t* pairs) {
  if (pyramid.levelCount() < 1 || count < 0) return false;
  const Lobe lobe = makeLobe(weighting == Weighting::kIrradiance ? 1.0f : roughness);
  LobeTables tables;
  if (!tables.build(pyramid, lobe)) return false;
  const int64_t rows64 = (count + kDirectionsPerRow - 1) / kDirectionsPerRow;
  if (rows64 > INT32_MAX) return false;
  const int32_t rows = static_cast<int32_t>(rows64);
  const size_t spanCount = static_cast<size_t>(pyramid.level(0).height);
  std::atomic<bool> failed{false};
  std::atomic<bool> stopped{false};
  std::atomic<int64_t> pairTotal{0};
  runRows(
      rows, true, [&](int32_t row) { progress.row(row, rows); },
      [&](int32_t row) {
        if (stopped.load(std::memory_order_relaxed) || progress.stopRequested()) {
          stopped.store(true, std::memory_order_relaxed);
          return;
        }
        Scratch<Span> open(2 * spanCount);
        if (!open.ok()) {
          failed.store(true, std::memory_order_relaxed);
          return;
        }
        const int64_t from = static_cast<int64_t>(row) * kDirectionsPerRow;
        const int64_t to = from + kDirectionsPerRow < count ? from + kDirectionsPerRow : count;
        int64_t done = 0;
        runChunk(pyramid, lobe, tables, weighting, dirs, from, to, out, open.data(), open.data() + spanCount, done);
        pairTotal.fetch_add(done, std::memory_order_relaxed);
      });
  if (pairs != nullptr) *pairs = pairTotal.load();
  return !failed.load() && !stopped.load();
}

}  // namespace filter
}  // namespace orbisene
