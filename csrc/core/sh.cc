// Projection of a map onto the nine real spherical harmonics; see sh.h.
#include "sh.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>

#include "pool.h"
#include "rowblocks.h"
#include "scratch.h"

namespace orbisene {

double shBasis(int32_t l, int32_t m, double theta, double phi, Progress& progress) {
  const double s = std::sin(theta);
  const double a = std::cos(phi) * s;
  const double b = std::sin(phi) * s;
  const double c = std::cos(theta);
  switch (l) {
    case 0:
      return K0;
    case 1:
      // m = -1 takes the cos phi term and m = 1 the sin phi term; the
      // irradiance matrices pair the coefficients the same way.
      switch (m) {
        case -1:
          return a * K1;
        case 0:
          return c * K1;
        case 1:
          return b * K1;
        default:
          progress.fail("error!\n");
          return 0.0;
      }
    case 2:
      switch (m) {
        case -2:
          return (a * K2) * b;
        case -1:
          return (b * K2) * c;
        case 0:
          return ((c * 3.0) * c - 1.0) * K20;
        case 1:
          return (a * K2) * c;
        case 2:
          return (a * a - b * b) * K22;
        default:
          progress.fail("lv 2 m error\n");
          return 0.0;
      }
    default:
      progress.fail("error1\n");
      return 0.0;
  }
}

Rgb projectSHCoefficient(const LatLongImage& map, int32_t l, int32_t m, Progress& progress) {
  const float* pixels = map.pixels;
  const int32_t width = map.width;
  const int32_t height = map.height;
  double sr = 0.0;
  double sg = 0.0;
  double sb = 0.0;
  double total = 0.0;
  // Without columns there is no weight: the sums stay 0 and the result 0 / 0.
  for (int32_t i = 0; i < height && width > 0; ++i) {
    const double theta = static_cast<double>((static_cast<float>(i) * kPi) / static_cast<float>(height));
    const double s = std::sin(theta);
    const float* row = pixels + static_cast<int64_t>(i) * width * 3;
    for (int32_t j = 0; j < width; ++j) {
      total = total + s;
      // The negated image azimuth: the basis sees direction d at (d.x, -d.z, d.y).
      const double phi = (static_cast<double>(j) / static_cast<double>(width) - 0.5) * -2.0 * kPiWide;
      const double f = shBasis(l, m, theta, phi, progress) * s;
      sr = sr + static_cast<double>(row[j * 3 + 0]) * f;
      sg = sg + static_cast<double>(row[j * 3 + 1]) * f;
      sb = sb + static_cast<double>(row[j * 3 + 2]) * f;
    }
  }
  return Rgb{static_cast<float>(((sr * 4.0) * kPiWide) / total), static_cast<float>(((sg * 4.0) * kPiWide) / total),
             static_cast<float>(((sb * 4.0) * kPiWide) / total)};
}

namespace {

// The angles of the straightforward projection, computed once: theta and
// sin/cos theta per row, sin/cos phi per column. shBasis would compute the
// same doubles from the same arguments for every pixel and coefficient.
struct ShAngles {
  Scratch<double> s, c;    // per row
  Scratch<double> cp, sp;  // per column, padded with zeros to whole lanes
  int32_t padded;
  ShAngles(int32_t width, int32_t height)
      : s(static_cast<size_t>(height)), c(static_cast<size_t>(height)), padded((width + 3) / 4 * 4) {
    cp.reset(static_cast<size_t>(padded));
    sp.reset(static_cast<size_t>(padded));
    if (!ok()) return;
    for (int32_t i = 0; i < height; ++i) {
      const double theta = static_cast<double>((static_cast<float>(i) * kPi) / static_cast<float>(height));
      s[i] = std::sin(theta);
      c[i] = std::cos(theta);
    }
    for (int32_t j = 0; j < width; ++j) {
      const double phi = (static_cast<double>(j) / static_cast<double>(width) - 0.5) * -2.0 * kPiWide;
      cp[j] = std::cos(phi);
      sp[j] = std::sin(phi);
    }
  }
  bool ok() const { return s.ok() && c.ok() && cp.ok() && sp.ok(); }
};

// f of coefficient k (shBasis times s) at one pixel, for the nine-pass order.
inline double weight(int k, double cp, double sp, double s, double c) {
  const double a = cp * s;
  const double b = sp * s;
  switch (k) {
    case 0:
      return K0 * s;
    case 1:
      return (a * K1) * s;
    case 2:
      return (c * K1) * s;
    case 3:
      return (b * K1) * s;
    case 4:
      return ((a * K2) * b) * s;
    case 5:
      return ((b * K2) * c) * s;
    case 6:
      return (((c * 3.0) * c - 1.0) * K20) * s;
    case 7:
      return ((a * K2) * c) * s;
    default:
      return ((a * a - b * b) * K22) * s;
  }
}

// The 27 sums and the weight total: every sum of the straightforward
// projection is one lane and receives its terms in row-major pixel order, so
// each keeps its order of additions.
struct ShSums {
  double low[3][4] = {};   // coefficients 0-3 of r, g and b
  double high[3][4] = {};  // coefficients 4-7
  double last[4] = {};     // coefficient 8 of r, g, b, then the weight total
};

// The AVX helpers below are only ever inlined into AVX2 functions, so the
// calling convention of a 32-byte vector never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

// Four doubles as one AVX vector or as two SSE2 vectors, with elementwise
// operations only.
struct Pair {
  Doubles2 lo, hi;
};
ORBISENE_INLINE Pair operator*(Pair x, Pair y) { return Pair{x.lo * y.lo, x.hi * y.hi}; }
ORBISENE_INLINE Pair operator+(Pair x, Pair y) { return Pair{x.lo + y.lo, x.hi + y.hi}; }
ORBISENE_INLINE Pair operator-(Pair x, Pair y) { return Pair{x.lo - y.lo, x.hi - y.hi}; }

template <typename Q>
ORBISENE_INLINE Q quad(double a, double b, double c, double d) {
  if constexpr (sizeof(Q) == sizeof(Doubles4) && !std::is_same<Q, Pair>::value) {
    return Q{a, b, c, d};
  } else {
    return Q{Doubles2{a, b}, Doubles2{c, d}};
  }
}

template <typename Q>
ORBISENE_INLINE Q loadQuad(const double* p) {
  Q q;
  std::memcpy(&q, p, sizeof q);
  return q;
}

template <typename Q>
ORBISENE_INLINE void storeQuad(double* p, Q q) {
  std::memcpy(p, &q, sizeof q);
}

// Per-column factors of the weights, four lanes a column. Every lane of a
// weight is one scalar formula of the straightforward basis; lanes that the
// formula does not need take a factor 1.0, which changes no bit.
struct ShColumns {
  Scratch<double> low, highP, highR;
  explicit ShColumns(const ShAngles& t) {
    const size_t n = t.cp.size();
    low.reset(4 * n);
    highP.reset(4 * n);
    highR.reset(4 * n);
    if (!ok()) return;
    for (size_t j = 0; j < n; ++j) {
      const double cp = t.cp[j], sp = t.sp[j];
      const double l[4] = {K0, cp, 1.0, sp}, p[4] = {cp, sp, 1.0, cp}, r[4] = {sp, 1.0, 1.0, 1.0};
      std::memcpy(&low[4 * j], l, sizeof l);
      std::memcpy(&highP[4 * j], p, sizeof p);
      std::memcpy(&highR[4 * j], r, sizeof r);
    }
  }
  bool ok() const { return low.ok() && highP.ok() && highR.ok(); }
};

// Part selects the sums one call makes: -1 all, 0 coefficients 0-3, 1
// coefficients 4-7, 2 coefficient 8 and the total; Channel one channel of
// parts 0 and 1, or -1 for all three. The parts share nothing, so they can
// run on different threads and give the sums of one pass.
//
// With a = cp s, b = sp s and G = ((3 c) c - 1) K20 of the row:
//   weights 0-3 = (([K0, cp, 1, sp] [1, s, c, s]) [1, K1, K1, K1]) s
//               = [K0 s, (a K1) s, (c K1) s, (b K1) s]
//   weights 4-7 = ((([cp, sp, 1, cp] [s, s, G, s]) [K2, K2, 1, K2]) ([sp, 1, 1, 1] [s, c, 1, c])) s
//               = [((a K2) b) s, ((b K2) c) s, G s, ((a K2) c) s]
// each lane in the order of operations of shBasis(...) * s.
template <typename Q, int Part, int Channel>
ORBISENE_INLINE void accumulateLanes(const float* pixels, int32_t width, int32_t first, int32_t end, const ShAngles& t,
                                     const ShColumns& cols, double* rowScratch, ShSums& out) {
  constexpr bool doLow = Part == -1 || Part == 0;
  constexpr bool doHigh = Part == -1 || Part == 1;
  constexpr bool doLast = Part == -1 || Part == 2;
  // The running sums come in and go out through `out`: a pass can be cut
  // into bands of rows without changing a bit.
  Q sumLow[3], sumHigh[3];
  for (int ch = 0; ch < 3; ++ch) {
    sumLow[ch] = loadQuad<Q>(out.low[ch]);
    sumHigh[ch] = loadQuad<Q>(out.high[ch]);
  }
  double last[4];
  std::memcpy(last, out.last, sizeof last);
  const Q kLow = quad<Q>(1.0, K1, K1, K1);
  const Q kHigh = quad<Q>(K2, K2, 1.0, K2);
  for (int32_t i = first; i < end; ++i) {
    const double s = t.s[i];
    const double c = t.c[i];
    const double g = (((c * 3.0) * c - 1.0) * K20);
    const Q sQ = quad<Q>(s, s, s, s);
    const Q rowLow = quad<Q>(1.0, s, c, s);
    const Q rowP = quad<Q>(s, s, g, s);
    const Q rowR = quad<Q>(s, c, 1.0, c);
    const float* row = pixels + static_cast<int64_t>(i) * width * 3;
    if (doLast) {
      // Weight 8 of the row's columns side by side in lanes first.
      for (int32_t j = 0; j < width; j += 4) {
        const Q a = loadQuad<Q>(&t.cp[j]) * sQ;
        const Q b = loadQuad<Q>(&t.sp[j]) * sQ;
        const Q k22 = quad<Q>(K22, K22, K22, K22);
        storeQuad(rowScratch + j, ((a * a - b * b) * k22) * sQ);
      }
    }
    for (int32_t j = 0; j < width; ++j) {
      const double px[3] = {static_cast<double>(row[j * 3 + 0]), static_cast<double>(row[j * 3 + 1]),
                            static_cast<double>(row[j * 3 + 2])};
      if (doLow) {
        const Q f = ((loadQuad<Q>(&cols.low[4 * j]) * rowLow) * kLow) * sQ;
        for (int ch = 0; ch < 3; ++ch) {
          if (Channel == -1 || Channel == ch) sumLow[ch] = sumLow[ch] + quad<Q>(px[ch], px[ch], px[ch], px[ch]) * f;
        }
      }
      if (doHigh) {
        const Q f =
            (((loadQuad<Q>(&cols.highP[4 * j]) * rowP) * kHigh) * (loadQuad<Q>(&cols.highR[4 * j]) * rowR)) * sQ;
        for (int ch = 0; ch < 3; ++ch) {
          if (Channel == -1 || Channel == ch) sumHigh[ch] = sumHigh[ch] + quad<Q>(px[ch], px[ch], px[ch], px[ch]) * f;
        }
      }
      if (doLast) {
        const double e = rowScratch[j];
        last[0] = last[0] + px[0] * e;
        last[1] = last[1] + px[1] * e;
        last[2] = last[2] + px[2] * e;
        last[3] = last[3] + s;
      }
    }
  }
  for (int ch = 0; ch < 3; ++ch) {
    if (Channel != -1 && Channel != ch) continue;
    if (doLow) storeQuad(out.low[ch], sumLow[ch]);
    if (doHigh) storeQuad(out.high[ch], sumHigh[ch]);
  }
  if (doLast) std::memcpy(out.last, last, sizeof last);
}

template <int Part, int Channel>
void accumulateNarrow(const float* pixels, int32_t width, int32_t first, int32_t end, const ShAngles& t,
                      const ShColumns& cols, double* rowScratch, ShSums& out) {
  accumulateLanes<Pair, Part, Channel>(pixels, width, first, end, t, cols, rowScratch, out);
}

#if ORBISENE_WIDE_LANES
template <int Part, int Channel>
ORBISENE_TARGET_AVX2 void accumulateWide(const float* pixels, int32_t width, int32_t first, int32_t end,
                                         const ShAngles& t, const ShColumns& cols, double* rowScratch, ShSums& out) {
  accumulateLanes<Doubles4, Part, Channel>(pixels, width, first, end, t, cols, rowScratch, out);
}
#endif

// rowScratch: t.padded doubles, used by parts -1 and 2 only. wide: the AVX2
// lanes, which only a processor that has them may be asked for.
template <int Part, int Channel = -1>
void accumulate(bool wide, const float* pixels, int32_t width, int32_t first, int32_t end, const ShAngles& t,
                const ShColumns& cols, double* rowScratch, ShSums& out) {
#if ORBISENE_WIDE_LANES
  if (wide) return accumulateWide<Part, Channel>(pixels, width, first, end, t, cols, rowScratch, out);
#else
  (void)wide;
#endif
  accumulateNarrow<Part, Channel>(pixels, width, first, end, t, cols, rowScratch, out);
}

inline float coefficient(double sum, double total) { return static_cast<float>(((sum * 4.0) * kPiWide) / total); }

}  // namespace

bool projectSH9(const LatLongImage& map, void* out, int32_t byteLength, Progress& progress, Lanes lanes) {
  if (byteLength < 108) {
    failf(progress, "error buffer too small! %d:%d\n", byteLength, 108);
    return false;
  }
  const float* pixels = map.pixels;
  const int32_t width = map.width;
  const int32_t height = map.height;
  const bool wide = wideLanes(lanes);
  // A map without pixels sums nothing, whatever its other size: no angle
  // tables then (a size of 2^31 - 1 with no rows would ask for billions).
  const bool empty = width <= 0 || height <= 0;
  const int32_t w = empty ? 0 : width;
  const int32_t h = empty ? 0 : height;
  const ShAngles angles(w, h);
  if (!angles.ok()) {
    // No memory for the angle tables: the straightforward passes need none
    // and give the same bits, also with the record inside the map.
    static constexpr int32_t kBands[9][2] = {{0, 0}, {1, -1}, {1, 0}, {1, 1}, {2, -2}, {2, -1}, {2, 0}, {2, 1}, {2, 2}};
    for (int k = 0; k < 9; ++k) {
      const Rgb c = projectSHCoefficient(map, kBands[k][0], kBands[k][1], progress);
      const float entry[3] = {c.r, c.g, c.b};
      std::memcpy(static_cast<char*>(out) + 12 * k, entry, sizeof entry);
    }
    return true;
  }
  const int64_t mapBytes = static_cast<int64_t>(w) * h * 12;
  // Coefficient after coefficient, each a full pass stored as soon as it is
  // known, with the scalar operations in the order of the straightforward
  // projection.
  auto ninePasses = [&] {
    for (int k = 0; k < 9; ++k) {
      double sr = 0.0, sg = 0.0, sb = 0.0, total = 0.0;
      for (int32_t i = 0; i < h; ++i) {
        const float* row = pixels + static_cast<int64_t>(i) * w * 3;
        for (int32_t j = 0; j < w; ++j) {
          total = total + angles.s[i];
          const double f = weight(k, angles.cp[j], angles.sp[j], angles.s[i], angles.c[i]);
          sr = sr + static_cast<double>(row[j * 3 + 0]) * f;
          sg = sg + static_cast<double>(row[j * 3 + 1]) * f;
          sb = sb + static_cast<double>(row[j * 3 + 2]) * f;
        }
      }
      const float entry[3] = {coefficient(sr, total), coefficient(sg, total), coefficient(sb, total)};
      std::memcpy(static_cast<char*>(out) + 12 * k, entry, sizeof entry);
    }
  };
  if (overlaps(out, 108, pixels, mapBytes)) {
    // The record shares memory with the map: later passes read what earlier
    // coefficients overwrote.
    ninePasses();
    return true;
  }
  const ShColumns columns(angles);
  Scratch<double> rowScratch(static_cast<size_t>(angles.padded));
  if (!columns.ok() || !rowScratch.ok()) {
    ninePasses();  // the same sums, without the lane tables
    return true;
  }
  ShSums sums;
  const int threads = poolThreads();
  // The seven sets below do about three times the work of the one pass that
  // shares the weights between them, and a set waits for its previous band:
  // they pay only with two threads a set.
  constexpr int kSets = 7;
  if (threads >= 2 * kSets && static_cast<int64_t>(w) * h >= kParallelMinItems) {
    // Seven independent sets of sums: every sum is a sequence in pixel order,
    // so splitting the sums is all the parallelism they allow. They walk the
    // map together, band after band, so that a band comes from memory once
    // for all seven: item (band, set) waits for (band - 1, set), which the
    // pool handed out earlier and is running or done (runRows hands rows out
    // in ascending order, and a row once taken is computed to its end).
    const int32_t bandRows = static_cast<int32_t>(std::max<int64_t>(1, 65536 / w));
    const int32_t bands = (h + bandRows - 1) / bandRows;
    ShSums partial[kSets];
    std::atomic<int32_t> bandsDone[kSets];
    for (auto& d : bandsDone) d.store(0);
    std::atomic<bool> stopped{false};
    runRows(bands * kSets, true, [&](int32_t item) {
      const int32_t band = item / kSets;
      const int set = item % kSets;
      while (bandsDone[set].load(std::memory_order_acquire) < band) std::this_thread::yield();
      if (stopped.load(std::memory_order_relaxed) || progress.stopRequested()) {
        // Skipped, but marked done: the set's next band must not wait for ever.
        stopped.store(true, std::memory_order_relaxed);
        bandsDone[set].store(band + 1, std::memory_order_release);
        return;
      }
      const int32_t first = band * bandRows;
      const int32_t end = std::min(h, first + bandRows);
      ShSums& st = partial[set];
      switch (set) {
        case 0:
          accumulate<0, 0>(wide, pixels, w, first, end, angles, columns, nullptr, st);
          break;
        case 1:
          accumulate<0, 1>(wide, pixels, w, first, end, angles, columns, nullptr, st);
          break;
        case 2:
          accumulate<0, 2>(wide, pixels, w, first, end, angles, columns, nullptr, st);
          break;
        case 3:
          accumulate<1, 0>(wide, pixels, w, first, end, angles, columns, nullptr, st);
          break;
        case 4:
          accumulate<1, 1>(wide, pixels, w, first, end, angles, columns, nullptr, st);
          break;
        case 5:
          accumulate<1, 2>(wide, pixels, w, first, end, angles, columns, nullptr, st);
          break;
        // Set 6 alone uses the row scratch, one band after the other.
        default:
          accumulate<2>(wide, pixels, w, first, end, angles, columns, rowScratch.data(), st);
          break;
      }
      bandsDone[set].store(band + 1, std::memory_order_release);
    });
    if (stopped.load()) return false;
    for (int ch = 0; ch < 3; ++ch) {
      std::memcpy(sums.low[ch], partial[ch].low[ch], sizeof sums.low[ch]);
      std::memcpy(sums.high[ch], partial[3 + ch].high[ch], sizeof sums.high[ch]);
    }
    std::memcpy(sums.last, partial[6].last, sizeof sums.last);
  } else {
    // Band after band, the same sums as one pass, with a stop between them.
    const int32_t bandRows = static_cast<int32_t>(std::max<int64_t>(1, (int64_t{1} << 18) / (w > 0 ? w : 1)));
    for (int32_t first = 0; first < h; first += bandRows) {
      if (progress.stopRequested()) return false;
      accumulate<-1>(wide, pixels, w, first, std::min(h, first + bandRows), angles, columns, rowScratch.data(), sums);
    }
  }
  const double total = sums.last[3];
  float entry[27];
  for (int k = 0; k < 9; ++k) {
    for (int ch = 0; ch < 3; ++ch) {
      const double sum = k < 4 ? sums.low[ch][k] : (k < 8 ? sums.high[ch][k - 4] : sums.last[ch]);
      entry[k * 3 + ch] = coefficient(sum, total);
    }
  }
  for (float e : entry) {
    // Which NaN a sum ends with depends on the order of the operands of its
    // additions: a map that gives one is summed again in the scalar order.
    if (std::isnan(e)) {
      ninePasses();
      return true;
    }
  }
  std::memcpy(out, entry, sizeof entry);
  return true;
}

}  // namespace orbisene
