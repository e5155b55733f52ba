// Irradiance matrices, the map rendered back, and calcSH9's stages; see irradiance.h.
#include "irradiance.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "pool.h"
#include "rowblocks.h"
#include "scratch.h"

namespace orbisene {

bool buildIrradianceMatrices(const SH9Coefficients& coefficients, void* out, int32_t byteLength, Progress& progress) {
  if (byteLength < 192) {
    failf(progress, "buffer too small :%d:%d\n", byteLength, 192);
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

namespace {

// A row's pixels side by side in lanes: every lane does the per-pixel
// arithmetic of the straightforward loop in its own order. cp and sp are
// padded to whole groups of lanes.
template <typename V>
ORBISENE_INLINE void renderRowLanes(const float* cp, const float* sp, float s, float c,
                                    const IrradianceMatrices& matrices, float* row, int32_t width) {
  constexpr int32_t L = sizeof(V) / sizeof(float);
  for (int32_t j = 0; j < width; j += L) {
    V cpv, spv;
    std::memcpy(&cpv, cp + j, sizeof cpv);
    std::memcpy(&spv, sp + j, sizeof spv);
    const V a = cpv * s;
    const V b = -(spv * s);
    V value[3];
    for (int ch = 0; ch < 3; ++ch) {
      const float* M = matrices.m[ch];
      V D[4];
      for (int p = 0; p < 4; ++p) {
        D[p] = ((a * M[4 * p + 0] + b * M[4 * p + 1]) + c * M[4 * p + 2]) + M[4 * p + 3];
      }
      const V v = ((D[0] * a + D[1] * b) + D[2] * c) + D[3];
      const V zero = {};
      // Not less than 0: a NaN and -0.0 stay as they are.
      value[ch] = v < zero ? zero : v;
    }
    const int32_t count = width - j < L ? width - j : L;
    float* out = row + j * 3;
    for (int32_t k = 0; k < count; ++k) {
      out[k * 3 + 0] = value[0][k];
      out[k * 3 + 1] = value[1][k];
      out[k * 3 + 2] = value[2][k];
    }
  }
}

void renderRowNarrow(const float* cp, const float* sp, float s, float c, const IrradianceMatrices& matrices, float* row,
                     int32_t width) {
  renderRowLanes<Floats4>(cp, sp, s, c, matrices, row, width);
}

#if ORBISENE_WIDE_LANES
ORBISENE_TARGET_AVX2 void renderRowWide(const float* cp, const float* sp, float s, float c,
                                        const IrradianceMatrices& matrices, float* row, int32_t width) {
  renderRowLanes<Floats8>(cp, sp, s, c, matrices, row, width);
}
#endif

// The straightforward per-pixel loop over the 48 floats at `matrices`. Used
// for matrices with a NaN or an infinity: which NaN an operation passes on
// depends on the order of its operands, and the scalar loop keeps the order of
// the one-pixel evaluation. The floats may lie inside the map: each pixel then
// reads them as the pixels before it left them.
void renderInOrder(float* pixels, int32_t width, int32_t height, const float* matrices) {
  if (width <= 0 || height <= 0) return;  // no pixels, and no row to point at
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
      const float b = -(std::sin(phi) * s);
      float value[3];
      for (int ch = 0; ch < 3; ++ch) {
        const float* M = matrices + 16 * ch;
        float D[4];
        for (int p = 0; p < 4; ++p) {
          D[p] = ((a * M[4 * p + 0] + b * M[4 * p + 1]) + c * M[4 * p + 2]) + M[4 * p + 3];
        }
        value[ch] = ((D[0] * a + D[1] * b) + D[2] * c) + D[3];
      }
      for (int ch = 0; ch < 3; ++ch) row[j * 3 + ch] = value[ch] < 0.0f ? 0.0f : value[ch];
    }
  }
}

}  // namespace

void renderFromIrradianceMatrices(LatLongImage& map, const IrradianceMatrices& matrices, Lanes lanes) {
  float* const pixels = map.pixels;
  const int32_t width = map.width;
  const int32_t height = map.height;
  if (width <= 0 || height <= 0) return;
  for (const auto& channel : matrices.m) {
    for (float e : channel) {
      if (!std::isfinite(e)) return renderInOrder(pixels, width, height, &matrices.m[0][0]);
    }
  }
  const float fw = static_cast<float>(width);
  const float fh = static_cast<float>(height);
  // phi depends on the column only: its sine and cosine are the same floats
  // in every row. Padded to whole groups of eight.
  const int32_t padded = (width + 7) / 8 * 8;
  Scratch<float> cosPhi(static_cast<size_t>(padded)), sinPhi(static_cast<size_t>(padded));
  // Without them, the plain loop gives the same bits.
  if (!cosPhi.ok() || !sinPhi.ok()) return renderInOrder(pixels, width, height, &matrices.m[0][0]);
  for (int32_t j = 0; j < width; ++j) {
    const float phi = ((static_cast<float>(j) / fw) - 0.5f) * 2.0f * kPi;
    cosPhi[j] = std::cos(phi);
    sinPhi[j] = std::sin(phi);
  }
  const float* cp = cosPhi.data();
  const float* sp = sinPhi.data();
  float* const base = pixels;
  const int32_t w = width;
  auto renderRow = renderRowNarrow;
#if ORBISENE_WIDE_LANES
  if (wideLanes(lanes)) renderRow = renderRowWide;
#else
  (void)lanes;
#endif
  forRowBlocks(
      height, width, true,
      [&](int32_t first, int32_t end) {
        for (int32_t i = first; i < end; ++i) {
          const float theta = (static_cast<float>(i) / fh) * kPi;
          const float s = std::sin(theta);
          const float c = std::cos(theta);
          float* row = base + static_cast<int64_t>(i) * w * 3;
          renderRow(cp, sp, s, c, matrices, row, w);
        }
      },
      32768);
}

void renderFromMatricesInMap(LatLongImage& map, const float* matrices) {
  renderInOrder(map.pixels, map.width, map.height, matrices);
}

IrradianceRows::IrradianceRows(const IrradianceMatrices& matrices, int32_t width, int32_t height, Lanes lanes)
    : matrices_(matrices), width_(width), height_(height) {
  for (const auto& channel : matrices.m) {
    for (float e : channel) finite_ = finite_ && std::isfinite(e);
  }
#if ORBISENE_WIDE_LANES
  wide_ = wideLanes(lanes);
#else
  (void)lanes;
#endif
  // As renderFromIrradianceMatrices: each column's sine and cosine, padded to
  // whole groups of eight.
  const int32_t padded = (width + 7) / 8 * 8;
  cosPhi_.reset(static_cast<size_t>(padded));
  sinPhi_.reset(static_cast<size_t>(padded));
  if (!ok()) return;
  const float fw = static_cast<float>(width);
  for (int32_t j = 0; j < width; ++j) {
    const float phi = ((static_cast<float>(j) / fw) - 0.5f) * 2.0f * kPi;
    cosPhi_[j] = std::cos(phi);
    sinPhi_[j] = std::sin(phi);
  }
}

void IrradianceRows::row(int32_t i, float* out) const {
  if (!finite_) {
    // The straightforward order, as the whole map gets it for such matrices.
    for (int32_t j = 0; j < width_; ++j) pixel(i, j, out + j * 3);
    return;
  }
  const float theta = (static_cast<float>(i) / static_cast<float>(height_)) * kPi;
  const float s = std::sin(theta);
  const float c = std::cos(theta);
#if ORBISENE_WIDE_LANES
  if (wide_) return renderRowWide(cosPhi_.data(), sinPhi_.data(), s, c, matrices_, out, width_);
#endif
  renderRowNarrow(cosPhi_.data(), sinPhi_.data(), s, c, matrices_, out, width_);
}

void IrradianceRows::pixel(int32_t i, int32_t j, float* out) const {
  // renderInOrder's arithmetic for one pixel; the lanes do the same per lane.
  const float theta = (static_cast<float>(i) / static_cast<float>(height_)) * kPi;
  const float s = std::sin(theta);
  const float c = std::cos(theta);
  const float phi = ((static_cast<float>(j) / static_cast<float>(width_)) - 0.5f) * 2.0f * kPi;
  const float a = std::cos(phi) * s;
  const float b = -(std::sin(phi) * s);
  for (int ch = 0; ch < 3; ++ch) {
    const float* M = matrices_.m[ch];
    float D[4];
    for (int p = 0; p < 4; ++p) D[p] = ((a * M[4 * p + 0] + b * M[4 * p + 1]) + c * M[4 * p + 2]) + M[4 * p + 3];
    const float value = ((D[0] * a + D[1] * b) + D[2] * c) + D[3];
    out[ch] = value < 0.0f ? 0.0f : value;
  }
}

void projectAndRenderSH9(LatLongImage& map, void* sh, int32_t shBytes, void* mat, int32_t matBytes,
                         Progress& progress) {
  if (!projectSH9(map, sh, shBytes, progress)) return;
  SH9Coefficients coefficients;
  std::memcpy(&coefficients, sh, sizeof coefficients);
  if (!buildIrradianceMatrices(coefficients, mat, matBytes, progress)) return;
  // Only a map with pixels is cleared and rendered back: two negative sizes
  // have a positive product but no pixels, and the caller's data must survive
  // them. The rendering rewrites every byte of the map, so the clear shows
  // only when the matrices share memory with it: then each pixel reads them
  // as the clear and the pixels rendered before it left them.
  if (map.width <= 0 || map.height <= 0) return;
  const int64_t bytes = static_cast<int64_t>(map.width) * map.height * 12;
  if (overlaps(map.pixels, bytes, mat, sizeof(IrradianceMatrices))) {
    std::memset(map.pixels, 0, static_cast<size_t>(bytes));
    renderFromMatricesInMap(map, static_cast<const float*>(mat));
    return;
  }
  IrradianceMatrices matrices;
  std::memcpy(&matrices, mat, sizeof matrices);
  renderFromIrradianceMatrices(map, matrices);
}

}  // namespace orbisene
