// Irradiance matrices from nine SH coefficients, and the map rendered back.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filters.h"
#include "print.h"
#include "rowblocks.h"
#include "sphere.h"

namespace orbisene {

bool buildIrradianceMatrices(const SH9Coefficients& coefficients, void* out, int32_t byteLength) {
  if (byteLength < 192) {
    say("buffer too small :%d:%d\n", byteLength, 192);
    return false;
  }
  IrradianceMatrices result;
  for (int ch = 0; ch < 3; ++ch) {
    double L[9];
    for (int k = 0; k < 9; ++k) {
      const Rgb& c = coefficients.c[k];
      L[k] = static_cast<double>(ch == 0 ? c.r : (ch == 1 ? c.g : c.b));
    }
    // Entry k holds (l, m) with k = l*l + l + m.
    const double l00 = L[0], l1m1 = L[1], l10 = L[2], l11 = L[3];
    const double l2m2 = L[4], l2m1 = L[5], l20 = L[6], l21 = L[7], l22 = L[8];
    // The doubling of L(2,0) is a float32 operation before the widening.
    const float l20f = ch == 0 ? coefficients.c[6].r : (ch == 1 ? coefficients.c[6].g : coefficients.c[6].b);
    const double twoL20 = static_cast<double>(2.0f * l20f);
    float* m = result.m[ch];
    // Lower triangular: each cross term's whole weight sits below the diagonal.
    const double elements[16] = {
        K22 * l22 - K20 * l20, 0.0, 0.0, 0.0,
        K2 * l2m2, (-l22) * K22 - K20 * l20, 0.0, 0.0,
        K2 * l21, K2 * l2m1, K20 * twoL20, 0.0,
        K1 * l1m1, K1 * l11, K1 * l10, K0 * l00,
    };
    for (int e = 0; e < 16; ++e) m[e] = static_cast<float>(elements[e]);
  }
  std::memcpy(out, &result, sizeof result);
  return true;
}

namespace {

typedef float Lanes8 __attribute__((vector_size(32)));

// Eight pixels of a row side by side: every lane does the per-pixel
// arithmetic of the straightforward loop in its own order.
inline void renderEight(const float* cp, const float* sp, float s, float c, const IrradianceMatrices& matrices,
                        float* out, int32_t count) {
  Lanes8 cpv, spv;
  std::memcpy(&cpv, cp, sizeof cpv);
  std::memcpy(&spv, sp, sizeof spv);
  const Lanes8 a = cpv * s;
  const Lanes8 b = -(spv * s);
  Lanes8 value[3];
  for (int ch = 0; ch < 3; ++ch) {
    const float* M = matrices.m[ch];
    Lanes8 D[4];
    for (int p = 0; p < 4; ++p) {
      D[p] = ((a * M[4 * p + 0] + b * M[4 * p + 1]) + c * M[4 * p + 2]) + M[4 * p + 3];
    }
    const Lanes8 v = ((D[0] * a + D[1] * b) + D[2] * c) + D[3];
    const Lanes8 zero = {};
    value[ch] = v < zero ? zero : v;
  }
  for (int32_t k = 0; k < count; ++k) {
    out[k * 3 + 0] = value[0][k];
    out[k * 3 + 1] = value[1][k];
    out[k * 3 + 2] = value[2][k];
  }
}

}  // namespace

void LatLongImage::renderFromIrradianceMatrices(const IrradianceMatrices& matrices) {
  if (width <= 0 || height <= 0) return;
  const float fw = static_cast<float>(width);
  const float fh = static_cast<float>(height);
  // phi depends on the column only: its sine and cosine are the same floats
  // in every row. Padded to whole groups of eight.
  const int32_t padded = (width + 7) / 8 * 8;
  std::vector<float> cosPhi(static_cast<size_t>(padded), 0.0f), sinPhi(static_cast<size_t>(padded), 0.0f);
  for (int32_t j = 0; j < width; ++j) {
    const float phi = ((static_cast<float>(j) / fw) - 0.5f) * 2.0f * kPi;
    cosPhi[j] = std::cos(phi);
    sinPhi[j] = std::sin(phi);
  }
  const float* cp = cosPhi.data();
  const float* sp = sinPhi.data();
  float* const base = pixels;
  const int32_t w = width;
  forRowBlocks(height, width, true, [&](int32_t first, int32_t end) {
    for (int32_t i = first; i < end; ++i) {
      const float theta = (static_cast<float>(i) / fh) * kPi;
      const float s = std::sin(theta);
      const float c = std::cos(theta);
      float* row = base + static_cast<int64_t>(i) * w * 3;
      for (int32_t j = 0; j < w; j += 8) {
        renderEight(cp + j, sp + j, s, c, matrices, row + j * 3, w - j < 8 ? w - j : 8);
      }
    }
  });
}

}  // namespace orbisene
