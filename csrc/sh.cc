// Projection of a map onto the nine real spherical harmonics of bands 0 to 2.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filters.h"
#include "pool.h"
#include "print.h"
#include "rowblocks.h"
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

typedef double Lanes4 __attribute__((vector_size(32)));

// The angles of the straightforward projection, computed once: theta and
// sin/cos theta per row, sin/cos phi per column. shBasis would compute the
// same doubles from the same arguments for every pixel and coefficient.
struct ShAngles {
  std::vector<double> s, c;    // per row
  std::vector<double> cp, sp;  // per column
  ShAngles(int32_t width, int32_t height) {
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
  }
};

// The nine basis values of shBasis, each times s: the f of every coefficient.
struct ShWeights {
  double f[9];
};

inline ShWeights weights(double cp, double sp, double s, double c) {
  const double a = cp * s;
  const double b = sp * s;
  ShWeights w;
  w.f[0] = K0 * s;
  w.f[1] = (a * K1) * s;
  w.f[2] = (c * K1) * s;
  w.f[3] = (b * K1) * s;
  w.f[4] = ((a * K2) * b) * s;
  w.f[5] = ((b * K2) * c) * s;
  w.f[6] = (((c * 3.0) * c - 1.0) * K20) * s;
  w.f[7] = ((a * K2) * c) * s;
  w.f[8] = ((a * a - b * b) * K22) * s;
  return w;
}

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

// The 27 sums and the weight total, in lanes: every lane is one sum of the
// straightforward projection and receives its terms in row-major pixel order,
// so each keeps its order of additions. lo: coefficients 0-3, hi: 4-7 of
// each channel; last: coefficient 8 of r, g, b and the total.
struct ShSums {
  Lanes4 lo[3] = {};
  Lanes4 hi[3] = {};
  Lanes4 last = {};
};

// Part selects the lanes one call fills: -1 all of them, 0 to 2 the eight
// sums of one channel, 3 the last four. The parts are independent, so they
// can run on different threads and give the sums of one pass.
template <int Part>
void accumulate(const float* pixels, int32_t width, int32_t height, const ShAngles& t, ShSums& out) {
  ShSums acc;
  for (int32_t i = 0; i < height; ++i) {
    const double s = t.s[i];
    const double c = t.c[i];
    const float* row = pixels + static_cast<int64_t>(i) * width * 3;
    for (int32_t j = 0; j < width; ++j) {
      const ShWeights w = weights(t.cp[j], t.sp[j], s, c);
      const Lanes4 lo = {w.f[0], w.f[1], w.f[2], w.f[3]};
      const Lanes4 hi = {w.f[4], w.f[5], w.f[6], w.f[7]};
      const double px[3] = {static_cast<double>(row[j * 3 + 0]), static_cast<double>(row[j * 3 + 1]),
                            static_cast<double>(row[j * 3 + 2])};
      for (int ch = 0; ch < 3; ++ch) {
        if (Part != -1 && Part != ch) continue;
        acc.lo[ch] = acc.lo[ch] + px[ch] * lo;
        acc.hi[ch] = acc.hi[ch] + px[ch] * hi;
      }
      if (Part == -1 || Part == 3) {
        // 1.0 * s is s: the total takes the same terms as before.
        const Lanes4 v = {px[0], px[1], px[2], 1.0};
        const Lanes4 f = {w.f[8], w.f[8], w.f[8], s};
        acc.last = acc.last + v * f;
      }
    }
  }
  for (int ch = 0; ch < 3; ++ch) {
    if (Part != -1 && Part != ch) continue;
    out.lo[ch] = acc.lo[ch];
    out.hi[ch] = acc.hi[ch];
  }
  if (Part == -1 || Part == 3) out.last = acc.last;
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
    // Four independent sets of lanes, one thread each: the sums are
    // sequential by nature, so this is all the parallelism they allow.
    runRows(
        4, true, [](int32_t) {},
        [&](int32_t part) {
          switch (part) {
            case 0: accumulate<0>(pixels, w, h, angles, sums); break;
            case 1: accumulate<1>(pixels, w, h, angles, sums); break;
            case 2: accumulate<2>(pixels, w, h, angles, sums); break;
            default: accumulate<3>(pixels, w, h, angles, sums); break;
          }
        });
  } else {
    accumulate<-1>(pixels, w, h, angles, sums);
  }
  const double total = sums.last[3];
  float entry[27];
  for (int k = 0; k < 9; ++k) {
    for (int ch = 0; ch < 3; ++ch) {
      const double sum = k < 4 ? sums.lo[ch][k] : (k < 8 ? sums.hi[ch][k - 4] : sums.last[ch]);
      entry[k * 3 + ch] = coefficient(sum, total);
    }
  }
  std::memcpy(out, entry, sizeof entry);
  return true;
}

}  // namespace orbisene
