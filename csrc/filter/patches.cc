#include "patches.h"

#include <cmath>

#include "angles.h"
#include "rows.h"

namespace orbisene {
namespace filter {

namespace {

// Bounds on u0 that keep every column number well inside int64.
constexpr double kMostU = 1048576.0;

struct Sum {
  double rgb[3] = {0.0, 0.0, 0.0};
};

// Adds the integral of the radiance over u in [a, b] and v in [c, d]
// (0 <= c, d <= 1, b - a <= 1) to sum: per row, the solid angle of a unit of
// columns times the texels' radiance weighted by the share of each column
// the patch covers.
// A patch of a coarse level spans a large part of the map: it asks to stop
// every 64 rows (a stopped sum is left unfinished; the call's output is then
// discarded).
void addRect(const float* rgb, int32_t width, int32_t height, double a, double b, double c, double d, Sum& sum,
             Progress& progress) {
  if (!(d > c) || !(b > a)) return;
  int32_t y0 = static_cast<int32_t>(std::floor(c * height));
  int32_t y1 = static_cast<int32_t>(std::ceil(d * height)) - 1;
  if (y0 < 0) y0 = 0;
  if (y1 > height - 1) y1 = height - 1;
  const double fa = a * width, fb = b * width;
  const int64_t x0 = static_cast<int64_t>(std::floor(fa)), x1 = static_cast<int64_t>(std::ceil(fb)) - 1;
  const double columnAngle = 2.0 * kPi / width;
  for (int32_t y = y0; y <= y1; ++y) {
    if (((y - y0) & 63) == 63 && progress.stopRequested()) return;
    const double t0 = c > static_cast<double>(y) / height ? c : static_cast<double>(y) / height;
    const double t1 = d < static_cast<double>(y + 1) / height ? d : static_cast<double>(y + 1) / height;
    if (!(t1 > t0)) continue;
    const double rowAngle = (std::cos(kPi * t0) - std::cos(kPi * t1)) * columnAngle;
    double row[3] = {0.0, 0.0, 0.0};
    const float* line = rgb + static_cast<int64_t>(y) * width * 3;
    for (int64_t x = x0; x <= x1; ++x) {
      const double lo = fa > static_cast<double>(x) ? fa : static_cast<double>(x);
      const double hi = fb < static_cast<double>(x + 1) ? fb : static_cast<double>(x + 1);
      const double share = hi - lo;
      int64_t column = x % width;
      if (column < 0) column += width;
      const float* p = line + column * 3;
      for (int ch = 0; ch < 3; ++ch) row[ch] += share * p[ch];
    }
    for (int ch = 0; ch < 3; ++ch) sum.rgb[ch] += row[ch] * rowAngle;
  }
}

// Solid angle of u in [a, b], v in [c, d] for 0 <= c <= d <= 1.
double rectAngle(double a, double b, double c, double d) {
  if (!(d > c) || !(b > a)) return 0.0;
  return 2.0 * kPi * (b - a) * (std::cos(kPi * c) - std::cos(kPi * d));
}

// Patch [a, b] x [c, d], parts beyond a pole folded back over it.
void patchValue(const float* rgb, int32_t width, int32_t height, double a, double b, double c, double d, float* out,
                Progress& progress) {
  Sum sum;
  double omega = 0.0;
  const double mid0 = c > 0.0 ? c : 0.0, mid1 = d < 1.0 ? d : 1.0;
  addRect(rgb, width, height, a, b, mid0, mid1, sum, progress);
  omega += rectAngle(a, b, mid0, mid1);
  if (c < 0.0) {
    const double lo = d < 0.0 ? -d : 0.0;
    addRect(rgb, width, height, a + 0.5, b + 0.5, lo, -c, sum, progress);
    omega += rectAngle(a, b, lo, -c);
  }
  if (d > 1.0) {
    const double hi = c > 1.0 ? 2.0 - c : 1.0;
    addRect(rgb, width, height, a + 0.5, b + 0.5, 2.0 - d, hi, sum, progress);
    omega += rectAngle(a, b, 2.0 - d, hi);
  }
  for (int ch = 0; ch < 3; ++ch) out[ch] = static_cast<float>(omega > 0.0 ? sum.rgb[ch] / omega : 0.0);
}

}  // namespace

bool validPatchGrid(const PatchGrid& g) {
  const bool finite = std::isfinite(g.u0) && std::isfinite(g.du) && std::isfinite(g.v0) && std::isfinite(g.dv);
  return g.columns >= 1 && g.rows >= 1 && finite && g.du > 0.0 && g.du <= 1.0 && g.dv > 0.0 &&
         std::fabs(g.u0) <= kMostU && g.v0 >= -1.0 && g.v0 + g.rows * g.dv <= 2.0 && g.out != nullptr;
}

bool averagePatches(const float* rgb, int32_t width, int32_t height, const PatchGrid* grids, int32_t count,
                    Progress& caller) {
  // A patch may stop among its rows: the call then stopped, whatever the rows say.
  StopWatch progress(caller);
  if (width < 1 || height < 1 || count < 0) return false;
  int64_t rows = 0;
  for (int32_t k = 0; k < count; ++k) {
    if (!validPatchGrid(grids[k])) return false;
    rows += grids[k].rows;
  }
  if (rows > INT32_MAX) return false;
  const bool finished = runStoppable(static_cast<int32_t>(rows), progress, [&](int32_t row) {
    int32_t k = 0, j = row;
    while (j >= grids[k].rows) j -= grids[k++].rows;
    const PatchGrid& g = grids[k];
    const double c = g.v0 + j * g.dv, d = g.v0 + (j + 1) * g.dv;
    for (int32_t i = 0; i < g.columns; ++i) {
      const double a = g.u0 + i * g.du, b = g.u0 + (i + 1) * g.du;
      patchValue(rgb, width, height, a, b, c, d, g.out + (static_cast<int64_t>(j) * g.columns + i) * 3, progress);
    }
  });
  return finished && !progress.said();
}

}  // namespace filter
}  // namespace orbisene
