// Irradiance matrices from nine SH coefficients, the map rendered back from
// them, and the three stages of calcSH9 together.
#ifndef ORBISENE_IRRADIANCE_H
#define ORBISENE_IRRADIANCE_H

#include <cstdint>

#include "latlong.h"
#include "progress.h"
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

// calcSH9 after its arguments are decoded: the coefficients into `sh`, the
// matrices into `mat`, then the map rendered back from `mat`. The three may
// share memory in any way; every stage then reads what the earlier ones left,
// as the one-pixel-at-a-time evaluation does.
void projectAndRenderSH9(LatLongImage& map, void* sh, int32_t shBytes, void* mat, int32_t matBytes, Progress& progress);

}  // namespace orbisene

#endif  // ORBISENE_IRRADIANCE_H
