// Projection of a map onto the nine real spherical harmonics of bands 0 to 2.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filters.h"
#include "pool.h"
#include "print.h"
#include "rowblocks.h"
#include "simd.h"
#include "sphere.h"

namespace orbisene {

double shBasis(int32_t l, int32_t m, double theta, double phi) {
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
        case -1: return a * K1;
        case 0: return c * K1;
        case 1: return b * K1;
        default: say("error!\n"); return 0.0;
      }
    case 2:
      switch (m) {
        case -2: return (a * K2) * b;
        case -1: return (b * K2) * c;
        case 0: return ((c * 3.0) * c - 1.0) * K20;
        case 1: return (a * K2) * c;
        case 2: return (a * a - b * b) * K22;
        default: say("lv 2 m error\n"); return 0.0;
      }
    default:
      say("error1\n");
      return 0.0;
  }
}

Rgb LatLongImage::projectSHCoefficient(int32_t l, int32_t m) const {
  double sr = 0.0;
  double sg = 0.0;
  double sb = 0.0;
  double total = 0.0;
  for (int32_t i = 0; i < height; ++i) {
    const double theta = static_cast<double>((static_cast<float>(i) * kPi) / static_cast<float>(height));
    const double s = std::sin(theta);
    const float* row = pixels + static_cast<int64_t>(i) * width * 3;
    for (int32_t j = 0; j < width; ++j) {
      total = total + s;
      // The negated image azimuth: the basis sees direction d at (d.x, -d.z, d.y).
      const double phi = (static_cast<double>(j) / static_cast<double>(width) - 0.5) * -2.0 * kPiWide;
      const double f = shBasis(l, m, theta, phi) * s;
      sr = sr + static_cast<double>(row[j * 3 + 0]) * f;
      sg = sg + static_cast<double>(row[j * 3 + 1]) * f;
      sb = sb + static_cast<double>(row[j * 3 + 2]) * f;
    }
  }
  return Rgb{static_cast<float>(((sr * 4.0) * kPiWide) / total),
             static_cast<float>(((sg * 4.0) * kPiWide) / total),
             static_cast<float>(((sb * 4.0) * kPiWide) / total)};
}

