#include "cube.h"

#include <atomic>
#include <cmath>

#include "../core/pool.h"

namespace orbisene {
namespace filter {

namespace {

constexpr double kPi = 3.14159265358979323846;

void normalised(const double v[3], float* out) {
  const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(v[k] / len);
}

// Bilinear between texel centres; across the azimuth seam it wraps, past the
// first or last row's centre it holds that row.
void bilinear(const float* rgb, int32_t width, int32_t height, double x, double y, double z, double out[3]) {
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
  for (int c = 0; c < 3; ++c) {
    const double p00 = rgb[(static_cast<int64_t>(y0) * width + x0) * 3 + c];
    const double p10 = rgb[(static_cast<int64_t>(y0) * width + x1) * 3 + c];
    const double p01 = rgb[(static_cast<int64_t>(y1) * width + x0) * 3 + c];
    const double p11 = rgb[(static_cast<int64_t>(y1) * width + x1) * 3 + c];
    const double top = p00 + (p10 - p00) * tx;
    const double bottom = p01 + (p11 - p01) * tx;
    out[c] = top + (bottom - top) * ty;
  }
}

}  // namespace

void cubeTexelVector(int32_t face, int32_t size, double s, double t, double out[3]) {
  (void)size;
  double gl[3];
  switch (face) {
    case 0: gl[0] = 1.0; gl[1] = -t; gl[2] = -s; break;
    case 1: gl[0] = -1.0; gl[1] = -t; gl[2] = s; break;
    case 2: gl[0] = s; gl[1] = 1.0; gl[2] = t; break;
    case 3: gl[0] = s; gl[1] = -1.0; gl[2] = -t; break;
    case 4: gl[0] = s; gl[1] = -t; gl[2] = 1.0; break;
    default: gl[0] = -s; gl[1] = -t; gl[2] = -1.0; break;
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

bool resampleCube(const float* rgb, int32_t width, int32_t height, int32_t size, float* out, Progress& progress) {
  // Sub-samples no farther apart than the map's texels (a cube texel spans
  // about pi / (2 size), a map texel 2 pi / width).
  int32_t k = static_cast<int32_t>(std::ceil(static_cast<double>(width) / size));
  k = k < 2 ? 2 : (k > 16 ? 16 : k);
  const int32_t rows = 6 * size;
  std::atomic<bool> stopped{false};
  runRows(
      rows, true, [&](int32_t row) { progress.row(row, rows); },
      [&](int32_t row) {
        if (stopped.load(std::memory_order_relaxed) || progress.stopRequested()) {
          stopped.store(true, std::memory_order_relaxed);
          return;
        }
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
              bilinear(rgb, width, height, v[0] * inv, v[1] * inv, v[2] * inv, c);
              for (int ch = 0; ch < 3; ++ch) sum[ch] += c[ch] * w;
              weight += w;
            }
          }
          float* o = out + ((static_cast<int64_t>(f) * size + j) * size + i) * 3;
          for (int ch = 0; ch < 3; ++ch) o[ch] = static_cast<float>(sum[ch] / weight);
        }
      });
  return !stopped.load();
}

}  // namespace filter
}  // namespace orbisene
