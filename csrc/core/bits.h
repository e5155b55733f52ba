// Bit reversal behind the Hammersley points of the GGX sampler and the BRDF table.
#ifndef ORBISENE_BITS_H
#define ORBISENE_BITS_H

#include <cstdint>

namespace orbisene {

inline uint32_t reverseBits(uint32_t b) {
  b = (b << 16) | (b >> 16);
  b = ((b & 0x55555555u) << 1) | ((b & 0xAAAAAAAAu) >> 1);
  b = ((b & 0x33333333u) << 2) | ((b & 0xCCCCCCCCu) >> 2);
  b = ((b & 0x0F0F0F0Fu) << 4) | ((b & 0xF0F0F0F0u) >> 4);
  b = ((b & 0x00FF00FFu) << 8) | ((b & 0xFF00FF00u) >> 8);
  return b;
}

}  // namespace orbisene

#endif  // ORBISENE_BITS_H