namespace {

// The angles of the straightforward projection, computed once: theta and
// sin/cos theta per row, sin/cos phi per column. shBasis would compute the
// same doubles from the same arguments for every pixel and coefficient.
struct ShAngles {
  std::vector<double> s, c;    // per row
  std::vector<double> cp, sp;  // per column, padded with zeros to whole lanes
  int32_t padded;
  ShAngles(int32_t width, int32_t height) : padded((width + 3) / 4 * 4) {
    for (int32_t i = 0; i < height; ++i) {
      const double theta = static_cast<double>((static_cast<float>(i) * kPi) / static_cast<float>(height));
      s.push_back(std::sin(theta));
      c.push_back(std::cos(theta));
    }
    for (int32_t j = 0; j < width; ++j) {
      const double phi = (static_cast<double>(j) / static_cast<double>(width) - 0.5) * -2.0 * kPiWide;
      cp.push_back(std::cos(phi));
      sp.push_back(std::sin(phi));
    }
    cp.resize(static_cast<size_t>(padded), 0.0);
    sp.resize(static_cast<size_t>(padded), 0.0);
  }
};

// f of coefficient k (shBasis times s) at one pixel, for the nine-pass order.
inline double weight(int k, double cp, double sp, double s, double c) {
  const double a = cp * s;
  const double b = sp * s;
  switch (k) {
    case 0: return K0 * s;
    case 1: return (a * K1) * s;
    case 2: return (c * K1) * s;
    case 3: return (b * K1) * s;
    case 4: return ((a * K2) * b) * s;
    case 5: return ((b * K2) * c) * s;
    case 6: return (((c * 3.0) * c - 1.0) * K20) * s;
    case 7: return ((a * K2) * c) * s;
    default: return ((a * a - b * b) * K22) * s;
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

// Part selects the sums one call makes: -1 all, 0 coefficients 0-3, 1
// coefficients 4-7, 2 coefficient 8 and the total. The parts share nothing,
// so they can run on different threads and give the sums of one pass.
//
// A pixel's four weights of a channel make one vector of sums; the weights
// are made for several columns at once, each lane the scalar formula.
template <typename V, int Part, int Channel>
ORBISENE_INLINE void accumulateLanes(const float* pixels, int32_t width, int32_t height, const ShAngles& t,
                                     ShSums& out) {
  constexpr int L = sizeof(V) / sizeof(double);
  constexpr bool doLow = Part == -1 || Part == 0;
  constexpr bool doHigh = Part == -1 || Part == 1;
  constexpr bool doLast = Part == -1 || Part == 2;
  V sumLow[3][4 / L] = {};
  V sumHigh[3][4 / L] = {};
  V sumLast[4 / L] = {};
  for (int32_t i = 0; i < height; ++i) {
    const double s = t.s[i];
    const double c = t.c[i];
    const double f0 = K0 * s;
    const double f2 = (c * K1) * s;
    const double f6 = (((c * 3.0) * c - 1.0) * K20) * s;
    const float* row = pixels + static_cast<int64_t>(i) * width * 3;
    // L columns at a time: their weights side by side in lanes, then their
    // terms one pixel after the other. Making the next weights fills the
    // wait for the previous additions.
    for (int32_t j0 = 0; j0 < width; j0 += L) {
      V cp, sp;
      std::memcpy(&cp, t.cp.data() + j0, sizeof cp);
      std::memcpy(&sp, t.sp.data() + j0, sizeof sp);
      const V a = cp * s;
      const V b = sp * s;
      V f1 = {}, f3 = {}, f4 = {}, f5 = {}, f7 = {}, f8 = {};
      if (doLow) {
        f1 = (a * K1) * s;
        f3 = (b * K1) * s;
      }
      if (doHigh) {
        const V aK2 = a * K2;
        f4 = (aK2 * b) * s;
        f5 = ((b * K2) * c) * s;
        f7 = (aK2 * c) * s;
      }
      if (doLast) f8 = ((a * a - b * b) * K22) * s;
      const int32_t count = width - j0 < L ? width - j0 : L;
      for (int l = 0; l < count; ++l) {
        const float* p = row + (j0 + l) * 3;
        const double px[3] = {static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])};
        const double wl[4] = {f0, f1[l], f2, f3[l]};
        const double wh[4] = {f4[l], f5[l], f6, f7[l]};
        for (int g = 0; g < 4 / L; ++g) {
          if (doLow) {
            V f;
            if constexpr (L == 4) {
              f = V{wl[0], wl[1], wl[2], wl[3]};
            } else {
              f = V{wl[2 * g], wl[2 * g + 1]};
            }
            for (int ch = 0; ch < 3; ++ch) {
              if (Channel == -1 || Channel == ch) sumLow[ch][g] = sumLow[ch][g] + px[ch] * f;
            }
          }
          if (doHigh) {
            V f;
            if constexpr (L == 4) {
              f = V{wh[0], wh[1], wh[2], wh[3]};
            } else {
              f = V{wh[2 * g], wh[2 * g + 1]};
            }
            for (int ch = 0; ch < 3; ++ch) {
              if (Channel == -1 || Channel == ch) sumHigh[ch][g] = sumHigh[ch][g] + px[ch] * f;
            }
          }
        }
        if (doLast) {
          // 1.0 * s is s: the total takes the same terms as before.
          const double e = f8[l];
          if constexpr (L == 4) {
            const V vv = {px[0], px[1], px[2], 1.0};
            const V ff = {e, e, e, s};
            sumLast[0] = sumLast[0] + vv * ff;
          } else {
            const V v0 = {px[0], px[1]}, v1 = {px[2], 1.0};
            const V e0 = {e, e}, e1 = {e, s};
            sumLast[0] = sumLast[0] + v0 * e0;
            sumLast[1] = sumLast[1] + v1 * e1;
          }
        }
      }
    }
  }
  for (int ch = 0; ch < 3; ++ch) {
    if (Channel != -1 && Channel != ch) continue;
    if (doLow) std::memcpy(out.low[ch], sumLow[ch], sizeof out.low[ch]);
    if (doHigh) std::memcpy(out.high[ch], sumHigh[ch], sizeof out.high[ch]);
  }
  if (doLast) std::memcpy(out.last, sumLast, sizeof out.last);
}

template <int Part, int Channel>
void accumulateNarrow(const float* pixels, int32_t width, int32_t height, const ShAngles& t, ShSums& out) {
  accumulateLanes<Doubles2, Part, Channel>(pixels, width, height, t, out);
}

#if ORBISENE_WIDE_LANES
template <int Part, int Channel>
ORBISENE_TARGET_AVX2 void accumulateWide(const float* pixels, int32_t width, int32_t height, const ShAngles& t,
                                         ShSums& out) {
  accumulateLanes<Doubles4, Part, Channel>(pixels, width, height, t, out);
}
#endif

template <int Part, int Channel = -1>
void accumulate(const float* pixels, int32_t width, int32_t height, const ShAngles& t, ShSums& out) {
#if ORBISENE_WIDE_LANES
  if (cpuHasAvx2()) return accumulateWide<Part, Channel>(pixels, width, height, t, out);
#endif
  accumulateNarrow<Part, Channel>(pixels, width, height, t, out);
}

inline float coefficient(double sum, double total) {
  return static_cast<float>(((sum * 4.0) * kPiWide) / total);
}

}  // namespace

