// Radiance .hdr (RGBE) pixels: the scanlines after the header, read and
// written exactly as the package's JavaScript reader and writer did
// (lib/formats/hdr.js keeps the header and every message). Reading is two
// passes: one walk over the file checks every scanline and notes where each
// starts, then rows decode independently (on the pool).
#ifndef ORBISENE_FORMATS_HDR_H
#define ORBISENE_FORMATS_HDR_H

#include <cstdint>

#include "../core/progress.h"
#include "bytes.h"

namespace orbisene {
namespace formats {

// What the check of the scanlines found; the reader words each case.
enum class HdrScan : int32_t {
  kOk = 0,
  kScanlineWidth = 1,  // a run-length scanline declares another width (value)
  kEndsInside = 2,     // the file ends inside a scanline
  kBadRun = 3,
  kBadLiteralRun = 4,
  kRepeatWithoutPixel = 5,  // an old-style repeat at the start of a scanline
  kBadRepeat = 6,
  kStopped = 7,  // the caller asked to stop: nothing was found wrong
};

struct HdrScanResult {
  HdrScan status = HdrScan::kOk;
  int32_t value = 0;
  int32_t row = 0;  // the scanline it concerns
};

// Checks the `height` scanlines of `width` pixels from buf[pos] (buf holds
// `size` bytes) in file order, stopping at the first fault, and stores where
// scanline y starts in rowStarts[y]. Scanlines of 8 to 32767 pixels may be
// new-style run-length; others are flat pixels with old-style repeats. Looks
// at `progress` every few rows and ends with kStopped when it asks to stop.
HdrScanResult indexHdrScanlines(const uint8_t* buf, int64_t size, int64_t pos, int32_t width, int32_t height,
                                int64_t* rowStarts, Progress& progress);

// One checked scanline (from indexHdrScanlines) as RGBE bytes, 4 a pixel.
void decodeHdrScanlineRgbe(const uint8_t* buf, int64_t pos, int32_t width, uint8_t* out);

// One checked scanline as float RGB: m * 2^(e - 136) (a zero exponent gives
// 0, whatever the mantissa), exact in float32; then, with divide set, each
// value / exposure in double, rounded to float32 once.
void decodeHdrScanlineFloat(const uint8_t* buf, int64_t pos, int32_t width, float* out, bool divide, double exposure);

// Every row of a checked image as float RGB (3 * width floats a row), rows on
// the pool. False when `progress` asked to stop (then some rows are unset).
bool decodeHdrImage(const uint8_t* buf, const int64_t* rowStarts, int32_t width, int32_t height, float* out,
                    bool divide, double exposure, Progress& progress);

// RGBE of float RGB pixels: negatives and NaN as 0, infinities saturated,
// frexp's exponent and floor(value * 2^(8 - exp)) per channel.
void floatToRgbe(const float* rgb, int64_t pixels, uint8_t* rgbe);

// Bytes a new-style run-length scanline of `width` pixels takes at most.
inline int64_t maxRleScanlineBytes(int32_t width) { return 4 + int64_t{8} * width; }

// One new-style run-length scanline of RGBE pixels into out (4 header
// bytes, then each channel as runs of 3 or more and literal dumps of at most
// 128); returns the bytes written, at most maxRleScanlineBytes(width).
int64_t encodeRleScanline(const uint8_t* rgbe, int32_t width, uint8_t* out);

// Whether a width takes run-length scanlines.
inline bool rleWidth(int32_t width) { return width >= 8 && width <= 0x7fff; }

enum class EncodeStatus : int32_t { kOk = 0, kStopped = 1, kNoMemory = 2, kCodecError = 3 };

// A whole .hdr file into out: `head` (the header, written by the caller),
// then the pixels: run-length scanlines when `rle` and the width allows,
// flat RGBE otherwise. Pixels are float RGB, or RGBE bytes when rgb is null.
// Stops between rows when progress asks.
EncodeStatus encodeHdrFile(const uint8_t* head, int64_t headBytes, const float* rgb, const uint8_t* rgbe, int32_t width,
                           int32_t height, bool rle, Bytes& out, Progress& progress);

}  // namespace formats
}  // namespace orbisene

#endif  // ORBISENE_FORMATS_HDR_H
