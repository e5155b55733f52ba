// Building the pyramid: every sum in double, from the full-resolution texels
// up, so a coarse texel's moments are those of the texels it covers.
//
// A coarse texel's double sums are those of its four children, added in a
// fixed order; only its float planes are kept. The sums are made row by row
// in bands of kGroup levels: a task takes rows of a band's top level and
// makes each from the rows below it, depth first, holding one row of sums
// per level, so the full-size double sums never exist. Only the top level of
// a band keeps its sums, the source of the next band (1/64 of the texels).
// Every row is made by one task in the order of one thread: the bits do not
// depend on the threads.
#include "pyramid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "../core/pages.h"
#include "../core/pool.h"
#include "angles.h"
#include "rows.h"

namespace orbisene {
namespace filter {

namespace {

constexpr int32_t kSums = 12;  // radiance x solid angle (3), its first moment about the origin (9)
constexpr int32_t kGroup = 3;  // levels per band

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

bool allocGeometry(PyramidLevel& level, int32_t width, int32_t height) {
  level.width = width;
  level.height = height;
  level.columnStep = 2.0 * kPi / width;
  level.rows.reset(static_cast<size_t>(height));
  level.cosPhi.reset(static_cast<size_t>(width));
  level.sinPhi.reset(static_cast<size_t>(width));
  if (!level.rows.ok() || !level.cosPhi.ok() || !level.sinPhi.ok()) return false;
  for (int32_t x = 0; x < width; ++x) {
    const double phi = -kPi + (x + 0.5) * level.columnStep;
    level.cosPhi[x] = static_cast<float>(std::cos(phi));
    level.sinPhi[x] = static_cast<float>(std::sin(phi));
  }
  return true;
}

// Per level, per row: the solid angle of one texel and its sum of domega * l
// over the full-resolution centres it covers (y and toward the texel's
// middle azimuth), whose ratios are the centroid.
struct RowTotals {
  Scratch<double> omega, y, r;
  bool alloc(int32_t height) {
    omega.reset(static_cast<size_t>(height));
    y.reset(static_cast<size_t>(height));
    r.reset(static_cast<size_t>(height));
    return omega.ok() && y.ok() && r.ok();
  }
};

// Row geometry of coarse level `p` (of span 2^p full-resolution texels) from
// the totals of the level below.
bool coarseGeometry(PyramidLevel& level, const PyramidLevel& fine, const PyramidLevel& base, int32_t p,
                    const RowTotals& below, RowTotals& totals, Progress& progress) {
  const int32_t ph = level.height;
  // Children sit at -+ half a fine column from the coarse middle azimuth.
  const double childTilt = std::cos(0.5 * fine.columnStep);
  for (int32_t y = 0; y < ph; ++y) {
    totals.omega[y] = 2.0 * (below.omega[2 * y] + below.omega[2 * y + 1]);
    totals.y[y] = 2.0 * (below.y[2 * y] + below.y[2 * y + 1]);
    totals.r[y] = 2.0 * childTilt * (below.r[2 * y] + below.r[2 * y + 1]);
  }
  // The full-resolution centres of a texel sit at these azimuths from its middle.
  const int32_t span = 1 << p;
  Scratch<double> cosDelta(static_cast<size_t>(span)), sinDelta(static_cast<size_t>(span));
  if (!cosDelta.ok() || !sinDelta.ok()) return false;
  for (int32_t fx = 0; fx < span; ++fx) {
    const double delta = (fx + 0.5) * base.columnStep - 0.5 * level.columnStep;
    cosDelta[fx] = std::cos(delta);
    sinDelta[fx] = std::sin(delta);
  }
  return runQuiet(ph, progress, [&](int32_t y) {
    const double omega = totals.omega[y], ty = totals.y[y], tr = totals.r[y];
    RowGeometry& row = level.rows[y];
    const double len = std::hypot(ty, tr);
    row.cosTheta = ty / len;
    row.sinTheta = tr / len;
    row.omega = static_cast<float>(omega);
    row.centroidY = static_cast<float>(ty / omega);
    row.centroidR = static_cast<float>(tr / omega);
    row.radius = boundingRadius(row.cosTheta, row.sinTheta, kPi * y / ph, kPi * (y + 1) / ph, level.columnStep);
    // The spread of the texel's full-resolution centres about the centroid.
    const double gy = ty / omega, gr = tr / omega;
    double srr = 0.0, syy = 0.0, sry = 0.0, stt = 0.0;
    for (int32_t fy = y * span; fy < (y + 1) * span; ++fy) {
      const RowGeometry& f = base.rows[fy];
      const double w0 = f.omega;
      for (int32_t fx = 0; fx < span; ++fx) {
        const double lr = f.sinTheta * cosDelta[fx] - gr, ly = f.cosTheta - gy, lt = f.sinTheta * sinDelta[fx];
        srr += w0 * lr * lr;
        syy += w0 * ly * ly;
        sry += w0 * lr * ly;
        stt += w0 * lt * lt;
      }
    }
    row.spreadRR = static_cast<float>(srr / omega);
    row.spreadYY = static_cast<float>(syy / omega);
    row.spreadRY = static_cast<float>(sry / omega);
    row.spreadTT = static_cast<float>(stt / omega);
  });
}

// One band of levels: `from` (level 0's texels, or the stored sums of level
// `from`) up to `to`, whose sums go to `keep` when it is not null.
class Band {
 public:
  Band(PyramidLevel* levels, const RowTotals* totals, const double* omega0, int32_t from, int32_t to,
       const double* source, double* keep)
      : levels_(levels), totals_(totals), omega0_(omega0), from_(from), to_(to), source_(source), keep_(keep) {}

