/*
 * Compares a filtered cube with the exact one and judges the result against targets. Both cubes
 * are reduced to luminance, then one pass weighted by solid angle collects relative error, mean
 * and first moment, and a second looks for jumps between neighbouring texels at face edges. Both
 * inputs must hold RGB texels in the order of cubeDirections.
 */
#include "figures.h"

#include <cmath>

#include "exact.h"

namespace orbisene_exact {

namespace {

const double kPi = std::acos(-1.0);

double lum(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

// Both vectors must have unit length, since the dot product is taken as the cosine without
// dividing.
double angle(const double* a, const double* b) {
  const double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  return std::acos(std::fmax(-1.0, std::fmin(1.0, c)));
}

// Largest luminance step per radian between neighbours, across face edges
// (first) and inside faces (second).
void steps(const std::vector<double>& y, const std::vector<double>& dirs, int32_t size, double& across,
           double& inside) {
  across = 0;
  inside = 0;
  for (int32_t f = 0; f < 6; ++f) {
    for (int32_t j = 0; j < size; ++j) {
      for (int32_t i = 0; i < size; ++i) {
        const int64_t a = (static_cast<int64_t>(f) * size + j) * size + i;
        // Right and down neighbours; past the edge, the texel just beyond it.
        const int32_t di[2] = {1, 0}, dj[2] = {0, 1};
        for (int k = 0; k < 2; ++k) {
          const int32_t ni = i + di[k], nj = j + dj[k];
          int64_t b;
          bool edge = false;
          if (ni < size && nj < size) {
            b = (static_cast<int64_t>(f) * size + nj) * size + ni;
          } else {
            // A quarter texel past the edge lies in the neighbouring face.
            double d[3];
            // Centres are at whole indices and the face ends half a texel further, at size - 0.5,
            // so adding 0.75 crosses it; with size 4, 3 becomes 3.75.
            cubeTexelDirection(f, size, i + 0.75 * di[k], j + 0.75 * dj[k], d);
            b = cubeTexelOf(d, size);
            edge = true;
          }
          // Dividing by the angle makes steps comparable, as texels near a face's corners are
          // closer together than those in its middle.
          const double step = std::fabs(y[a] - y[b]) / angle(&dirs[a * 3], &dirs[b * 3]);
          double& slot = edge ? across : inside;
          if (step > slot) slot = step;
        }
      }
    }
  }
}

}  // namespace

Figures compare(const std::vector<float>& ours, const std::vector<double>& exact, int32_t size, double floor) {
  const std::vector<double> dirs = cubeDirections(size);
  const std::vector<double> omega = cubeSolidAngles(size);
  const size_t n = omega.size();
  std::vector<double> yo(n), ye(n);
  for (size_t i = 0; i < n; ++i) {
    yo[i] = lum(ours[i * 3], ours[i * 3 + 1], ours[i * 3 + 2]);
    ye[i] = lum(exact[i * 3], exact[i * 3 + 1], exact[i * 3 + 2]);
  }
  Figures f;
  double sq = 0, total = 0, so = 0, se = 0, mo[3] = {0, 0, 0}, me[3] = {0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    // The floor keeps nearly black texels from ruling the error: 0.003 against 0.001 with a floor
    // of 0.01 counts as 0.2, not 2.
    const double den = std::fmax(ye[i], floor);
    const double e = (yo[i] - ye[i]) / den;
    sq += omega[i] * e * e;
    total += omega[i];
    so += omega[i] * yo[i];
    se += omega[i] * ye[i];
    for (int k = 0; k < 3; ++k) {
      mo[k] += omega[i] * yo[i] * dirs[i * 3 + k];
      me[k] += omega[i] * ye[i] * dirs[i * 3 + k];
    }
    f.maxRatio = std::fmax(f.maxRatio, yo[i] / den);
  }
  f.rms = std::sqrt(sq / total);
  f.meanError = so / se - 1.0;
  const double lo = std::sqrt(mo[0] * mo[0] + mo[1] * mo[1] + mo[2] * mo[2]);
  const double le = std::sqrt(me[0] * me[0] + me[1] * me[1] + me[2] * me[2]);
  // Without a clear direction in the exact cube, or with a zero moment in ours, momentDegrees
  // keeps its initial value.
  if (le > 1e-6 * se && lo > 0) {
    const double ua[3] = {mo[0] / lo, mo[1] / lo, mo[2] / lo}, ub[3] = {me[0] / le, me[1] / le, me[2] / le};
    f.momentDegrees = angle(ua, ub) * 180.0 / kPi;
  }
  double acrossO, insideO, acrossE, insideE;
  steps(yo, dirs, size, acrossO, insideO);
  steps(ye, dirs, size, acrossE, insideE);
  // Steps below a hundredth of the floor per radian are rounding, not seams.
  const double least = 0.01 * floor;
  // A value above 1 means the steepest step lies across a face edge. The lower bound also avoids
  // dividing by zero on flat faces.
  f.seam = acrossO / std::fmax(insideO, least);
  f.seamExact = acrossE / std::fmax(insideE, least);
  return f;
}

bool withinSpecular(const Figures& f, const Targets& t) {
  return f.rms <= t.rms && f.maxRatio <= t.maxRatio && std::fabs(f.meanError) <= t.meanError &&
         f.momentDegrees <= t.momentDegrees && f.seam <= std::fmax(1.0, f.seamExact * 1.05);
}

// Judges mean and direction alone; error per texel, peak ratio and seam are not looked at.
bool withinMirror(const Figures& f, const Targets& t) {
  return std::fabs(f.meanError) <= t.meanError && f.momentDegrees <= t.momentDegrees;
}

}  // namespace orbisene_exact
