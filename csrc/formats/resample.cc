// Resampling; see resample.h.
#include "resample.h"

#include <cmath>

namespace orbisene {
namespace formats {
namespace {

// Math.max(0, v) and Math.min(hi, v) for the finite values met here (a -0
// becomes +0, as Math.max gives it).
inline double atLeastZero(double v) { return v > 0 ? v : 0.0; }
inline double atMost(double hi, double v) { return v < hi ? v : hi; }

// f indexes CubeView::faces; s runs along a face's columns and t down its rows.
struct FacePoint {
  int f;
  double s, t;
};

// The GL face, s and t in [-1, 1] of a map direction (faceOf in lib/api/filter.js).
FacePoint faceOf(double x, double y, double z) {
  // x is negated on the way from map to GL directions. The largest component picks the face and
  // divides the other two, ties going to x, then y. Direction (-2, 1, 0) has gx = 2, so face 0
  // with t = -0.5. The direction must not be zero.
  const double gx = -x, ax = std::fabs(gx), ay = std::fabs(y), az = std::fabs(z);
  if (ax >= ay && ax >= az) return gx > 0 ? FacePoint{0, -z / ax, -y / ax} : FacePoint{1, z / ax, -y / ax};
  if (ay >= az) return y > 0 ? FacePoint{2, gx / ay, z / ay} : FacePoint{3, gx / ay, -z / ay};
  return z > 0 ? FacePoint{4, gx / az, -y / az} : FacePoint{5, -gx / az, -y / az};
}

}  // namespace

void cubeToLatLongRow(const CubeView& cube, int32_t width, double st, double ct, const double* cosPhi,
                      const double* sinPhi, float* out) {
  const int32_t n = cube.n;
  const double last = n - 1;
  for (int32_t x = 0; x < width; ++x) {
    const FacePoint p = faceOf(st * cosPhi[x], ct, st * sinPhi[x]);
    // From [-1, 1] to texel units with centres at whole numbers: for n = 4, s = 0 gives 1.5,
    // midway between texels 1 and 2, while s = -1 gives -0.5 and is held at 0.
    const double fi = atMost(last, atLeastZero(((p.s + 1) * n) / 2 - 0.5));
    const double fj = atMost(last, atLeastZero(((p.t + 1) * n) / 2 - 0.5));
    const int32_t i0 = static_cast<int32_t>(std::floor(fi)), j0 = static_cast<int32_t>(std::floor(fj));
    // At the last texel both taps are the same one, so nothing is read past the face and no
    // neighbouring face is blended in.
    const int32_t i1 = i0 + 1 < n ? i0 + 1 : n - 1, j1 = j0 + 1 < n ? j0 + 1 : n - 1;
    const double ti = fi - i0, tj = fj - j0;
    const float* face = cube.faces[p.f];
    const float* p00 = face + (static_cast<int64_t>(j0) * n + i0) * 3;
    const float* p01 = face + (static_cast<int64_t>(j0) * n + i1) * 3;
    const float* p10 = face + (static_cast<int64_t>(j1) * n + i0) * 3;
    const float* p11 = face + (static_cast<int64_t>(j1) * n + i1) * 3;
    for (int c = 0; c < 3; ++c) {
      // Widened before subtracting, so the difference is not rounded to float; only the final
      // result is.
      const double top = p00[c] + (static_cast<double>(p01[c]) - p00[c]) * ti;
      const double bottom = p10[c] + (static_cast<double>(p11[c]) - p10[c]) * ti;
      out[x * 3 + c] = static_cast<float>(top + (bottom - top) * tj);
    }
  }
}

// Output centres are mapped to source centres: h = 4 and oh = 2 put row 0 at 0.5, so rows 0 and 1
// weigh half each. Just two rows and two columns are read however strong the reduction: from 8
// rows to 2, row 0 mixes rows 1 and 2 and skips 0 and 3.
BilinearTaps bilinearTaps(int32_t w, int32_t h, int32_t ow, int32_t oh, int32_t x, int32_t y) {
  BilinearTaps t;
  const double fy = atMost(h - 1, atLeastZero(((y + 0.5) * h) / oh - 0.5));
  t.y0 = static_cast<int32_t>(std::floor(fy));
  t.y1 = t.y0 + 1 < h ? t.y0 + 1 : h - 1;
  t.ty = fy - t.y0;
  const double fx = atMost(w - 1, atLeastZero(((x + 0.5) * w) / ow - 0.5));
  t.x0 = static_cast<int32_t>(std::floor(fx));
  t.x1 = t.x0 + 1 < w ? t.x0 + 1 : w - 1;
  t.tx = fx - t.x0;
  return t;
}

void bilinearMix(const BilinearTaps& t, const float* a, const float* b, const float* c, const float* d, float* out) {
  for (int k = 0; k < 3; ++k) {
    const double top = a[k] + (static_cast<double>(b[k]) - a[k]) * t.tx;
    const double bot = c[k] + (static_cast<double>(d[k]) - c[k]) * t.tx;
    out[k] = static_cast<float>(top + (bot - top) * t.ty);
  }
}

void bilinearTexel(const float* map, int32_t w, int32_t h, int32_t ow, int32_t oh, int32_t x, int32_t y, float* out) {
  const BilinearTaps t = bilinearTaps(w, h, ow, oh, x, y);
  // The index is widened to 64 bits before multiplying, so large maps do not overflow int32.
  const auto at = [&](int32_t yy, int32_t xx) { return map + (static_cast<int64_t>(yy) * w + xx) * 3; };
  bilinearMix(t, at(t.y0, t.x0), at(t.y0, t.x1), at(t.y1, t.x0), at(t.y1, t.x1), out);
}

namespace {

// Source texels [*first, *end) that output texel i of `out` covers out of
// `in`, and the share of the first and last (the rest count whole).
struct Span {
  int32_t first, end;
  double firstShare, lastShare;
};

// For in = 5 and out = 2, texel 0 covers [0, 2.5): texels 0 to 2, the last by 0.5. Texel 1 covers
// [2.5, 5): texels 2 to 4, the first by 0.5. Texel 2 is thus split between them with nothing lost
// or counted twice.
Span spanOf(int32_t i, int32_t in, int32_t out) {
  // Exact in integers: texel i covers [i * in / out, (i + 1) * in / out).
  const int64_t lo = static_cast<int64_t>(i) * in, hi = static_cast<int64_t>(i + 1) * in;
  Span s;
  s.first = static_cast<int32_t>(lo / out);
  // Rounded up, so a source texel covered only in part is still included.
  s.end = static_cast<int32_t>((hi + out - 1) / out);
  s.firstShare = 1.0 - static_cast<double>(lo - static_cast<int64_t>(s.first) * out) / out;
  s.lastShare = 1.0 - static_cast<double>(static_cast<int64_t>(s.end) * out - hi) / out;
  // With a single texel both ends cut the same one, and either share alone could be too large; the
  // covered width is the right weight.
  if (s.end - s.first == 1) s.firstShare = s.lastShare = static_cast<double>(hi - lo) / out;
  return s;
}

inline double shareOf(const Span& s, int32_t k) {
  return k == s.first ? s.firstShare : (k == s.end - 1 ? s.lastShare : 1.0);
}

}  // namespace

void areaRows(int32_t h, int32_t oh, int32_t y, int32_t* first, int32_t* end) {
  // The same spanOf as in areaRow, so the rows a caller fetches by this answer are those areaRow
  // reads.
  const Span sy = spanOf(y, h, oh);
  *first = sy.first;
  *end = sy.end;
}

void areaRow(const float* rows, int32_t first, int32_t w, int32_t h, int32_t ow, int32_t oh, int32_t y, float* out) {
  const Span sy = spanOf(y, h, oh);
  // The sum of all weights of one output texel, so dividing by it gives the mean: from 5 to 2
  // texels the shares 1, 1 and 0.5 add up to 2.5.
  const double area = (static_cast<double>(w) / ow) * (static_cast<double>(h) / oh);
  for (int32_t x = 0; x < ow; ++x) {
    const Span sx = spanOf(x, w, ow);
    double sum[3] = {0, 0, 0};
    for (int32_t yy = sy.first; yy < sy.end; ++yy) {
      const double wy = shareOf(sy, yy);
      // rows begins at source row `first`, which must not lie after sy.first, or the index turns
      // negative.
      const float* row = rows + static_cast<int64_t>(yy - first) * w * 3;
      for (int32_t xx = sx.first; xx < sx.end; ++xx) {
        const double weight = wy * shareOf(sx, xx);
        for (int c = 0; c < 3; ++c) sum[c] += weight * row[xx * 3 + c];
      }
    }
    for (int c = 0; c < 3; ++c) out[x * 3 + c] = static_cast<float>(sum[c] / area);
  }
}

}  // namespace formats
}  // namespace orbisene
