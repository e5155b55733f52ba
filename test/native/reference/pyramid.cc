// Oracle copy: the filter's pyramid as first written; see pyramid.h.
#include "pyramid.h"

#include <algorithm>
#include <cmath>

namespace orbisene_ref {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A texel counts as bright when its luminance exceeds this many times the map's mean, weighted by
// solid angle.
constexpr double kBrightFactor = 16.0;
constexpr int64_t kMostBright = 4096;

double luminance(const float* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }

// The band between two row edges covers 2 pi times the difference of their cosines, shared evenly
// by the columns. For a 4 x 2 map each texel gets pi / 2, and the eight add up to 4 pi.
double texelSolidAngle(int32_t width, int32_t height, int32_t y) {
  return 2.0 * kPi / width * (std::cos(kPi * y / height) - std::cos(kPi * (y + 1) / height));
}

// background: the map with its bright texels held to the limit (empty when
// there are none); index and excess of those texels.
void splitBright(const float* rgb, int32_t width, int32_t height, std::vector<float>& background,
                 std::vector<int64_t>& index, std::vector<float>& excess) {
  const int64_t texels = static_cast<int64_t>(width) * height;
  double mean = 0.0, total = 0.0;
  for (int32_t y = 0; y < height; ++y) {
    const double omega = texelSolidAngle(width, height, y);
    double row = 0.0;
    for (int32_t x = 0; x < width; ++x) row += luminance(rgb + (static_cast<int64_t>(y) * width + x) * 3);
    mean += row * omega;
    total += omega * width;
  }
  mean /= total;
  double limit = kBrightFactor * mean;
  // Written as a negated test so that a NaN mean also returns here, as a black map does. The
  // outputs then stay empty.
  if (!(limit > 0.0) || !std::isfinite(limit)) return;
  int64_t count = 0;
  for (int64_t t = 0; t < texels; ++t) count += luminance(rgb + t * 3) > limit;
  if (count == 0) return;
  // With too many bright texels the limit rises to the 4096th largest luminance, found by a
  // partial sort. The strict comparison in the recount leaves out texels exactly at the new limit,
  // so it can even reach 0.
  if (count > kMostBright) {
    std::vector<float> lums(static_cast<size_t>(texels));
    for (int64_t t = 0; t < texels; ++t) lums[t] = static_cast<float>(luminance(rgb + t * 3));
    std::nth_element(lums.begin(), lums.begin() + (texels - kMostBright), lums.end());
    limit = std::max(limit, static_cast<double>(lums[texels - kMostBright]));
    count = 0;
    for (int64_t t = 0; t < texels; ++t) count += luminance(rgb + t * 3) > limit;
  }
  if (count == 0) return;
  // Filled only once a bright texel is certain, because buildPyramid takes an empty background to
  // mean that the input itself can be read.
  background.assign(static_cast<size_t>(texels) * 3, 0.0f);
  for (int64_t t = 0; t < texels; ++t) {
    const double y = luminance(rgb + t * 3);
    // One factor for all three channels keeps their ratios. With a limit of 16, a grey texel of 64
    // gets keep = 0.25, leaving 16 in the background and 48 in the excess.
    const double keep = y > limit ? limit / y : 1.0;
    for (int c = 0; c < 3; ++c) background[t * 3 + c] = static_cast<float>(rgb[t * 3 + c] * keep);
    if (y > limit) {
      index.push_back(t);
      for (int c = 0; c < 3; ++c) excess.push_back(rgb[t * 3 + c] - background[t * 3 + c]);
    }
  }
}

double angleBetween(double c0, double s0, double c1, double s1, double cosDeltaPhi) {
  const double c = c0 * c1 + s0 * s1 * cosDeltaPhi;
  // Rounding can push the cosine just past 1, where acos would give NaN.
  return std::acos(std::max(-1.0, std::min(1.0, c)));
}

// The larger angle from a cell's axis to its upper and lower corners, half a column aside; the
// left and right corners mirror each other. The small padding keeps the rounding to float from
// making the radius too short.
float boundingRadius(double cosT, double sinT, double theta0, double theta1, double columnStep) {
  const double half = std::cos(0.5 * columnStep);
  const double a = angleBetween(cosT, sinT, std::cos(theta0), std::sin(theta0), half);
  const double b = angleBetween(cosT, sinT, std::cos(theta1), std::sin(theta1), half);
  return static_cast<float>(std::max(a, b) * (1.0 + 1e-6) + 1e-7);
}

// Sizes a level and fills its column azimuths; the rows and planes start at zero for the caller to
// fill. Planes lie one after another, so plane c of texel i is at c * width * height + i.
void makeLevel(PyramidLevel& level, int32_t width, int32_t height, int32_t planeCount) {
  level.width = width;
  level.height = height;
  level.planeCount = planeCount;
  level.rows.assign(static_cast<size_t>(height), PyramidRow{});
  level.cosPhi.resize(static_cast<size_t>(width));
  level.sinPhi.resize(static_cast<size_t>(width));
  level.planes.assign(static_cast<size_t>(planeCount) * width * height, 0.0f);
  const double step = 2.0 * kPi / width;
  for (int32_t x = 0; x < width; ++x) {
    // Azimuths are taken at column centres: four columns give -135, -45, 45 and 135 degrees.
    const double phi = -kPi + (x + 0.5) * step;
    level.cosPhi[x] = static_cast<float>(std::cos(phi));
    level.sinPhi[x] = static_cast<float>(std::sin(phi));
  }
}

}  // namespace

