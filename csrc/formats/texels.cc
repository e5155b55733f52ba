// KTX2 texels; see texels.h.
#include "texels.h"

#include <cstring>

namespace orbisene {
namespace formats {

uint16_t halfOfBits(uint32_t x) {
  const uint32_t sign = (x >> 16) & 0x8000u;
  const int32_t e = static_cast<int32_t>((x >> 23) & 0xffu);
  const uint32_t m = x & 0x7fffffu;
  // NaN loses its sign as well; infinity becomes the largest finite half.
  if (e == 0xff) return static_cast<uint16_t>(m != 0 ? 0 : sign | 0x7bffu);
  const int32_t he = e - 127 + 15;
  if (he >= 0x1f) return static_cast<uint16_t>(sign | 0x7bffu);
  if (he <= 0) {
    // Below 2^-25, less than half the smallest subnormal half, so it rounds to a zero that keeps
    // its sign.
    if (he < -10) return static_cast<uint16_t>(sign);
    const uint32_t mm = m | 0x800000u;
    // Subnormal halves count in units of 2^-24, so the mantissa with its implicit 1 moves down by
    // 14 bits at he = 0 and one more for each step below.
    const int32_t shift = 14 - he;
    uint32_t h = mm >> shift;
    const uint32_t rem = mm & ((1u << shift) - 1u);
    const uint32_t half = 1u << (shift - 1);
    if (rem > half || (rem == half && (h & 1u))) ++h;
    return static_cast<uint16_t>(sign | h);
  }
  uint32_t h = (static_cast<uint32_t>(he) << 10) | (m >> 13);
  const uint32_t rem = m & 0x1fffu;
  // On a tie only an odd h goes up. The carry may run into the exponent, which gives the next
  // power of two, as it should.
  if (rem > 0x1000u || (rem == 0x1000u && (h & 1u))) ++h;
  // 65520 ties between 65504 and 65536 and rounds up to the infinity pattern, so it is brought
  // back to 65504.
  if ((h & 0x7fffu) >= 0x7c00u) return static_cast<uint16_t>(sign | 0x7bffu);
  return static_cast<uint16_t>(sign | h);
}

namespace {

constexpr uint16_t kHalfOne = 0x3c00;
constexpr uint32_t kFloatOne = 0x3f800000u;

inline void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

void writeTexels(const float* in, int64_t texels, int32_t inputChannels, int32_t channels, int32_t bytes,
                 uint8_t* out) {
  for (int64_t t = 0; t < texels; ++t) {
    const float* src = in + t * inputChannels;
    // Input channels past `channels` are skipped; RGB written as four channels gets alpha 1.
    for (int32_t c = 0; c < channels; ++c) {
      uint32_t bits = kFloatOne;
      if (c < inputChannels) std::memcpy(&bits, src + c, 4);
      if (bytes == 2) {
        put16(out, c < inputChannels ? halfOfBits(bits) : kHalfOne);
      } else {
        // All exponent bits set with a nonzero mantissa is a NaN; the top mantissa bit makes it
        // quiet.
        if ((bits & 0x7f800000u) == 0x7f800000u && (bits & 0x7fffffu) != 0) bits |= 0x400000u;
        put32(out, bits);
      }
      out += bytes;
    }
  }
}

}  // namespace formats
}  // namespace orbisene
