#include "cube.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "../core/pool.h"
#include "../core/scratch.h"
#include "angles.h"
#include "bright.h"
#include "rows.h"

namespace orbisene {
namespace filter {

namespace {

void normalised(const double v[3], float* out) {
  const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(v[k] / len);
}

// Bilinear between texel centres; across the azimuth seam it wraps, past the
// first or last row's centre it holds that row.
void bilinear(const float* const* rows, int32_t width, int32_t height, double x, double y, double z, double out[3]) {
  const double phi = std::atan2(z, x);
  const double theta = std::acos(y < -1.0 ? -1.0 : (y > 1.0 ? 1.0 : y));
  const double fx = (phi + kPi) / (2.0 * kPi) * width - 0.5;
  double fy = theta / kPi * height - 0.5;
  if (fy < 0.0) fy = 0.0;
  if (fy > height - 1) fy = height - 1;
  const double x0f = std::floor(fx);
  const double tx = fx - x0f;
  int32_t x0 = static_cast<int32_t>(x0f) % width;
  if (x0 < 0) x0 += width;
  const int32_t x1 = x0 + 1 == width ? 0 : x0 + 1;
  const int32_t y0 = static_cast<int32_t>(fy);
  const int32_t y1 = y0 + 1 < height ? y0 + 1 : y0;
  const double ty = fy - y0;
  const float* r0 = rows[y0];
  const float* r1 = rows[y1];
  for (int c = 0; c < 3; ++c) {
    const double p00 = r0[x0 * 3 + c];
    const double p10 = r0[x1 * 3 + c];
    const double p01 = r1[x0 * 3 + c];
    const double p11 = r1[x1 * 3 + c];
    const double top = p00 + (p10 - p00) * tx;
    const double bottom = p01 + (p11 - p01) * tx;
    out[c] = top + (bottom - top) * ty;
  }
}

// Splat points per map texel and axis.
constexpr int32_t kSplat = 16;

// Solid angle of the face-plane rectangle [0, x] x [0, y] at distance 1.
double cornerAngle(double x, double y) { return std::atan2(x * y, std::sqrt(x * x + y * y + 1.0)); }

double texelSolidAngle(int32_t size, int32_t i, int32_t j) {
  const double x0 = 2.0 * i / size - 1.0, x1 = 2.0 * (i + 1) / size - 1.0;
  const double y0 = 2.0 * j / size - 1.0, y1 = 2.0 * (j + 1) / size - 1.0;
  return cornerAngle(x1, y1) - cornerAngle(x0, y1) - cornerAngle(x1, y0) + cornerAngle(x0, y0);
}

// Index of the texel of a cube of `size` that map direction (x, y, z) falls in.
int64_t texelOf(double x, double y, double z, int32_t size) {
  const double gx = -x, ax = std::fabs(gx), ay = std::fabs(y), az = std::fabs(z);
  int32_t face;
  double sc, tc, ma;
  if (ax >= ay && ax >= az) {
    face = gx > 0 ? 0 : 1;
    ma = ax;
    sc = gx > 0 ? -z : z;
    tc = -y;
  } else if (ay >= az) {
    face = y > 0 ? 2 : 3;
    ma = ay;
    sc = gx;
    tc = y > 0 ? z : -z;
  } else {
    face = z > 0 ? 4 : 5;
    ma = az;
    sc = z > 0 ? gx : -gx;
    tc = -y;
  }
  auto index = [size](double c) {
    const int32_t k = static_cast<int32_t>(std::floor((c + 1.0) * 0.5 * size));
    return k < 0 ? 0 : (k >= size ? size - 1 : k);
  };
  return (static_cast<int64_t>(face) * size + index(tc / ma)) * size + index(sc / ma);
}

// Where texel (x, y) lands on a cube of `size`: points over its patch, each
// the cube texel it falls in and its share of the texel's energy (weighted by
// solid angle, normalised so the energy lands whole and where the patch is).
struct SplatPoint {
  int64_t texel;
  double share;
};
constexpr int32_t kSplatPoints = kSplat * kSplat;

void splatPoints(int32_t width, int32_t height, int32_t x, int32_t y, int32_t size, SplatPoint* points) {
  double weights[kSplat];
  double total = 0.0;
  for (int32_t b = 0; b < kSplat; ++b) {
    weights[b] = std::sin(kPi * (y + (b + 0.5) / kSplat) / height);
    total += weights[b] * kSplat;
  }
  for (int32_t b = 0; b < kSplat; ++b) {
    const double theta = kPi * (y + (b + 0.5) / kSplat) / height;
    for (int32_t a = 0; a < kSplat; ++a) {
      const double phi = -kPi + 2.0 * kPi * (x + (a + 0.5) / kSplat) / width;
      const int64_t t =
          texelOf(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi), size);
      const int32_t i = static_cast<int32_t>(t % size), j = static_cast<int32_t>((t / size) % size);
      points[b * kSplat + a] = SplatPoint{t, weights[b] / (total * texelSolidAngle(size, i, j))};
    }
  }
}

// Adds a texel carrying `energy` (RGB, times solid angle) at its points.
void splat(const SplatPoint* points, const double energy[3], float* out) {
  for (int32_t k = 0; k < kSplatPoints; ++k) {
    const int64_t t = points[k].texel;
    for (int c = 0; c < 3; ++c) out[t * 3 + c] += static_cast<float>(energy[c] * points[k].share);
  }
}

}  // namespace

void cubeTexelVector(int32_t face, int32_t size, double s, double t, double out[3]) {
  (void)size;
  double gl[3];
  switch (face) {
    case 0:
      gl[0] = 1.0;
      gl[1] = -t;
      gl[2] = -s;
      break;
    case 1:
      gl[0] = -1.0;
      gl[1] = -t;
      gl[2] = s;
      break;
    case 2:
      gl[0] = s;
      gl[1] = 1.0;
      gl[2] = t;
      break;
    case 3:
      gl[0] = s;
      gl[1] = -1.0;
      gl[2] = -t;
      break;
    case 4:
      gl[0] = s;
      gl[1] = -t;
      gl[2] = 1.0;
      break;
    default:
      gl[0] = -s;
      gl[1] = -t;
      gl[2] = -1.0;
      break;
  }
  out[0] = -gl[0];
  out[1] = gl[1];
  out[2] = gl[2];
}

void cubeDirections(int32_t size, float* out) {
  for (int32_t f = 0; f < 6; ++f) {
    for (int32_t j = 0; j < size; ++j) {
      for (int32_t i = 0; i < size; ++i) {
        double v[3];
        cubeTexelVector(f, size, (2.0 * i + 1.0) / size - 1.0, (2.0 * j + 1.0) / size - 1.0, v);
        normalised(v, out + ((static_cast<int64_t>(f) * size + j) * size + i) * 3);
      }
    }
  }
}

void latLongDirections(int32_t width, int32_t height, float* out) {
  for (int32_t y = 0; y < height; ++y) {
    const double theta = kPi * (y + 0.5) / height;
    for (int32_t x = 0; x < width; ++x) {
      const double phi = -kPi + 2.0 * kPi * (x + 0.5) / width;
      float* o = out + (static_cast<int64_t>(y) * width + x) * 3;
      o[0] = static_cast<float>(std::sin(theta) * std::cos(phi));
      o[1] = static_cast<float>(std::cos(theta));
      o[2] = static_cast<float>(std::sin(theta) * std::sin(phi));
    }
  }
}

bool CubeTexels::prepare(int32_t size) {
  const int64_t count = int64_t{6} * size * size;
  dirs_.reset(static_cast<size_t>(count) * 3);
  blocked_.reset(static_cast<size_t>(count) * 3);
  order_.reset(static_cast<size_t>(count));
  if (!dirs_.ok() || !blocked_.ok() || !order_.ok()) return false;
  count_ = count;
  cubeDirections(size, dirs_.data());
  const int32_t block = size < 4 ? size : 4;
  int64_t k = 0;
  for (int32_t f = 0; f < 6; ++f)
    for (int32_t bj = 0; bj < size; bj += block)
      for (int32_t bi = 0; bi < size; bi += block)
        for (int32_t j = bj; j < bj + block; ++j)
          for (int32_t i = bi; i < bi + block; ++i) order_[k++] = (static_cast<int64_t>(f) * size + j) * size + i;
  for (int64_t t = 0; t < count; ++t) std::memcpy(&blocked_[t * 3], &dirs_[order_[t] * 3], 3 * sizeof(float));
  return true;
}

// The results go where the directions were: they are no longer needed.
DirectionList CubeTexels::list(Weighting weighting, float roughness, int64_t* pairs) {
  DirectionList l;
  l.weighting = weighting;
  l.roughness = roughness;
  l.dirs = blocked_.data();
  l.count = count_;
  l.out = dirs_.data();
  l.pairs = pairs;
  return l;
}

void CubeTexels::scatter(float* out) const {
  for (int64_t t = 0; t < count_; ++t) std::memcpy(out + order_[t] * 3, &dirs_[t * 3], 3 * sizeof(float));
}

bool filterCube(const Pyramid& pyramid, Weighting weighting, float roughness, int32_t size, float* out,
                Progress& progress, int64_t* pairs) {
  CubeTexels texels;
  if (!texels.prepare(size)) return false;
  const DirectionList list = texels.list(weighting, roughness, pairs);
  if (!filterDirectionsTogether(pyramid, &list, 1, progress)) return false;
  texels.scatter(out);
  return true;
}

namespace {

bool gatherCube(const float* const* rows, int32_t width, int32_t height, int32_t size, float* out, Progress& progress) {
  // Sub-samples about half a map texel apart (a cube texel spans about
  // pi / (2 size), a map texel 2 pi / width): enough for the smooth part, the
  // bright texels being splatted whole.
  int32_t k = static_cast<int32_t>(std::ceil(static_cast<double>(width) / (2.0 * size)));
  k = k < 2 ? 2 : (k > 16 ? 16 : k);
  return runStoppable(6 * size, progress, [&](int32_t row) {
    const int32_t f = row / size, j = row % size;
    for (int32_t i = 0; i < size; ++i) {
      double sum[3] = {0.0, 0.0, 0.0}, weight = 0.0;
      for (int32_t b = 0; b < k; ++b) {
        const double t = (2.0 * j + (2.0 * b + 1.0) / k) / size - 1.0;
        for (int32_t a = 0; a < k; ++a) {
          const double s = (2.0 * i + (2.0 * a + 1.0) / k) / size - 1.0;
          double v[3];
          cubeTexelVector(f, size, s, t, v);
          const double len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
          // Solid angle of a face-plane patch: dA / |v|^3.
          const double w = 1.0 / (len2 * std::sqrt(len2));
          const double inv = 1.0 / std::sqrt(len2);
          double c[3];
          bilinear(rows, width, height, v[0] * inv, v[1] * inv, v[2] * inv, c);
          for (int ch = 0; ch < 3; ++ch) sum[ch] += c[ch] * w;
          weight += w;
        }
      }
      float* o = out + ((static_cast<int64_t>(f) * size + j) * size + i) * 3;
      for (int ch = 0; ch < 3; ++ch) o[ch] = static_cast<float>(sum[ch] / weight);
    }
  });
}

}  // namespace

// A texel far brighter than the map's mean (a sun) would lose or gain energy
// by where the gather's sub-samples happen to fall on its bilinear tent; its
// excess over the bright limit is splatted with normalised weights instead,
// so that the cube keeps the map's energy and its place, while the rest keeps
// the smooth gather (a constant map stays constant).
bool resampleCube(const BrightSplit& split, int32_t size, float* out, Progress& progress) {
  const int32_t width = split.width(), height = split.height();
  if (!gatherCube(split.rows(), width, height, size, out, progress)) return false;
  const BrightTexels& bright = split.bright();
  if (bright.count == 0) return true;
  // The points of every bright texel on the pool (the trigonometry is most
  // of the work), then the sums in texel order on this thread, as one loop
  // would make them.
  const int32_t count = static_cast<int32_t>(bright.count);
  Scratch<SplatPoint> points(static_cast<size_t>(count) * kSplatPoints);
  if (!points.ok()) return false;
  if (!runQuiet(count, progress, [&](int32_t k) {
        const int32_t x = static_cast<int32_t>(bright.index[k] % width),
                      y = static_cast<int32_t>(bright.index[k] / width);
        splatPoints(width, height, x, y, size, points.data() + static_cast<int64_t>(k) * kSplatPoints);
      })) {
    return false;
  }
  for (int32_t k = 0; k < count; ++k) {
    const int32_t y = static_cast<int32_t>(bright.index[k] / width);
    const double omega = latLongTexelSolidAngle(width, height, y);
    double energy[3];
    for (int c = 0; c < 3; ++c) energy[c] = static_cast<double>(bright.excess[k * 3 + c]) * omega;
    splat(points.data() + static_cast<int64_t>(k) * kSplatPoints, energy, out);
  }
  return true;
}

bool resampleCube(const float* rgb, int32_t width, int32_t height, int32_t size, float* out, Progress& progress) {
  BrightSplit split;
  return split.build(rgb, width, height, progress) && resampleCube(split, size, out, progress);
}

}  // namespace filter
}  // namespace orbisene
