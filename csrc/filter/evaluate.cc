#include "evaluate.h"

// The lane helpers take and return vectors only inside always-inlined code;
// GCC's note on the vector-argument ABI does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "../core/pool.h"
#include "../core/scratch.h"
#include "../core/simd.h"
#include "angles.h"
#include "lobe.h"
#include "rows.h"

namespace orbisene {
namespace filter {

namespace {

// Directions are filtered in bundles of up to 16 neighbours: they share the
// texels the pyramid gives them (chosen for the cone around their mean that
// holds them all), and the lanes of the arithmetic run across the bundle.
constexpr int kBundle = 16;
constexpr int32_t kBundlesPerRow = 4;

// Columns of one row, in the unwrapped column numbers of a bundle: column c
// stands for c mod width, and a coarse column c covers fine ones 2c, 2c+1.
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

// Every span of a bundle is centred on its azimuth, so intersecting the
// unwrapped numbers is intersecting the sets.
Span intersect(const Span& a, const Span& b) {
  if (a.full) return b;
  if (b.full) return a;
  return Span{a.lo > b.lo ? a.lo : b.lo, a.hi < b.hi ? a.hi : b.hi, false};
}

struct Bundle {
  int count;
  float x[kBundle], y[kBundle], z[kBundle];
  // The cone holding every direction: its axis and half-angle.
  double cosTheta, sinTheta, phi, spread;
};

// The columns of a row whose centroid direction lies within `limit` of some
// direction of the bundle (within limit + spread of its axis).
Span capSpan(const Bundle& n, const RowGeometry& row, double limit, const PyramidLevel& level) {
  limit += n.spread;
  if (limit >= kPi) return fullSpan();
  const double cosLimit = std::cos(limit);
  const double cc = n.cosTheta * row.cosTheta;
  const double ss = n.sinTheta * row.sinTheta;
  if (ss < 1e-12) return cc > cosLimit ? fullSpan() : noSpan();
  const double t = (cosLimit - cc) / ss;
  if (t <= -1.0) return fullSpan();
  if (t >= 1.0) return noSpan();
  const double reach = std::acos(t);
  Span s = noSpan();
  s.lo = static_cast<int32_t>(std::ceil((n.phi - reach + kPi) / level.columnStep - 0.5));
  s.hi = static_cast<int32_t>(std::floor((n.phi + reach + kPi) / level.columnStep - 0.5));
  if (!s.empty() && static_cast<int64_t>(s.hi) - s.lo + 1 >= level.width) return fullSpan();
  return s;
}

struct Sums {
  double num[3][kBundle];
  double den[kBundle];
  int64_t pairs;
};

template <typename V>
ORBISENE_INLINE V splat(float v) {
  return V{} + v;
}

template <typename V>
ORBISENE_INLINE V load(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename V>
ORBISENE_INLINE V positive(V v) {
  const V zero = v - v;
  return v > zero ? v : zero;
}

// Running float sums of one row segment, one lane per direction; each
// direction's sum is a plain sum in column order whatever the lane width.
template <typename V, int N>
struct Accumulators {
  static constexpr int K = kBundle / N;
  V r[K], g[K], b[K], w[K];
  Accumulators() {
    for (int k = 0; k < K; ++k) r[k] = g[k] = b[k] = w[k] = splat<V>(0.0f);
  }
  // Radiance sums times numScale, weight sums times denScale, into sums.
  void addTo(Sums& sums, double numScale, double denScale, int count) const {
    float lr[kBundle], lg[kBundle], lb[kBundle], lw[kBundle];
    for (int k = 0; k < K; ++k) {
      std::memcpy(lr + k * N, &r[k], sizeof(V));
      std::memcpy(lg + k * N, &g[k], sizeof(V));
      std::memcpy(lb + k * N, &b[k], sizeof(V));
      std::memcpy(lw + k * N, &w[k], sizeof(V));
    }
    for (int j = 0; j < count; ++j) {
      sums.num[0][j] += lr[j] * numScale;
      sums.num[1][j] += lg[j] * numScale;
      sums.num[2][j] += lb[j] * numScale;
      sums.den[j] += lw[j] * denScale;
    }
  }
};

// The lobe's weight at a point l with d2 = |n - l|^2: 1 - mu = d2 / 2 keeps its
// digits when l is close to n (narrow lobes), and q = a^2 + (d2 / 4) 2k.
template <typename V>
ORBISENE_INLINE V pointWeight(V d2, const Lobe& lobe) {
  const V one = splat<V>(1.0f);
  const V mu = one - splat<V>(0.5f) * d2;
  const V q = splat<V>(lobe.alpha2) + splat<V>(0.25f) * d2 * splat<V>(2.0f * lobe.k);
  const V inv = one / q;
  return positive(mu) * inv * inv;
}

// Full-resolution texels x0 .. x1-1 of row y, each at its centre.
// 1 - mu is taken as |n - l|^2 / 2, which keeps its digits when l is close to
// n (narrow lobes).
template <typename V, int N>
ORBISENE_INLINE void pointRow(const PyramidLevel& level, int32_t y, int32_t x0, int32_t x1, const Bundle& n,
                              const Lobe& lobe, Sums& sums) {
  constexpr int K = kBundle / N;
  const RowGeometry& row = level.rows[y];
  const float* texels = level.texels[y];
  const float st = static_cast<float>(row.sinTheta), ct = static_cast<float>(row.cosTheta);
  V nx[K], nz[K], dy2[K];
  for (int k = 0; k < K; ++k) {
    nx[k] = load<V>(n.x + k * N);
    nz[k] = load<V>(n.z + k * N);
    const V dy = load<V>(n.y + k * N) - splat<V>(ct);
    dy2[k] = dy * dy;
  }
  Accumulators<V, N> acc;
  for (int32_t x = x0; x < x1; ++x) {
    const V lx = splat<V>(st * level.cosPhi[x]);
    const V lz = splat<V>(st * level.sinPhi[x]);
    const V r = splat<V>(texels[x * 3]), g = splat<V>(texels[x * 3 + 1]), b = splat<V>(texels[x * 3 + 2]);
    for (int k = 0; k < K; ++k) {
      const V dx = nx[k] - lx;
      const V dz = nz[k] - lz;
      const V w = pointWeight(dx * dx + dy2[k] + dz * dz, lobe);
      acc.r[k] += r * w;
      acc.g[k] += g * w;
      acc.b[k] += b * w;
      acc.w[k] += w;
    }
  }
  acc.addTo(sums, row.omega, row.omega, n.count);
  sums.pairs += static_cast<int64_t>(x1 - x0) * n.count;
}

// Coarse texels x0 .. x1-1 of row y, each as its radiance at its centroid g
// plus the first-order term w'(n.g) n.M of its moment M, and the second-order
// term w''(n.g) n.S n / 2 of the spread S of its full-resolution centres,
// taken as if its radiance were even across it: the weights' sum then keeps
// no bias of the curvature of w (a constant map stays exact).
template <typename V, int N>
ORBISENE_INLINE void momentRow(const PyramidLevel& level, int32_t y, int32_t x0, int32_t x1, const Bundle& n,
                               const Lobe& lobe, Sums& sums) {
  constexpr int K = kBundle / N;
  const RowGeometry& row = level.rows[y];
  const int64_t base = static_cast<int64_t>(y) * level.width;
  const float* e[3];
  const float* m[9];
  for (int c = 0; c < 3; ++c) e[c] = level.plane(c) + base;
  for (int c = 0; c < 9; ++c) m[c] = level.plane(3 + c) + base;
  V nx[K], ny[K], nz[K], ca[K], cb[K], cc[K], yy[K];
  const V half = splat<V>(0.5f);
  for (int k = 0; k < K; ++k) {
    nx[k] = load<V>(n.x + k * N);
    ny[k] = load<V>(n.y + k * N);
    nz[k] = load<V>(n.z + k * N);
    ca[k] = nx[k] * splat<V>(row.centroidR);
    cb[k] = nz[k] * splat<V>(row.centroidR);
    cc[k] = ny[k] * splat<V>(row.centroidY);
    yy[k] = splat<V>(row.spreadYY) * ny[k] * ny[k];
  }
  const V one = splat<V>(1.0f), zero = splat<V>(0.0f);
  const V kk = splat<V>(lobe.k), twoK = splat<V>(2.0f * lobe.k), four = splat<V>(4.0f), sixK = splat<V>(6.0f * lobe.k);
  const V srr = splat<V>(row.spreadRR), sry2 = splat<V>(2.0f * row.spreadRY), stt = splat<V>(row.spreadTT);
  Accumulators<V, N> acc;
  for (int32_t x = x0; x < x1; ++x) {
    const V cphi = splat<V>(level.cosPhi[x]), sphi = splat<V>(level.sinPhi[x]);
    const V er = splat<V>(e[0][x]), eg = splat<V>(e[1][x]), eb = splat<V>(e[2][x]);
    V mm[9];
    for (int c = 0; c < 9; ++c) mm[c] = splat<V>(m[c][x]);
    for (int k = 0; k < K; ++k) {
      const V mu = ca[k] * cphi + cb[k] * sphi + cc[k];
      const V q = one - (one + mu) * kk;
      const V inv = one / q;
      const V front = mu > zero ? one : zero;
      const V inv2 = inv * inv;
      const V w = front * mu * inv2;
      // w' = (q + 2 k mu) / q^3 and w'' = k (4 q + 6 k mu) / q^4 in front of
      // the horizon, 0 behind.
      const V slope = front * (q + twoK * mu) * inv2 * inv;
      const V curve = front * kk * (four * q + sixK * mu) * inv2 * inv2;
      const V ar = nx[k] * cphi + nz[k] * sphi;  // n along the texel's r
      const V at = nz[k] * cphi - nx[k] * sphi;  // and along its t
      const V spread = srr * ar * ar + sry2 * ar * ny[k] + yy[k] + stt * at * at;
      const V even = w + half * curve * spread;
      const V mr = nx[k] * mm[0] + ny[k] * mm[1] + nz[k] * mm[2];
      const V mg = nx[k] * mm[3] + ny[k] * mm[4] + nz[k] * mm[5];
      const V mb = nx[k] * mm[6] + ny[k] * mm[7] + nz[k] * mm[8];
      acc.r[k] += er * even + slope * mr;
      acc.g[k] += eg * even + slope * mg;
      acc.b[k] += eb * even + slope * mb;
      acc.w[k] += even;
    }
  }
  acc.addTo(sums, 1.0, row.omega, n.count);
  sums.pairs += static_cast<int64_t>(x1 - x0) * n.count;
}

// The bright texels, each at its centre as the full-resolution ones: their
// excess radiance only, the weights' sum being the pyramid's.
template <typename V, int N>
ORBISENE_INLINE void brightSums(const BrightPoints& p, const Bundle& n, const Lobe& lobe, Sums& sums) {
  if (p.count == 0) return;
  constexpr int K = kBundle / N;
  V nx[K], ny[K], nz[K];
  for (int k = 0; k < K; ++k) {
    nx[k] = load<V>(n.x + k * N);
    ny[k] = load<V>(n.y + k * N);
    nz[k] = load<V>(n.z + k * N);
  }
  Accumulators<V, N> acc;
  for (int64_t t = 0; t < p.count; ++t) {
    const V lx = splat<V>(p.x[t]), ly = splat<V>(p.y[t]), lz = splat<V>(p.z[t]);
    const V r = splat<V>(p.r[t]), g = splat<V>(p.g[t]), b = splat<V>(p.b[t]);
    for (int k = 0; k < K; ++k) {
      const V dx = nx[k] - lx, dy = ny[k] - ly, dz = nz[k] - lz;
      const V w = pointWeight(dx * dx + dy * dy + dz * dz, lobe);
      acc.r[k] += r * w;
      acc.g[k] += g * w;
      acc.b[k] += b * w;
    }
  }
  acc.addTo(sums, 1.0, 0.0, n.count);
  sums.pairs += p.count * n.count;
}

template <bool Point, typename V, int N>
ORBISENE_INLINE void spanRows(const PyramidLevel& level, int32_t y, const Span& s, const Bundle& n, const Lobe& lobe,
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
    pointRow<V, N>(level, y, first, cut, n, lobe, sums);
    if (end > w) pointRow<V, N>(level, y, 0, end - w, n, lobe, sums);
  } else {
    momentRow<V, N>(level, y, first, cut, n, lobe, sums);
    if (end > w) momentRow<V, N>(level, y, 0, end - w, n, lobe, sums);
  }
}

// One bundle: from the coarsest level down, each row keeps the columns still
// to be opened; the rest of its columns not wholly behind the horizon are
// summed whole. openA and openB hold a span per row of the largest level.
template <typename V, int N>
ORBISENE_INLINE void evaluateBundle(const Pyramid& pyramid, const Lobe& lobe, const LobeTables& tables, const Bundle& n,
                                    Span* openA, Span* openB, Sums& sums, Progress& progress) {
  Span* parent = openA;
  Span* current = openB;
  const int32_t top = pyramid.levelCount() - 1;
  int32_t rowLo = 0, rowHi = pyramid.level(top).height - 1;  // rows of `parent` with columns to open
  for (int32_t p = top; p >= 0; --p) {
    const PyramidLevel& level = pyramid.level(p);
    const double* behind = tables.behindAngle(p);
    const double* far = tables.farAngle(p);
    const int32_t yLo = p == top ? 0 : 2 * rowLo, yHi = p == top ? level.height - 1 : 2 * rowHi + 1;
    int32_t nextLo = level.height, nextHi = -1;
    for (int32_t y = yLo; y <= yHi; ++y) {
      // A wide lobe on a large map opens thousands of rows of one bundle: a
      // stop is asked for among them too (the bundle is then left unfinished,
      // its call's output discarded).
      if (((y - yLo) & 63) == 63 && progress.stopRequested()) return;
      const Span inherited = p == top ? fullSpan() : childrenOf(parent[y >> 1]);
      current[y] = noSpan();
      if (inherited.empty()) continue;
      const RowGeometry& row = level.rows[y];
      const Span front = intersect(inherited, capSpan(n, row, behind[y], level));
      if (front.empty()) continue;
      if (p == 0) {
        spanRows<true, V, N>(level, y, front, n, lobe, sums);
        continue;
      }
      const Span near = capSpan(n, row, far[y], level);
      current[y] = intersect(front, near);
      if (!current[y].empty()) {
        nextLo = y < nextLo ? y : nextLo;
        nextHi = y;
      }
      // front less near: the columns on either side of the near ones.
      if (near.empty()) {
        spanRows<false, V, N>(level, y, front, n, lobe, sums);
      } else if (!near.full) {
        Span left = front, right = front;
        if (front.full) {
          left = Span{near.hi + 1, near.lo + level.width - 1, false};
          right = noSpan();
        } else {
          left.hi = front.hi < near.lo - 1 ? front.hi : near.lo - 1;
          right.lo = front.lo > near.hi + 1 ? front.lo : near.hi + 1;
        }
        spanRows<false, V, N>(level, y, left, n, lobe, sums);
        spanRows<false, V, N>(level, y, right, n, lobe, sums);
      }
    }
    if (nextHi < 0) break;
    rowLo = nextLo;
    rowHi = nextHi;
    Span* t = parent;
    parent = current;
    current = t;
  }
}

void makeBundle(const float* dirs, int64_t from, int count, Bundle& b) {
  double mx = 0.0, my = 0.0, mz = 0.0;
  for (int j = 0; j < kBundle; ++j) {
    // Missing directions repeat the last one; their results are not kept.
    const int64_t i = from + (j < count ? j : count - 1);
    b.x[j] = dirs[i * 3];
    b.y[j] = dirs[i * 3 + 1];
    b.z[j] = dirs[i * 3 + 2];
    if (j < count) {
      mx += b.x[j];
      my += b.y[j];
      mz += b.z[j];
    }
  }
  b.count = count;
  double len = std::sqrt(mx * mx + my * my + mz * mz);
  if (!(len > 1e-9)) {
    mx = b.x[0];
    my = b.y[0];
    mz = b.z[0];
    len = std::sqrt(mx * mx + my * my + mz * mz);
  }
  mx /= len;
  my /= len;
  mz /= len;
  double spread = 0.0;
  for (int j = 0; j < count; ++j) {
    const double c = (mx * b.x[j] + my * b.y[j] + mz * b.z[j]) /
                     std::sqrt(static_cast<double>(b.x[j]) * b.x[j] + static_cast<double>(b.y[j]) * b.y[j] +
                               static_cast<double>(b.z[j]) * b.z[j]);
    const double a = std::acos(c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c));
    spread = a > spread ? a : spread;
  }
  b.cosTheta = my;
  b.sinTheta = std::hypot(mx, mz);
  b.phi = std::atan2(mz, mx);
  // A hair more for the float directions' rounding.
  b.spread = spread * (1.0 + 1e-6) + 1e-6;
}

template <typename V, int N>
ORBISENE_INLINE void chunkBody(const Pyramid& pyramid, const Lobe& lobe, const LobeTables& tables, Weighting weighting,
                               const float* dirs, int64_t from, int64_t to, float* out, Span* openA, Span* openB,
                               int64_t& pairs, Progress& progress) {
  for (int64_t i = from; i < to; i += kBundle) {
    const int count = static_cast<int>(to - i < kBundle ? to - i : kBundle);
    Bundle bundle;
    makeBundle(dirs, i, count, bundle);
    Sums sums;
    std::memset(&sums, 0, sizeof sums);
    if (progress.stopRequested()) return;
    evaluateBundle<V, N>(pyramid, lobe, tables, bundle, openA, openB, sums, progress);
    brightSums<V, N>(pyramid.bright(), bundle, lobe, sums);
    pairs += sums.pairs;
    for (int j = 0; j < count; ++j) {
      for (int c = 0; c < 3; ++c) {
        const double v = weighting == Weighting::kSpecular ? (sums.den[j] > 0.0 ? sums.num[c][j] / sums.den[j] : 0.0)
                                                           : sums.num[c][j] / kPi;
        out[(i + j) * 3 + c] = static_cast<float>(v > 0.0 ? v : 0.0);
      }
    }
  }
}

#if ORBISENE_WIDE_LANES
ORBISENE_TARGET_AVX2 void runChunkWide(const Pyramid& pyramid, const Lobe& lobe, const LobeTables& tables,
                                       Weighting weighting, const float* dirs, int64_t from, int64_t to, float* out,
                                       Span* openA, Span* openB, int64_t& pairs, Progress& progress) {
  chunkBody<Floats8, 8>(pyramid, lobe, tables, weighting, dirs, from, to, out, openA, openB, pairs, progress);
}
#endif

void runChunk(const Pyramid& pyramid, const Lobe& lobe, const LobeTables& tables, Weighting weighting,
              const float* dirs, int64_t from, int64_t to, float* out, Span* openA, Span* openB, int64_t& pairs,
              Progress& progress) {
#if ORBISENE_WIDE_LANES
  if (cpuHasAvx2()) {
    runChunkWide(pyramid, lobe, tables, weighting, dirs, from, to, out, openA, openB, pairs, progress);
    return;
  }
#endif
  chunkBody<Floats4, 4>(pyramid, lobe, tables, weighting, dirs, from, to, out, openA, openB, pairs, progress);
}

}  // namespace

bool filterDirections(const Pyramid& pyramid, Weighting weighting, float roughness, const float* dirs, int64_t count,
                      float* out, Progress& progress, int64_t* pairs) {
  DirectionList list;
  list.weighting = weighting;
  list.roughness = roughness;
  list.dirs = dirs;
  list.count = count;
  list.out = out;
  list.pairs = pairs;
  return filterDirectionsTogether(pyramid, &list, 1, progress);
}

namespace {

// A list's lobe, its tables and where its rows start among all of them.
struct ListWork {
  Lobe lobe;
  LobeTables tables;
  int64_t firstRow = 0;
  std::atomic<int64_t> pairs{0};
};

}  // namespace

bool filterDirectionsTogether(const Pyramid& pyramid, const DirectionList* lists, int32_t listCount, Progress& caller) {
  // A bundle may stop among its rows: the call then stopped, whatever the
  // rows say.
  StopWatch progress(caller);
  if (pyramid.levelCount() < 1 || listCount < 0) return false;
  const int64_t perRow = static_cast<int64_t>(kBundle) * kBundlesPerRow;
  std::unique_ptr<ListWork[]> work(new (std::nothrow) ListWork[static_cast<size_t>(listCount)]);
  std::unique_ptr<int32_t[]> order(new (std::nothrow) int32_t[static_cast<size_t>(listCount)]);
  if (!work || !order) return false;
  for (int32_t k = 0; k < listCount; ++k) {
    if (lists[k].count < 0) return false;
    order[k] = k;
  }
  const auto rowsOf = [&](int32_t k) { return (lists[k].count + perRow - 1) / perRow; };
  std::stable_sort(order.get(), order.get() + listCount, [&](int32_t a, int32_t b) { return rowsOf(a) < rowsOf(b); });
  int64_t rows64 = 0;
  for (int32_t n = 0; n < listCount; ++n) {
    const int32_t k = order[n];
    const DirectionList& l = lists[k];
    work[k].lobe = makeLobe(l.weighting == Weighting::kIrradiance ? 1.0f : l.roughness);
    if (!work[k].tables.build(pyramid, work[k].lobe)) return false;
    work[k].firstRow = rows64;
    rows64 += rowsOf(k);
  }
  if (rows64 > INT32_MAX) return false;
  const int32_t rows = static_cast<int32_t>(rows64);
  const size_t spanCount = static_cast<size_t>(pyramid.level(0).height);
  std::atomic<bool> failed{false};
  const bool finished = runStoppable(rows, progress, [&](int32_t row) {
    // The list of this row: the last whose rows start at or before it.
    int32_t lo = 0, hi = listCount - 1;
    while (lo < hi) {
      const int32_t mid = (lo + hi + 1) / 2;
      if (work[order[mid]].firstRow <= row) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    const int32_t k = order[lo];
    const DirectionList& l = lists[k];
    ListWork& w = work[k];
    Scratch<Span> open(2 * spanCount);
    if (!open.ok()) {
      failed.store(true, std::memory_order_relaxed);
      return;
    }
    const int64_t from = (row - w.firstRow) * perRow;
    const int64_t to = from + perRow < l.count ? from + perRow : l.count;
    int64_t done = 0;
    runChunk(pyramid, w.lobe, w.tables, l.weighting, l.dirs, from, to, l.out, open.data(), open.data() + spanCount,
             done, progress);
    w.pairs.fetch_add(done, std::memory_order_relaxed);
  });
  for (int32_t k = 0; k < listCount; ++k) {
    if (lists[k].pairs != nullptr) *lists[k].pairs = work[k].pairs.load();
  }
  return !failed.load() && finished && !progress.said();
}

}  // namespace filter
}  // namespace orbisene
