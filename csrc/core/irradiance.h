// Irradiance matrices from nine SH coefficients, the map rendered back from
// them, and the three stages of calcSH9 together.
#ifndef ORBISENE_IRRADIANCE_H
#define ORBISENE_IRRADIANCE_H

#include <cstdint>

#include "latlong.h"
#include "progress.h"
#include "scratch.h"
#include "sh.h"
#include "simd.h"

namespace orbisene {

// Three lower-triangular 4x4 matrices, r, g and b, each row-major.
struct IrradianceMatrices {
  float m[3][16];
};

// The matrices of `coefficients` into the first 192 bytes at `out`. Refuses
// a buffer shorter than that with one line and writes nothing then.
bool buildIrradianceMatrices(const SH9Coefficients& coefficients, void* out, int32_t byteLength, Progress& progress);

// Every pixel of `map` from the quadratic form of its direction, clamped at 0.
void renderFromIrradianceMatrices(LatLongImage& map, const IrradianceMatrices& matrices,
                                  Lanes lanes = Lanes::kByProcessor);

// The same for 48 floats that may lie in the pixels themselves: pixel by
// pixel, each reading them as they are when it is computed.
void renderFromMatricesInMap(LatLongImage& map, const float* matrices);

// Rows and single pixels of the width x height map that
// renderFromIrradianceMatrices makes, with its bits, without the whole map
// in memory (a preview of the reconstruction needs a few rows at a time).
class IrradianceRows {
 public:
  IrradianceRows(const IrradianceMatrices& matrices, int32_t width, int32_t height, Lanes lanes = Lanes::kByProcessor);
  // False when its tables got no memory.
  bool ok() const { return cosPhi_.ok() && sinPhi_.ok(); }
  // Row i (width * 3 floats) into out. Const: any thread may call it.
  void row(int32_t i, float* out) const;
  // Pixel (row i, column j): 3 floats.
  void pixel(int32_t i, int32_t j, float* out) const;

 private:
  IrradianceMatrices matrices_;
  int32_t width_, height_;
  bool finite_ = true;
  bool wide_ = false;
  Scratch<float> cosPhi_, sinPhi_;
};

// calcSH9 after its arguments are decoded: the coefficients into `sh`, the
// matrices into `mat`, then the map rendered back from `mat`. The three may
// share memory in any way; every stage then reads what the earlier ones left,
// as the one-pixel-at-a-time evaluation does.
void projectAndRenderSH9(LatLongImage& map, void* sh, int32_t shBytes, void* mat, int32_t matBytes, Progress& progress);

}  // namespace orbisene

#endif  // ORBISENE_IRRADIANCE_H
