// Split-sum BRDF table; see brdf.h.
#include "brdf.h"

#include <atomic>
#include <cmath>
#include <cstdint>

#include "bits.h"
#include "pool.h"
#include "scratch.h"

namespace orbisene {

namespace {

// Fills a square table with two floats per texel, by summing the same sample points for every
// texel. The values that depend only on the sample are computed once, the half vectors once per
// row, and texel() then sums them for one view angle. Rows may run concurrently, so each allocates
// its own half vectors and writes only its own part of the output.
constexpr double kPiDouble = 3.141592653589793;

// The factor is 2^-32, which maps the reversed bits into [0, 1): 1 becomes 0.5 and 3 becomes 0.75.
double radicalInverseDouble(uint32_t b) { return static_cast<double>(reverseBits(b)) * 2.3283064365386963e-10; }

// One texel, with the half vectors of its row (hx, hz per sample).
void texel(double nDotV, double roughness, int32_t samples, const double* hx, const double* hz, float* out) {
  // Keeps the division by nv below finite and the square root's argument from going negative.
  double nv = nDotV < 1e-6 ? 1e-6 : nDotV;
  if (nv > 1.0) nv = 1.0;
  const double vx = std::sqrt(1.0 - nv * nv);
  const double vz = nv;
  const double a = roughness * roughness;
  const double k = a / 2.0;
  const double g1v = nv / (nv * (1.0 - k) + k);
  double sa = 0.0;
  double sb = 0.0;
  for (int32_t i = 0; i < samples; ++i) {
    const double vDotH = vx * hx[i] + vz * hz[i];
    // Only z of the reflected direction is needed, because the normal is (0, 0, 1).
    const double lz = (2.0 * vDotH) * hz[i] - vz;
    if (lz > 0.0 && vDotH > 0.0) {
      const double g = g1v * (lz / (lz * (1.0 - k) + k));
      const double gVis = (g * vDotH) / (hz[i] * nv);
      const double fc = std::pow(1.0 - vDotH, 5.0);
      sa += (1.0 - fc) * gVis;
      sb += fc * gVis;
    }
  }
  // Skipped samples still count in the divisor.
  out[0] = static_cast<float>(sa / samples);
  out[1] = static_cast<float>(sb / samples);
}

}  // namespace

void brdfTable(int32_t size, int32_t samples, float* out, Progress& progress) {
  if (size <= 0 || samples <= 0) return;
  // cos(phi) per sample, then per row of roughness the half vectors: the same
  // values the per-texel loop would form, computed once.
  Scratch<double> cosPhi(static_cast<size_t>(samples)), xy(static_cast<size_t>(samples));
  if (!cosPhi.ok() || !xy.ok()) {
    failf(progress, "BRDF table of %d samples: out of memory\n", samples);
    return;
  }
  for (int32_t i = 0; i < samples; ++i) {
    const double u = static_cast<double>(i) / static_cast<double>(samples);
    cosPhi[i] = std::cos((2.0 * kPiDouble) * u);
    xy[i] = radicalInverseDouble(static_cast<uint32_t>(i));
  }
  // Set by any row that fails, so the failure is reported once after all rows.
  std::atomic<bool> outOfMemory{false};
  auto announce = [&](int32_t j) { progress.row(j, size); };
  auto compute = [&](int32_t j) {
    if (progress.stopRequested()) return;
    Scratch<double> h(2 * static_cast<size_t>(samples));
    if (!h.ok()) {
      outOfMemory.store(true);
      return;
    }
    double* hx = h.data();
    double* hz = hx + samples;
    const double r = (static_cast<double>(j) + 0.5) / size;
    const double a = r * r;
    const double a2 = a * a;
    for (int32_t i = 0; i < samples; ++i) {
      const double cosT = std::sqrt((1.0 - xy[i]) / (1.0 + (a2 - 1.0) * xy[i]));
      // Rounding could push this just below zero, hence the clamp before the root.
      const double s = 1.0 - cosT * cosT;
      const double sinT = std::sqrt(s > 0.0 ? s : 0.0);
      hx[i] = sinT * cosPhi[i];
      hz[i] = cosT;
    }
    float* row = out + static_cast<int64_t>(j) * size * 2;
    for (int32_t i = 0; i < size; ++i) texel((static_cast<double>(i) + 0.5) / size, r, samples, hx, hz, row + 2 * i);
  };
  runRows(size, true, announce, compute);
  if (outOfMemory.load()) failf(progress, "BRDF table of %d samples: out of memory\n", samples);
}

}  // namespace orbisene