bool LatLongImage::projectSH9(void* out, int32_t byteLength) const {
  if (byteLength < 108) {
    say("error buffer too small! %d:%d\n", byteLength, 108);
    return false;
  }
  const int32_t w = width > 0 ? width : 0;
  const int32_t h = height > 0 ? height : 0;
  const ShAngles angles(w, h);
  const int64_t mapBytes = static_cast<int64_t>(w) * h * 12;
  if (overlaps(out, 108, pixels, mapBytes)) {
    // The record shares memory with the map: each coefficient is stored as
    // soon as it is known and later passes read what it overwrote, as in the
    // nine-pass order.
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
    return true;
  }
  ShSums sums;
  const int threads = poolThreads();
  if (threads > 1 && static_cast<int64_t>(w) * h >= kParallelMinItems) {
    // Seven independent sets of sums, one thread each: every sum is a
    // sequence in pixel order, so splitting the sums is all the parallelism
    // they allow. Each set recomputes the weights it needs.
    runRows(
        7, true, [](int32_t) {},
        [&](int32_t part) {
          switch (part) {
            case 0: accumulate<0, 0>(pixels, w, h, angles, sums); break;
            case 1: accumulate<0, 1>(pixels, w, h, angles, sums); break;
            case 2: accumulate<0, 2>(pixels, w, h, angles, sums); break;
            case 3: accumulate<1, 0>(pixels, w, h, angles, sums); break;
            case 4: accumulate<1, 1>(pixels, w, h, angles, sums); break;
            case 5: accumulate<1, 2>(pixels, w, h, angles, sums); break;
            default: accumulate<2>(pixels, w, h, angles, sums); break;
          }
        });
  } else {
    accumulate<-1>(pixels, w, h, angles, sums);
  }
  const double total = sums.last[3];
  float entry[27];
  for (int k = 0; k < 9; ++k) {
    for (int ch = 0; ch < 3; ++ch) {
      const double sum = k < 4 ? sums.low[ch][k] : (k < 8 ? sums.high[ch][k - 4] : sums.last[ch]);
      entry[k * 3 + ch] = coefficient(sum, total);
    }
  }
  std::memcpy(out, entry, sizeof entry);
  return true;
}

}  // namespace orbisene
