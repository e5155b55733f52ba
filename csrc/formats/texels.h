// Texels of float images in the formats of KTX2 textures: IEEE half floats
// (rounded to nearest even, as the JavaScript writer rounds) or float32,
// little-endian, with missing channels set to 1.
#ifndef ORBISENE_FORMATS_TEXELS_H
#define ORBISENE_FORMATS_TEXELS_H

#include <cstdint>

namespace orbisene {
namespace formats {

// Half bits of the float32 with bits x, rounded to nearest even; NaN becomes
// 0, infinities and overflow the largest finite half (65504) of their sign.
uint16_t halfOfBits(uint32_t x);

// `texels` texels of `inputChannels` floats each into `channels` values of
// `bytes` (2: half, 4: float32) each at out, little-endian. Channels past
// the input's are 1. A float32 NaN is written quiet, as a float32 store of
// a JavaScript number leaves it.
void writeTexels(const float* in, int64_t texels, int32_t inputChannels, int32_t channels, int32_t bytes, uint8_t* out);

}  // namespace formats
}  // namespace orbisene

#endif  // ORBISENE_FORMATS_TEXELS_H
