// Oracle copy: the straightforward evaluation, kept unchanged while csrc/ gets faster.
// Irradiance matrices from nine SH coefficients, and the map rendered back.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "filters.h"
#include "print.h"
#include "sphere.h"

namespace orbisene_ref {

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
        K22 * l22 - K20 * l20,
        0.0,
        0.0,
        0.0,
        K2 * l2m2,
        (-l22) * K22 - K20 * l20,
        0.0,
        0.0,
        K2 * l21,
        K2 * l2m1,
        K20 * twoL20,
        0.0,
        K1 * l1m1,
        K1 * l11,
        K1 * l10,
        K0 * l00,
    };
    for (int e = 0; e < 16; ++e) m[e] = static_cast<float>(elements[e]);
  }
  std::memcpy(out, &result, sizeof result);
  return true;
}

void LatLongImage::renderFromIrradianceMatrices(const IrradianceMatrices& matrices) {
  const float fw = static_cast<float>(width);
  const float fh = static_cast<float>(height);
  for (int32_t i = 0; i < height; ++i) {
    const float theta = (static_cast<float>(i) / fh) * kPi;
    const float s = std::sin(theta);
    const float c = std::cos(theta);
    float* row = pixels + static_cast<int64_t>(i) * width * 3;
    for (int32_t j = 0; j < width; ++j) {
      const float phi = ((static_cast<float>(j) / fw) - 0.5f) * 2.0f * kPi;
      const float a = std::cos(phi) * s;
      // The mirrored azimuth of the projection.
      const float b = -(std::sin(phi) * s);
      float value[3];
      for (int ch = 0; ch < 3; ++ch) {
        const float* M = matrices.m[ch];
        float D[4];
        for (int p = 0; p < 4; ++p) {
          D[p] = ((a * M[4 * p + 0] + b * M[4 * p + 1]) + c * M[4 * p + 2]) + M[4 * p + 3];
        }
        value[ch] = ((D[0] * a + D[1] * b) + D[2] * c) + D[3];
      }
      for (int ch = 0; ch < 3; ++ch) {
        // Not less than 0: a NaN and -0.0 stay as they are.
        row[j * 3 + ch] = value[ch] < 0.0f ? 0.0f : value[ch];
      }
    }
  }
}

}  // namespace orbisene_ref
