// Building the pyramid: every sum in double, from the full-resolution texels
// up, so a coarse texel's moments are those of the texels it covers.
#include "pyramid.h"

#include <algorithm>
#include <cmath>

#include "angles.h"

namespace orbisene {
namespace filter {

namespace {

double angleBetween(double c0, double s0, double c1, double s1, double cosDeltaPhi) {
  const double c = c0 * c1 + s0 * s1 * cosDeltaPhi;
  return std::acos(std::max(-1.0, std::min(1.0, c)));
}

// The largest angle from the direction (cosT, sinT) at the texel's middle
// azimuth to a corner of the texel; the farthest point of a lat-long patch
// from a point on its middle meridian is a corner.
float boundingRadius(double cosT, double sinT, double theta0, double theta1, double columnStep) {
  const double half = std::cos(0.5 * columnStep);
  const double a = angleBetween(cosT, sinT, std::cos(theta0), std::sin(theta0), half);
  const double b = angleBetween(cosT, sinT, std::cos(theta1), std::sin(theta1), half);
  // A hair more so that float rounding never puts a point outside.
  return static_cast<float>(std::max(a, b) * (1.0 + 1e-6) + 1e-7);
}

bool allocLevel(PyramidLevel& level, int32_t width, int32_t height, int32_t planeCount) {
  level.width = width;
  level.height = height;
  level.columnStep = 2.0 * kPi / width;
  level.planeCount = planeCount;
  level.rows.reset(static_cast<size_t>(height));
  level.cosPhi.reset(static_cast<size_t>(width));
  level.sinPhi.reset(static_cast<size_t>(width));
  level.planes.reset(static_cast<size_t>(planeCount) * static_cast<size_t>(width) * static_cast<size_t>(height));
  if (!level.rows.ok() || !level.cosPhi.ok() || !level.sinPhi.ok() || !level.planes.ok()) return false;
  for (int32_t x = 0; x < width; ++x) {
    const double phi = -kPi + (x + 0.5) * level.columnStep;
    level.cosPhi[x] = static_cast<float>(std::cos(phi));
    level.sinPhi[x] = static_cast<float>(std::sin(phi));
  }
  return true;
}

}  // namespace

bool Pyramid::build(const float* rgb, int32_t width, int32_t height) {
  count_ = 0;
  bright_.count = 0;
  if (width < 2 || height < 1 || static_cast<int64_t>(width) * height > (int64_t{1} << 28)) return false;
  // A sun seen through a coarse texel's moments would err to second order in
  // its offset within the texel; kept apart, it is summed exactly.
  Scratch<float> background;
  BrightTexels bright;
  splitBright(rgb, width, height, background, bright);
  if (bright.count > 0) {
    BrightPoints& p = bright_;
    const size_t n = static_cast<size_t>(bright.count);
    p.x.reset(n), p.y.reset(n), p.z.reset(n), p.r.reset(n), p.g.reset(n), p.b.reset(n);
    if (!p.x.ok() || !p.y.ok() || !p.z.ok() || !p.r.ok() || !p.g.ok() || !p.b.ok()) return false;
    for (int64_t k = 0; k < bright.count; ++k) {
      const int32_t x = static_cast<int32_t>(bright.index[k] % width),
                    y = static_cast<int32_t>(bright.index[k] / width);
      const double theta = kPi * (y + 0.5) / height, phi = -kPi + 2.0 * kPi * (x + 0.5) / width;
      const double omega = latLongTexelSolidAngle(width, height, y);
      p.x[k] = static_cast<float>(std::sin(theta) * std::cos(phi));
      p.y[k] = static_cast<float>(std::cos(theta));
      p.z[k] = static_cast<float>(std::sin(theta) * std::sin(phi));
      p.r[k] = static_cast<float>(bright.excess[k * 3] * omega);
      p.g[k] = static_cast<float>(bright.excess[k * 3 + 1] * omega);
      p.b[k] = static_cast<float>(bright.excess[k * 3 + 2] * omega);
    }
    p.count = bright.count;
  }
  return buildLevels(bright_.count > 0 ? background.data() : rgb, width, height);
}

bool Pyramid::buildLevels(const float* rgb, int32_t width, int32_t height) {
  const int64_t n0 = static_cast<int64_t>(width) * height;

  PyramidLevel& base = levels_[0];
  if (!allocLevel(base, width, height, 3)) return false;
  // Row totals of sum domega * l over the full-resolution centres of one texel
  // (y component and the component toward the texel's middle azimuth).
  Scratch<double> totalY(static_cast<size_t>(height)), totalR(static_cast<size_t>(height)),
      omega(static_cast<size_t>(height));
  if (!totalY.ok() || !totalR.ok() || !omega.ok()) return false;
  for (int32_t y = 0; y < height; ++y) {
    const double t0 = kPi * y / height, t1 = kPi * (y + 1) / height, tc = kPi * (y + 0.5) / height;
    omega[y] = latLongTexelSolidAngle(width, height, y);
    RowGeometry& row = base.rows[y];
    row.cosTheta = std::cos(tc);
    row.sinTheta = std::sin(tc);
    row.omega = static_cast<float>(omega[y]);
    row.centroidY = static_cast<float>(row.cosTheta);
    row.centroidR = static_cast<float>(row.sinTheta);
    row.radius = boundingRadius(row.cosTheta, row.sinTheta, t0, t1, base.columnStep);
    row.spreadRR = row.spreadYY = row.spreadRY = row.spreadTT = 0.0f;
    totalY[y] = omega[y] * row.cosTheta;
    totalR[y] = omega[y] * row.sinTheta;
  }
  for (int c = 0; c < 3; ++c) {
    float* out = base.planes.data() + c * n0;
    for (int64_t i = 0; i < n0; ++i) out[i] = rgb[i * 3 + c];
  }
  count_ = 1;

  // Sums of the level below, in double: radiance x solid angle (3) and its
  // first moment about the origin (9), per texel; two buffers in turn.
  Scratch<double> buffers[2];
  int current = 0;
  int32_t w = width, h = height;
  const double* prevSums = nullptr;
  while (count_ < kMaxLevels && w % 2 == 0 && h % 2 == 0 && h > 8) {
    const int32_t pw = w / 2, ph = h / 2;
    const int64_t pn = static_cast<int64_t>(pw) * ph;
    PyramidLevel& level = levels_[count_];
    const PyramidLevel& fine = levels_[count_ - 1];
    Scratch<double>& sums = buffers[current];
    sums.reset(static_cast<size_t>(pn) * 12);
    // Without memory the levels so far stay: coarser ones only save time.
    if (!sums.ok() || !allocLevel(level, pw, ph, 12)) break;
    Scratch<double> nextY(static_cast<size_t>(ph)), nextR(static_cast<size_t>(ph)), nextOmega(static_cast<size_t>(ph));
    if (!nextY.ok() || !nextR.ok() || !nextOmega.ok()) break;
    // Children sit at -+ half a fine column from the coarse middle azimuth.
    const double childTilt = std::cos(0.5 * fine.columnStep);
    for (int32_t y = 0; y < ph; ++y) {
      nextOmega[y] = 2.0 * (omega[2 * y] + omega[2 * y + 1]);
      nextY[y] = 2.0 * (totalY[2 * y] + totalY[2 * y + 1]);
      nextR[y] = 2.0 * childTilt * (totalR[2 * y] + totalR[2 * y + 1]);
      RowGeometry& row = level.rows[y];
      const double len = std::hypot(nextY[y], nextR[y]);
      row.cosTheta = nextY[y] / len;
      row.sinTheta = nextR[y] / len;
      row.omega = static_cast<float>(nextOmega[y]);
      row.centroidY = static_cast<float>(nextY[y] / nextOmega[y]);
      row.centroidR = static_cast<float>(nextR[y] / nextOmega[y]);
      row.radius = boundingRadius(row.cosTheta, row.sinTheta, kPi * y / ph, kPi * (y + 1) / ph, level.columnStep);
      // The spread of the texel's full-resolution centres about the centroid.
      const int32_t span = 1 << count_;
      const double gy = nextY[y] / nextOmega[y], gr = nextR[y] / nextOmega[y];
      double srr = 0.0, syy = 0.0, sry = 0.0, stt = 0.0;
      for (int32_t fy = y * span; fy < (y + 1) * span; ++fy) {
        const RowGeometry& f = base.rows[fy];
        const double w0 = f.omega;
        for (int32_t fx = 0; fx < span; ++fx) {
          const double delta = (fx + 0.5) * base.columnStep - 0.5 * level.columnStep;
          const double lr = f.sinTheta * std::cos(delta) - gr, ly = f.cosTheta - gy, lt = f.sinTheta * std::sin(delta);
          srr += w0 * lr * lr;
          syy += w0 * ly * ly;
          sry += w0 * lr * ly;
          stt += w0 * lt * lt;
        }
      }
      row.spreadRR = static_cast<float>(srr / nextOmega[y]);
      row.spreadYY = static_cast<float>(syy / nextOmega[y]);
      row.spreadRY = static_cast<float>(sry / nextOmega[y]);
      row.spreadTT = static_cast<float>(stt / nextOmega[y]);
    }
    for (int32_t y = 0; y < ph; ++y) {
      for (int32_t x = 0; x < pw; ++x) {
        double* s = sums.data() + (static_cast<int64_t>(y) * pw + x) * 12;
        for (int32_t dy = 0; dy < 2; ++dy) {
          for (int32_t dx = 0; dx < 2; ++dx) {
            const int32_t fy = 2 * y + dy, fx = 2 * x + dx;
            const int64_t fi = static_cast<int64_t>(fy) * w + fx;
            if (prevSums == nullptr) {
              // Full-resolution texel: its centre, its solid angle.
              const RowGeometry& r = fine.rows[fy];
              const double l[3] = {r.sinTheta * fine.cosPhi[fx], r.cosTheta, r.sinTheta * fine.sinPhi[fx]};
              for (int c = 0; c < 3; ++c) {
                const double e = static_cast<double>(fine.plane(c)[fi]) * omega[fy];
                s[c] += e;
                for (int k = 0; k < 3; ++k) s[3 + 3 * c + k] += e * l[k];
              }
            } else {
              const double* f = prevSums + fi * 12;
              for (int k = 0; k < 12; ++k) s[k] += f[k];
            }
          }
        }
      }
    }
    // Moments about the centroid: sum L l domega - g sum L domega.
    const int64_t planeStride = pn;
    for (int32_t y = 0; y < ph; ++y) {
      const double gy = nextY[y] / nextOmega[y], gr = nextR[y] / nextOmega[y];
      for (int32_t x = 0; x < pw; ++x) {
        const int64_t i = static_cast<int64_t>(y) * pw + x;
        const double* s = sums.data() + i * 12;
        const double g[3] = {gr * level.cosPhi[x], gy, gr * level.sinPhi[x]};
        for (int c = 0; c < 3; ++c) {
          level.planes[c * planeStride + i] = static_cast<float>(s[c]);
          for (int k = 0; k < 3; ++k)
            level.planes[(3 + 3 * c + k) * planeStride + i] = static_cast<float>(s[3 + 3 * c + k] - g[k] * s[c]);
        }
      }
    }
    for (int32_t y = 0; y < ph; ++y) {
      omega[y] = nextOmega[y];
      totalY[y] = nextY[y];
      totalR[y] = nextR[y];
    }
    prevSums = sums.data();
    current = 1 - current;
    w = pw;
    h = ph;
    ++count_;
  }
  return true;
}

}  // namespace filter
}  // namespace orbisene
