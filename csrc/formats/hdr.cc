// .hdr scanlines; see hdr.h.
#include "hdr.h"

#include <cmath>
#include <cstring>

#include "../core/pool.h"

namespace orbisene {
namespace formats {
namespace {

// 2^(e - 136) for every exponent byte, 0 for e = 0: m * it is exact in float32
// for every mantissa m < 256 (the smallest, 2^-135, is a float32 subnormal).
struct ExponentTable {
  float scale[256];
  ExponentTable() {
    scale[0] = 0.0f;
    for (int e = 1; e < 256; ++e) scale[e] = std::ldexp(1.0f, e - 136);
  }
};

// Built on the first call and shared afterwards. Initialization of a local static is thread-safe
// in C++, which matters because rows decode on the pool.
const ExponentTable& exponents() {
  static const ExponentTable table;
  return table;
}

bool isNewRle(const uint8_t* buf, int64_t size, int64_t pos, int32_t width) {
  // The four header bytes are 2, 2 and the width, high byte first. A third byte of 128 or more
  // cannot start a width up to 32767, so such bytes are read as a flat pixel.
  return rleWidth(width) && pos + 4 <= size && buf[pos] == 2 && buf[pos + 1] == 2 && (buf[pos + 2] & 0x80) == 0;
}

// The count of an old-style repeat as the JavaScript reader formed it,
// `e << shift` on int32: the shift taken mod 32, the result possibly negative.
int32_t repeatCount(uint8_t e, int32_t shift) {
  // Shifting as unsigned avoids signed overflow. With e = 1 and shift 8 the count is 256; with e =
  // 200 and shift 24 it comes out negative.
  return static_cast<int32_t>(static_cast<uint32_t>(e) << (static_cast<uint32_t>(shift) & 31u));
}

HdrScanResult fault(HdrScan status, int32_t row, int32_t value = 0) {
  HdrScanResult r;
  r.status = status;
  r.value = value;
  r.row = row;
  return r;
}

// Checks one scanline from pos; on success *end is where the next starts.
HdrScanResult checkScanline(const uint8_t* buf, int64_t size, int64_t pos, int32_t width, int32_t row, int64_t* end) {
  // Walks the scanline without storing pixels. The decoders repeat this walk with no bounds tests,
  // so whatever is accepted here must keep them inside both the file and the row.
  if (isNewRle(buf, size, pos, width)) {
    const int32_t w = (buf[pos + 2] << 8) | buf[pos + 3];
    if (w != width) return fault(HdrScan::kScanlineWidth, row, w);
    pos += 4;
    // The channels follow one another, each filling exactly width values; a run may not spill into
    // the next channel.
    for (int c = 0; c < 4; ++c) {
      int32_t x = 0;
      while (x < width) {
        if (pos >= size) return fault(HdrScan::kEndsInside, row);
        int32_t count = buf[pos++];
        // Above 128 the byte means a run of count - 128 copies of one value, so 131 is a run of 3.
        // Up to 128 it is the number of literal bytes that follow.
        if (count > 128) {
          count -= 128;
          if (x + count > width || pos >= size) return fault(HdrScan::kBadRun, row);
          ++pos;
        } else {
          // A count of 0 would consume input without advancing x, so it is refused.
          if (count == 0 || x + count > width || pos + count > size) return fault(HdrScan::kBadLiteralRun, row);
          pos += count;
        }
        x += count;
      }
    }
    *end = pos;
    return HdrScanResult{};
  }
  int32_t x = 0;
  int32_t shift = 0;
  while (x < width) {
    if (pos + 4 > size) return fault(HdrScan::kEndsInside, row);
    const uint8_t r = buf[pos], g = buf[pos + 1], b = buf[pos + 2], e = buf[pos + 3];
    pos += 4;
    if (r == 1 && g == 1 && b == 1) {
      if (x == 0) return fault(HdrScan::kRepeatWithoutPixel, row);
      const int32_t count = repeatCount(e, shift);
      // Added in 64 bits, because the count alone can be close to the int32 limit.
      if (static_cast<int64_t>(x) + count > width) return fault(HdrScan::kBadRepeat, row);
      // A zero or negative count adds no pixels but still raises the shift, and the decoders' copy
      // loops behave the same way.
      if (count > 0) x += count;
      // Consecutive repeats supply successively higher bytes of a count: 5 and then 1 add 5 + 256
      // = 261 pixels. An ordinary pixel resets the shift.
      shift += 8;
    } else {
      ++x;
      shift = 0;
    }
  }
  *end = pos;
  return HdrScanResult{};
}

// Mantissas of one new-style scanline as floats, then the exponent channel
// scales them in place: no row of RGBE bytes is needed.
void decodeRleFloat(const uint8_t* buf, int64_t pos, int32_t width, float* out) {
  // Relies on the exponent channel coming last: by then all three mantissas of every pixel are in
  // out. The scanline must have been checked, as nothing here is bounded by the file.
  const float* scale = exponents().scale;
  pos += 4;
  for (int c = 0; c < 4; ++c) {
    int32_t x = 0;
    while (x < width) {
      int32_t count = buf[pos++];
      if (count > 128) {
        count -= 128;
        const uint8_t v = buf[pos++];
        if (c < 3) {
          const float m = static_cast<float>(v);
          for (int32_t k = 0; k < count; ++k) out[(x + k) * 3 + c] = m;
        } else {
          // One exponent serves the whole run, so its scale is looked up once.
          const float s = scale[v];
          for (int32_t k = 0; k < count; ++k) {
            float* p = out + (x + k) * 3;
            p[0] *= s;
            p[1] *= s;
            p[2] *= s;
          }
        }
      } else {
        const uint8_t* src = buf + pos;
        if (c < 3) {
          for (int32_t k = 0; k < count; ++k) out[(x + k) * 3 + c] = static_cast<float>(src[k]);
        } else {
          for (int32_t k = 0; k < count; ++k) {
            const float s = scale[src[k]];
            float* p = out + (x + k) * 3;
            p[0] *= s;
            p[1] *= s;
            p[2] *= s;
          }
        }
        pos += count;
      }
      x += count;
    }
  }
}

void putRgbe(const uint8_t* q, float* p) {
  const float s = exponents().scale[q[3]];
  p[0] = static_cast<float>(q[0]) * s;
  p[1] = static_cast<float>(q[1]) * s;
  p[2] = static_cast<float>(q[2]) * s;
}

}  // namespace

HdrScanResult indexHdrScanlines(const uint8_t* buf, int64_t size, int64_t pos, int32_t width, int32_t height,
                                int64_t* rowStarts, Progress& progress) {
  for (int32_t y = 0; y < height; ++y) {
    // Cheap next to a scanline: a large flat file is read whole here.
    if ((y & 255) == 0 && progress.stopRequested()) return fault(HdrScan::kStopped, y);
    // Stored before the check moves pos to the next scanline. A row's start is known only once the
    // row before it has been walked, so this pass runs in order.
    rowStarts[y] = pos;
    const HdrScanResult r = checkScanline(buf, size, pos, width, y, &pos);
    if (r.status != HdrScan::kOk) return r;
  }
  return HdrScanResult{};
}

void decodeHdrScanlineRgbe(const uint8_t* buf, int64_t pos, int32_t width, uint8_t* out) {
  // A checked scanline: the new-style test needs no bound on the file here.
  if (rleWidth(width) && buf[pos] == 2 && buf[pos + 1] == 2 && (buf[pos + 2] & 0x80) == 0) {
    pos += 4;
    for (int c = 0; c < 4; ++c) {
      int32_t x = 0;
      while (x < width) {
        int32_t count = buf[pos++];
        if (count > 128) {
          count -= 128;
          const uint8_t v = buf[pos++];
          // Channels are stored one after another in the file but interleaved in out, hence the
          // step of 4.
          for (int32_t k = 0; k < count; ++k) out[(x + k) * 4 + c] = v;
        } else {
          for (int32_t k = 0; k < count; ++k) out[(x + k) * 4 + c] = buf[pos + k];
          pos += count;
        }
        x += count;
      }
    }
    return;
  }
  int32_t x = 0;
  int32_t shift = 0;
  while (x < width) {
    const uint8_t* q = buf + pos;
    pos += 4;
    if (q[0] == 1 && q[1] == 1 && q[2] == 1) {
      const int32_t count = repeatCount(q[3], shift);
      // The check refused a repeat at x = 0, so a previous pixel exists. prev stays fixed while x
      // advances, and every copy comes from that one pixel.
      const uint8_t* prev = out + (x - 1) * 4;
      for (int32_t k = 0; k < count; ++k, ++x) std::memcpy(out + x * 4, prev, 4);
      shift += 8;
    } else {
      std::memcpy(out + x * 4, q, 4);
      ++x;
      shift = 0;
    }
  }
}

void decodeHdrScanlineFloat(const uint8_t* buf, int64_t pos, int32_t width, float* out, bool divide, double exposure) {
  if (rleWidth(width) && buf[pos] == 2 && buf[pos + 1] == 2 && (buf[pos + 2] & 0x80) == 0) {
    decodeRleFloat(buf, pos, width, out);
  } else {
    int32_t x = 0;
    int32_t shift = 0;
    while (x < width) {
      const uint8_t* q = buf + pos;
      pos += 4;
      if (q[0] == 1 && q[1] == 1 && q[2] == 1) {
        const int32_t count = repeatCount(q[3], shift);
        const float* prev = out + (x - 1) * 3;
        // Copies three finished floats. Exposure is applied after the whole row is decoded, so
        // repeated pixels are divided once like the others.
        for (int32_t k = 0; k < count; ++k, ++x) std::memcpy(out + x * 3, prev, 12);
        shift += 8;
      } else {
        putRgbe(q, out + x * 3);
        ++x;
        shift = 0;
      }
    }
  }
  if (!divide) return;
  for (int64_t i = 0; i < int64_t{3} * width; ++i) out[i] = static_cast<float>(static_cast<double>(out[i]) / exposure);
}

bool decodeHdrImage(const uint8_t* buf, const int64_t* rowStarts, int32_t width, int32_t height, float* out,
                    bool divide, double exposure, Progress& progress) {
  const int64_t rowFloats = int64_t{3} * width;
  runRows(height, true, [&](int32_t y) {
    // After a stop the remaining rows return at once without being written, and the test after the
    // loop reports the image as incomplete.
    if (progress.stopRequested()) return;
    decodeHdrScanlineFloat(buf, rowStarts[y], width, out + y * rowFloats, divide, exposure);
  });
  return !progress.stopRequested();
}

void floatToRgbe(const float* rgb, int64_t pixels, uint8_t* rgbe) {
  // 255 * 2^119, the largest value RGBE holds; exact in float32 and double.
  constexpr double kMaxRgbe = 255.0 * 0x1p119;
  constexpr double kMinNormal = 0x1p-126;
  for (int64_t i = 0; i < pixels; ++i) {
    double c[3];
    for (int k = 0; k < 3; ++k) {
      const double v = rgb[i * 3 + k];
      // NaN fails v > 0 and becomes 0 along with negatives; infinity is cut to the largest value.
      c[k] = v > 0 ? (v < kMaxRgbe ? v : kMaxRgbe) : 0.0;
    }
    uint8_t* o = rgbe + i * 4;
    std::memset(o, 0, 4);
    const double v = c[0] > c[1] ? (c[0] > c[2] ? c[0] : c[2]) : (c[1] > c[2] ? c[1] : c[2]);
    // Pixels this dark keep the four zero bytes set above.
    if (v < 1e-38) continue;
    int exp;
    if (v >= kMinNormal) {
      const float f = static_cast<float>(v);
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      // Reads frexp's exponent straight from the float's bits: 1.0 has the field 127, giving 1.
      // Subnormals have a field of 0, so they take the frexp branch.
      exp = static_cast<int>(bits >> 23) - 126;
    } else {
      std::frexp(v, &exp);
    }
    if (exp + 128 < 1) continue;
    // Brings the largest channel into 128 to 256. For (1, 0.5, 0.25) exp is 1 and scale 128, so
    // the bytes are 128, 64, 32 and 129; reading back, 128 * 2^(129 - 136) is 1 again.
    const double scale = std::ldexp(1.0, 8 - exp);
    for (int k = 0; k < 3; ++k) {
      const double m = std::floor(c[k] * scale);
      o[k] = static_cast<uint8_t>(m < 255.0 ? m : 255.0);
    }
    o[3] = static_cast<uint8_t>(exp + 128 < 255 ? exp + 128 : 255);
  }
}

namespace {

// One channel of a scanline (its first byte at src, 4 apart) as runs and
// dumps, in the order the JavaScript writer chose them; returns the end.
uint8_t* encodeChannelRle(const uint8_t* src, int32_t width, uint8_t* out) {
  // Alternates between finding the next run worth packing and dumping the bytes before it. The
  // values 5 5 7 7 7 become 2 5 5, then 131 7.
  int32_t x = 0;
  while (x < width) {
    // The next run of 3 or more from x, or none (runStart = width).
    int32_t runStart = x;
    int32_t runLen = 0;
    while (runStart < width) {
      runLen = 1;
      const uint8_t v = src[runStart * 4];
      while (runStart + runLen < width && runLen < 127 && src[(runStart + runLen) * 4] == v) ++runLen;
      if (runLen >= 3) break;
      // A run of 1 or 2 is stepped over whole and joins the literal bytes.
      runStart += runLen;
    }
    // No run was found, so everything left is dumped.
    if (runLen < 3) runStart = width;
    while (x < runStart) {
      // A dump's count must not exceed 128, or it would read as a run: 300 bytes go out as 128,
      // 128 and 44.
      const int32_t n = runStart - x < 128 ? runStart - x : 128;
      *out++ = static_cast<uint8_t>(n);
      for (int32_t k = 0; k < n; ++k) *out++ = src[(x + k) * 4];
      x += n;
    }
    if (runStart < width) {
      *out++ = static_cast<uint8_t>(128 + runLen);
      *out++ = src[runStart * 4];
      x = runStart + runLen;
    }
  }
  return out;
}

}  // namespace

int64_t encodeRleScanline(const uint8_t* rgbe, int32_t width, uint8_t* out) {
  // Callers must keep width within rleWidth: a larger one would set the high bit of the third byte
  // or lose bits, and the header would not be recognized.
  uint8_t* p = out;
  *p++ = 2;
  *p++ = 2;
  *p++ = static_cast<uint8_t>(width >> 8);
  *p++ = static_cast<uint8_t>(width & 0xff);
  for (int c = 0; c < 4; ++c) p = encodeChannelRle(rgbe + c, width, p);
  return p - out;
}

EncodeStatus encodeHdrFile(const uint8_t* head, int64_t headBytes, const float* rgb, const uint8_t* rgbe, int32_t width,
                           int32_t height, bool rle, Bytes& out, Progress& progress) {
  const int64_t pixelBytes = int64_t{4} * width * height;
  const bool useRle = rle && rleWidth(width);
  // Flat pixels take exactly their bytes; run-length ones about as many.
  if (!out.reserve(static_cast<size_t>(headBytes + pixelBytes + (useRle ? int64_t{4} * height + 64 : 0))) ||
      !out.append(head, static_cast<size_t>(headBytes))) {
    return EncodeStatus::kNoMemory;
  }
  if (!useRle) {
    // RGBE bytes, when given, are used as they are and rgb is not read.
    if (rgbe != nullptr)
      return out.append(rgbe, static_cast<size_t>(pixelBytes)) ? EncodeStatus::kOk : EncodeStatus::kNoMemory;
    uint8_t* at = out.extend(static_cast<size_t>(pixelBytes));
    if (at == nullptr) return EncodeStatus::kNoMemory;
    for (int32_t y = 0; y < height; ++y) {
      if (progress.stopRequested()) return EncodeStatus::kStopped;
      floatToRgbe(rgb + int64_t{3} * width * y, width, at + int64_t{4} * width * y);
    }
    return EncodeStatus::kOk;
  }
  // One row of scratch for converting floats, reused for every scanline and left unallocated when
  // RGBE bytes are given.
  Bytes row;
  if (rgbe == nullptr && !row.reserve(static_cast<size_t>(int64_t{4} * width))) return EncodeStatus::kNoMemory;
  const size_t most = static_cast<size_t>(maxRleScanlineBytes(width));
  for (int32_t y = 0; y < height; ++y) {
    if (progress.stopRequested()) return EncodeStatus::kStopped;
    const uint8_t* pixels = rgbe != nullptr ? rgbe + int64_t{4} * width * y : row.data();
    if (rgbe == nullptr) floatToRgbe(rgb + int64_t{3} * width * y, width, row.data());
    // The encoded length is known only afterwards, so the row gets its worst case and the unused
    // tail is given back. At width 1000 that is 8004 bytes; a row packed into 3000 returns 5004.
    uint8_t* at = out.extend(most);
    if (at == nullptr) return EncodeStatus::kNoMemory;
    out.shrinkBy(most - static_cast<size_t>(encodeRleScanline(pixels, width, at)));
  }
  return EncodeStatus::kOk;
}

}  // namespace formats
}  // namespace orbisene
