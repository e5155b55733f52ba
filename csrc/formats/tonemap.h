// Tone mapping of float RGB to 8-bit sRGB, byte for byte what the package's
// JavaScript toneMap gives: Math.round(srgb(op(v * gain)) * 255) per value.
// The caller hands in its table of the bytes of whole buckets of float32 bit
// patterns (lib/formats/png.js builds it); the rest is computed here with the
// same double operations. The one libm call, pow in the sRGB curve, may differ
// from JavaScript's in its last bit, which moves a byte only when the value
// lies right at a rounding step: such values are listed for the caller to
// compute, never guessed.
#ifndef ORBISENE_FORMATS_TONEMAP_H
#define ORBISENE_FORMATS_TONEMAP_H

#include <atomic>
#include <cstdint>

namespace orbisene {
namespace formats {

enum class ToneOperator : int32_t { kAces = 0, kReinhard = 1, kLinear = 2 };

// Buckets of 2^12 bit patterns up to +Infinity's.
constexpr int kToneBucketShift = 12;
constexpr uint32_t kToneBucketEnd = 0x7f800000u;
constexpr int32_t kToneBuckets = static_cast<int32_t>(kToneBucketEnd >> kToneBucketShift);

struct ToneLook {
  ToneOperator op = ToneOperator::kAces;
  double gain = 1.0;               // 2^exposure
  const int16_t* table = nullptr;  // kToneBuckets bytes, -1 where each value is computed
  // How close (in units of the byte) to a rounding step a computed value may
  // come before it counts as undecided. A pow off by an ulp moves the result
  // by about 1e-13.
  double margin = 1e-9;
};

// Values whose byte is left to the caller: their index (a double, as script
// reads it) and value, the first `capacity` of them kept; `count` counts all.
struct Undecided {
  double* index = nullptr;
  float* value = nullptr;
  int64_t capacity = 0;
  std::atomic<int64_t> count{0};

  void add(int64_t i, float v) {
    const int64_t k = count.fetch_add(1, std::memory_order_relaxed);
    if (k < capacity) {
      index[k] = static_cast<double>(i);
      value[k] = v;
    }
  }
};

// The byte of one value, computed; *undecided set (and 0 returned) when the
// value lies within look.margin of a rounding step on the pow branch.
uint8_t toneByte(double v, const ToneLook& look, bool* undecided);

// Bytes of n values: the table's where it has one, computed otherwise; the
// undecided ones get 0 and go to `undecided` with index first + i.
void toneMapValues(const float* in, int64_t n, const ToneLook& look, uint8_t* out, int64_t first, Undecided& undecided);

}  // namespace formats
}  // namespace orbisene

#endif  // ORBISENE_FORMATS_TONEMAP_H