bool buildPyramid(const float* input, int32_t width, int32_t height, Pyramid& out) {
  // Cleared before the size check, so a refused size leaves an empty pyramid and not an earlier
  // result.
  out = Pyramid{};
  if (width < 2 || height < 1 || static_cast<int64_t>(width) * height > (int64_t{1} << 28)) return false;
  std::vector<float> background, excess;
  splitBright(input, width, height, background, out.index, excess);
  // Entry k of every bright-texel array describes texel index[k]; its excess radiance is
  // multiplied by the texel's solid angle here.
  for (size_t k = 0; k < out.index.size(); ++k) {
    const int32_t x = static_cast<int32_t>(out.index[k] % width), y = static_cast<int32_t>(out.index[k] / width);
    const double theta = kPi * (y + 0.5) / height, phi = -kPi + 2.0 * kPi * (x + 0.5) / width;
    const double omega = texelSolidAngle(width, height, y);
    out.x.push_back(static_cast<float>(std::sin(theta) * std::cos(phi)));
    out.y.push_back(static_cast<float>(std::cos(theta)));
    out.z.push_back(static_cast<float>(std::sin(theta) * std::sin(phi)));
    out.r.push_back(static_cast<float>(excess[k * 3] * omega));
    out.g.push_back(static_cast<float>(excess[k * 3 + 1] * omega));
    out.b.push_back(static_cast<float>(excess[k * 3 + 2] * omega));
  }
  const float* rgb = background.empty() ? input : background.data();
  const int64_t n0 = static_cast<int64_t>(width) * height;
  out.levels.emplace_back();
  PyramidLevel& base = out.levels[0];
  makeLevel(base, width, height, 3);
  const double baseStep = 2.0 * kPi / width;
  // Per-texel values for each row of the current finest level: solid angle, and that angle times
  // the direction's polar and horizontal parts. The loop below replaces them with each coarser
  // level's.
  std::vector<double> totalY(height), totalR(height), omega(height);
  for (int32_t y = 0; y < height; ++y) {
    const double t0 = kPi * y / height, t1 = kPi * (y + 1) / height, tc = kPi * (y + 0.5) / height;
    omega[y] = texelSolidAngle(width, height, y);
    PyramidRow& row = base.rows[y];
    row.cosTheta = std::cos(tc);
    row.sinTheta = std::sin(tc);
    row.omega = static_cast<float>(omega[y]);
    row.centroidY = static_cast<float>(row.cosTheta);
    row.centroidR = static_cast<float>(row.sinTheta);
    row.radius = boundingRadius(row.cosTheta, row.sinTheta, t0, t1, baseStep);
    totalY[y] = omega[y] * row.cosTheta;
    totalR[y] = omega[y] * row.sinTheta;
  }
  for (int c = 0; c < 3; ++c) {
    for (int64_t i = 0; i < n0; ++i) base.planes[c * n0 + i] = rgb[i * 3 + c];
  }
  std::vector<double> sums, prevSums;
  int32_t w = width, h = height;
  // Halving needs both sizes even and stops at 8 rows or fewer: 64 x 32 gives 32 x 16 and 16 x 8
  // as well, while 30 x 14 stops after 15 x 7.
  while (out.levels.size() < 16 && w % 2 == 0 && h % 2 == 0 && h > 8) {
    const int32_t p = static_cast<int32_t>(out.levels.size());
    const int32_t pw = w / 2, ph = h / 2;
    const int64_t pn = static_cast<int64_t>(pw) * ph;
    out.levels.emplace_back();
    // References are taken only after emplace_back, which may move the levels and invalidate older
    // ones.
    PyramidLevel& level = out.levels[p];
    const PyramidLevel& fine = out.levels[p - 1];
    const PyramidLevel& full = out.levels[0];
    makeLevel(level, pw, ph, 12);
    const double fineStep = 2.0 * kPi / w, step = 2.0 * kPi / pw;
    sums.assign(static_cast<size_t>(pn) * 12, 0.0);
    std::vector<double> nextY(ph), nextR(ph), nextOmega(ph);
    // Two child columns sit half a fine step either side of the parent's centre. Their sideways
    // parts cancel and their horizontal parts shrink by this cosine; the polar part is unchanged.
    const double childTilt = std::cos(0.5 * fineStep);
    for (int32_t y = 0; y < ph; ++y) {
      nextOmega[y] = 2.0 * (omega[2 * y] + omega[2 * y + 1]);
      nextY[y] = 2.0 * (totalY[2 * y] + totalY[2 * y + 1]);
      nextR[y] = 2.0 * childTilt * (totalR[2 * y] + totalR[2 * y + 1]);
      PyramidRow& row = level.rows[y];
      // The axis is the mean direction scaled to unit length, whereas the centroid below is
      // divided by solid angle only and so lies inside the sphere.
      const double len = std::hypot(nextY[y], nextR[y]);
      row.cosTheta = nextY[y] / len;
      row.sinTheta = nextR[y] / len;
      row.omega = static_cast<float>(nextOmega[y]);
      row.centroidY = static_cast<float>(nextY[y] / nextOmega[y]);
      row.centroidR = static_cast<float>(nextR[y] / nextOmega[y]);
      row.radius = boundingRadius(row.cosTheta, row.sinTheta, kPi * y / ph, kPi * (y + 1) / ph, step);
      // Each side of a cell covers 2^p base texels, so level 2 visits 4 x 4 of them. All columns
      // of a row are alike up to rotation, so one block serves the whole row.
      const int32_t span = 1 << p;
      const double gy = nextY[y] / nextOmega[y], gr = nextR[y] / nextOmega[y];
      double srr = 0.0, syy = 0.0, sry = 0.0, stt = 0.0;
      for (int32_t fy = y * span; fy < (y + 1) * span; ++fy) {
        const PyramidRow& f = full.rows[fy];
        const double w0 = f.omega;
        for (int32_t fx = 0; fx < span; ++fx) {
          // Azimuth of the base column relative to the cell's centre: at level 1 the two columns
          // lie at minus and plus half a base step.
          const double delta = (fx + 0.5) * baseStep - 0.5 * step;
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
        double* s = &sums[(static_cast<int64_t>(y) * pw + x) * 12];
        for (int32_t dy = 0; dy < 2; ++dy) {
          for (int32_t dx = 0; dx < 2; ++dx) {
            const int32_t fy = 2 * y + dy, fx = 2 * x + dx;
            const int64_t fi = static_cast<int64_t>(fy) * w + fx;
            // Only level 1 turns radiance into energy and first moments, using the child centres.
            // Those moments are about the origin, so coarser levels can simply add their
            // children's sums.
            if (p == 1) {
              const PyramidRow& r = fine.rows[fy];
              const double l[3] = {r.sinTheta * fine.cosPhi[fx], r.cosTheta, r.sinTheta * fine.sinPhi[fx]};
              for (int c = 0; c < 3; ++c) {
                const double e = static_cast<double>(fine.planes[c * n0 + fi]) * omega[fy];
                s[c] += e;
                for (int k = 0; k < 3; ++k) s[3 + 3 * c + k] += e * l[k];
              }
            } else {
              const double* f = &prevSums[fi * 12];
              for (int k = 0; k < 12; ++k) s[k] += f[k];
            }
          }
        }
      }
    }
    for (int32_t y = 0; y < ph; ++y) {
      const double gy = nextY[y] / nextOmega[y], gr = nextR[y] / nextOmega[y];
      for (int32_t x = 0; x < pw; ++x) {
        const int64_t i = static_cast<int64_t>(y) * pw + x;
        const double* s = &sums[i * 12];
        // The stored moments are about the cell's centroid: the sum of e * (l - g) equals the sum
        // of e * l less g times the sum of e. The subtraction is done in double, and sums itself
        // stays about the origin for the next level to add.
        const double g[3] = {gr * level.cosPhi[x], gy, gr * level.sinPhi[x]};
        for (int c = 0; c < 3; ++c) {
          level.planes[c * pn + i] = static_cast<float>(s[c]);
          for (int k = 0; k < 3; ++k)
            level.planes[(3 + 3 * c + k) * pn + i] = static_cast<float>(s[3 + 3 * c + k] - g[k] * s[c]);
        }
      }
    }
    // Replaced only now, since the loops above still read the finer level's values.
    omega = nextOmega;
    totalY = nextY;
    totalR = nextR;
    prevSums.swap(sums);
    w = pw;
    h = ph;
  }
  // A map that cannot be halved also succeeds, with level 0 alone.
  return true;
}

}  // namespace orbisene_ref