  // Rows first .. last - 1 of level `to`; false without memory or when stopped.
  bool run(int32_t first, int32_t last, Progress& progress) const {
    Scratch<double> rows[kGroup + 1];
    for (int32_t j = from_ + 1; j <= to_; ++j) {
      Scratch<double>& r = rows[j - from_];
      r.reset(static_cast<size_t>(levels_[j].width) * kSums);
      if (!r.ok()) return false;
    }
    double* acc[kGroup + 1] = {};
    for (int32_t j = from_ + 1; j <= to_; ++j) acc[j - from_] = rows[j - from_].data();
    for (int32_t y = first; y < last; ++y) {
      if (progress.stopRequested()) return false;
      sumRow(to_, y, acc);
      if (keep_ != nullptr) {
        const size_t n = static_cast<size_t>(levels_[to_].width) * kSums;
        std::memcpy(keep_ + static_cast<size_t>(y) * n, acc[to_ - from_], n * sizeof(double));
      }
    }
    return true;
  }

 private:
  // The sums of row y of level j into acc[j - from], and its planes.
  void sumRow(int32_t j, int32_t y, double* const* acc) const {
    const PyramidLevel& level = levels_[j];
    const int32_t pw = level.width;
    double* out = acc[j - from_];
    std::memset(out, 0, static_cast<size_t>(pw) * kSums * sizeof(double));
    for (int32_t dy = 0; dy < 2; ++dy) {
      const int32_t fy = 2 * y + dy;
      if (j - 1 > from_) {
        sumRow(j - 1, fy, acc);
        addSums(acc[j - 1 - from_], pw, out);
      } else if (from_ > 0) {
        addSums(source_ + static_cast<size_t>(fy) * (2 * static_cast<size_t>(pw)) * kSums, pw, out);
      } else {
        addTexels(fy, pw, out);
      }
    }
    writePlanes(j, y, out);
  }

  // Two fine texels of a row into each coarse one, left then right.
  static void addSums(const double* fine, int32_t pw, double* out) {
    for (int32_t x = 0; x < pw; ++x) {
      double* s = out + static_cast<size_t>(x) * kSums;
      for (int32_t dx = 0; dx < 2; ++dx) {
        const double* f = fine + (2 * static_cast<size_t>(x) + dx) * kSums;
        for (int k = 0; k < kSums; ++k) s[k] += f[k];
      }
    }
  }

  // Full-resolution texels of row fy: each at its centre, with its solid angle.
  void addTexels(int32_t fy, int32_t pw, double* out) const {
    const PyramidLevel& fine = levels_[0];
    const RowGeometry& r = fine.rows[fy];
    const float* texels = fine.texels[fy];
    const double omega = omega0_[fy];
    for (int32_t x = 0; x < pw; ++x) {
      double* s = out + static_cast<size_t>(x) * kSums;
      for (int32_t dx = 0; dx < 2; ++dx) {
        const int32_t fx = 2 * x + dx;
        const double l[3] = {r.sinTheta * fine.cosPhi[fx], r.cosTheta, r.sinTheta * fine.sinPhi[fx]};
        for (int c = 0; c < 3; ++c) {
          const double e = static_cast<double>(texels[fx * 3 + c]) * omega;
          s[c] += e;
          for (int k = 0; k < 3; ++k) s[3 + 3 * c + k] += e * l[k];
        }
      }
    }
  }

  // Moments about the centroid: sum L l domega - g sum L domega.
  void writePlanes(int32_t j, int32_t y, const double* sums) const {
    const PyramidLevel& level = levels_[j];
    const RowTotals& t = totals_[j];
    const int32_t pw = level.width;
    const size_t stride = static_cast<size_t>(pw) * level.height;
    float* planes = levels_[j].planes.data() + static_cast<size_t>(y) * pw;
    const double gy = t.y[y] / t.omega[y], gr = t.r[y] / t.omega[y];
    for (int32_t x = 0; x < pw; ++x) {
      const double* s = sums + static_cast<size_t>(x) * kSums;
      const double g[3] = {gr * level.cosPhi[x], gy, gr * level.sinPhi[x]};
      for (int c = 0; c < 3; ++c) {
        planes[c * stride + x] = static_cast<float>(s[c]);
        for (int k = 0; k < 3; ++k)
          planes[(3 + 3 * c + k) * stride + x] = static_cast<float>(s[3 + 3 * c + k] - g[k] * s[c]);
      }
    }
  }

