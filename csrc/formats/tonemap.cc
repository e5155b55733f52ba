// Tone mapping; see tonemap.h.
#include "tonemap.h"

#include <cmath>
#include <cstring>

namespace orbisene {
namespace formats {
namespace {

// x is never negative here. The linear case can pass 1; toneByte clips it.
double applyOperator(ToneOperator op, double x) {
  switch (op) {
    case ToneOperator::kAces:
      // Narkowicz's fit of the ACES filmic curve.
      return (x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14);
    case ToneOperator::kReinhard:
      return x / (1 + x);
    default:
      return x;
  }
}

// Math.round: the nearest integer, halves up, exact for every double.
double roundHalfUp(double t) {
  // 2.5 goes up to 3 and stays; 2.4 goes up to 3, but 2.5 > 2.4 takes it back to 2. Adding 0.5
  // first could itself round up across a step.
  double r = std::ceil(t);
  if (r - 0.5 > t) r -= 1;
  return r;
}

}  // namespace

uint8_t toneByte(double v, const ToneLook& look, bool* undecided) {
  *undecided = false;
  // Negative values and NaN both fail the comparison and become 0.
  const double x = v > 0 ? v * look.gain : 0;
  const double y = applyOperator(look.op, x);
  double s;
  if (!(y > 0)) {
    s = 0;
  } else if (y >= 1) {
    s = 1;
  } else if (y <= 0.0031308) {
    s = 12.92 * y;
  } else {
    s = 1.055 * std::pow(y, 1 / 2.4) - 0.055;
    const double t = s * 255;
    // Bytes change where t has the fraction one half: 100.5000000001 is 1e-10 from it, inside the
    // default margin, and is left to the caller.
    if (std::fabs(t - std::floor(t) - 0.5) < look.margin) {
      *undecided = true;
      return 0;
    }
    return static_cast<uint8_t>(roundHalfUp(t));
  }
  return static_cast<uint8_t>(roundHalfUp(s * 255));
}

void toneMapValues(const float* in, int64_t n, const ToneLook& look, uint8_t* out, int64_t first,
                   Undecided& undecided) {
  for (int64_t i = 0; i < n; ++i) {
    uint32_t bits;
    std::memcpy(&bits, in + i, 4);
    // Negative values have the top bit set, so as unsigned patterns they lie past the end, like
    // +Infinity and NaN, and are computed instead.
    const int16_t t = bits < kToneBucketEnd ? look.table[bits >> kToneBucketShift] : -1;
    if (t >= 0) {
      out[i] = static_cast<uint8_t>(t);
      continue;
    }
    bool open;
    out[i] = toneByte(in[i], look, &open);
    if (open) undecided.add(first + i, in[i]);
  }
}

}  // namespace formats
}  // namespace orbisene