  PyramidLevel* levels_;
  const RowTotals* totals_;
  const double* omega0_;
  int32_t from_, to_;
  const double* source_;
  double* keep_;
};

// Rows of a band's top level per task: enough tasks for every thread to take
// several, so that no thread waits long for the last.
int32_t rowsPerTask(int32_t rows) {
  const int32_t tasks = 8 * poolThreads();
  return rows <= tasks ? 1 : (rows + tasks - 1) / tasks;
}

}  // namespace

void Pyramid::releasePages() {
  ByteRange ranges[kMaxLevels];
  int32_t n = 0;
  for (int32_t p = 0; p < count_; ++p) {
    if (levels_[p].planes.size() > 0)
      ranges[n++] = ByteRange{levels_[p].planes.data(), levels_[p].planes.size() * sizeof(float)};
  }
  orbisene::releasePages(ranges, n);
}

bool Pyramid::build(const float* rgb, int32_t width, int32_t height, Progress& progress) {
  count_ = 0;
  bright_.count = 0;
  if (width < 2 || height < 1 || static_cast<int64_t>(width) * height > (int64_t{1} << 28)) return false;
  // A sun seen through a coarse texel's moments would err to second order in
  // its offset within the texel; kept apart, it is summed exactly.
  if (!split_.build(rgb, width, height, progress)) return false;
  const BrightTexels& bright = split_.bright();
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
  return buildLevels(progress);
}

bool Pyramid::buildLevels(Progress& progress) {
  const int32_t width = split_.width(), height = split_.height();
  PyramidLevel& base = levels_[0];
  if (!allocGeometry(base, width, height)) return false;
  base.texels = split_.rows();
  base.planeCount = 0;
  RowTotals totals[kMaxLevels];
  if (!totals[0].alloc(height)) return false;
  for (int32_t y = 0; y < height; ++y) {
    const double t0 = kPi * y / height, t1 = kPi * (y + 1) / height, tc = kPi * (y + 0.5) / height;
    const double omega = latLongTexelSolidAngle(width, height, y);
    RowGeometry& row = base.rows[y];
    row.cosTheta = std::cos(tc);
    row.sinTheta = std::sin(tc);
    row.omega = static_cast<float>(omega);
    row.centroidY = static_cast<float>(row.cosTheta);
    row.centroidR = static_cast<float>(row.sinTheta);
    row.radius = boundingRadius(row.cosTheta, row.sinTheta, t0, t1, base.columnStep);
    row.spreadRR = row.spreadYY = row.spreadRY = row.spreadTT = 0.0f;
    totals[0].omega[y] = omega;
    totals[0].y[y] = omega * row.cosTheta;
    totals[0].r[y] = omega * row.sinTheta;
  }
  count_ = 1;

  // The coarse levels' geometry and planes; without memory the levels so far
  // stay: coarser ones only save time.
  int32_t levels = 1;
  for (int32_t w = width, h = height; levels < kMaxLevels && w % 2 == 0 && h % 2 == 0 && h > 8; ++levels) {
    w /= 2;
    h /= 2;
    PyramidLevel& level = levels_[levels];
    level.planeCount = kSums;
    level.planes.reset(static_cast<size_t>(kSums) * static_cast<size_t>(w) * static_cast<size_t>(h));
    if (!allocGeometry(level, w, h) || !level.planes.ok() || !totals[levels].alloc(h)) break;
    if (!coarseGeometry(level, levels_[levels - 1], base, levels, totals[levels - 1], totals[levels], progress)) {
      return false;
    }
  }
  for (int32_t p = levels; p < kMaxLevels; ++p) levels_[p].planes.reset(0);

  Scratch<double> source;
  for (int32_t from = 0; from + 1 < levels;) {
    const int32_t to = std::min(from + kGroup, levels - 1);
    const PyramidLevel& top = levels_[to];
    Scratch<double> keep;
    if (to + 1 < levels) {
      keep.reset(static_cast<size_t>(top.width) * static_cast<size_t>(top.height) * kSums);
      if (!keep.ok()) return false;
    }
    const Band band(levels_, totals, totals[0].omega.data(), from, to, source.data(), keep.data());
    const int32_t per = rowsPerTask(top.height);
    const int32_t tasks = (top.height + per - 1) / per;
    std::atomic<bool> failed{false};
    const bool finished = runQuiet(tasks, progress, [&](int32_t task) {
      const int32_t first = task * per, last = std::min(top.height, first + per);
      if (!band.run(first, last, progress)) failed.store(true, std::memory_order_relaxed);
    });
    if (!finished || failed.load()) return false;
    source.swap(keep);
    from = to;
  }
  count_ = levels;
  return true;
}

}  // namespace filter
}  // namespace orbisene
