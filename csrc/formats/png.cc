// PNG encoding; see png.h.
#include "png.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace orbisene {
namespace formats {
namespace {

// The distance of v from zero as a signed byte: 255 stands for -1 and counts 1, 128 counts 128. A
// small step down then costs as little as a small step up.
inline int64_t signedSize(uint8_t v) { return v < 128 ? v : 256 - v; }

// The neighbour nearest to a + b - c, where a is left, b above and c above left. With a = 10, b =
// 20, c = 12 the distances are 8, 2 and 6, so b is taken. Ties go to a, then b: a PNG decoder
// breaks them in this order, and another order would decode to other pixels.
inline uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// PNG stores its integers high byte first; shifts give that on a host of either byte order.
void put32be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// A chunk at the end of out: length, type, data, the CRC of type and data.
bool chunk(Bytes& out, const char* type, const uint8_t* data, uint32_t length) {
  uint8_t* head = out.extend(8);
  if (head == nullptr) return false;
  put32be(head, length);
  std::memcpy(head + 4, type, 4);
  // Null data belongs with length 0 only, as for IEND: the step back to the type below counts
  // length bytes whether or not they were appended.
  if (data != nullptr && !out.append(data, length)) return false;
  // Found from the end of out rather than from head, so it holds even if the append moved the
  // buffer. The CRC leaves out the length field before the type.
  const uint8_t* typed = out.data() + out.size() - length - 4;
  const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), typed, length + 4));
  uint8_t* tail = out.extend(4);
  if (tail == nullptr) return false;
  put32be(tail, crc);
  return true;
}

// Output bytes a deflate call writes at most between two looks at the stop
// request: a few milliseconds of level 6.
constexpr uInt kDeflateSlice = 256 * 1024;

}  // namespace

int64_t filterRow(int f, const uint8_t* row, const uint8_t* up, int32_t n, int32_t bpp, uint8_t* out) {
  // The first pixel's bytes have no left neighbour, so the filters that look left treat them
  // apart; the minimum keeps a row shorter than one pixel in bounds.
  const int32_t head = bpp < n ? bpp : n;
  int64_t sum = 0;
  switch (f) {
    case 0:
      for (int32_t i = 0; i < n; ++i) sum += signedSize(out[i] = row[i]);
      break;
    case 1:
      for (int32_t i = 0; i < head; ++i) sum += signedSize(out[i] = row[i]);
      // The difference wraps modulo 256, which the decoder's addition undoes: 3 - 5 is stored as
      // 254 and counts 2 in the sum.
      for (int32_t i = bpp; i < n; ++i) sum += signedSize(out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]));
      break;
    case 2:
      for (int32_t i = 0; i < n; ++i) sum += signedSize(out[i] = static_cast<uint8_t>(row[i] - up[i]));
      break;
    case 3:
      for (int32_t i = 0; i < head; ++i) sum += signedSize(out[i] = static_cast<uint8_t>(row[i] - (up[i] >> 1)));
      for (int32_t i = bpp; i < n; ++i) {
        // The two neighbours are added as int, so the carry survives the halving: 200 and 100 give
        // 150.
        sum += signedSize(out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + up[i]) >> 1)));
      }
      break;
    default:
      // Paeth with a = c = 0 picks b.
      for (int32_t i = 0; i < head; ++i) sum += signedSize(out[i] = static_cast<uint8_t>(row[i] - up[i]));
      for (int32_t i = bpp; i < n; ++i) {
        sum += signedSize(out[i] = static_cast<uint8_t>(row[i] - paeth(row[i - bpp], up[i], up[i - bpp])));
      }
      break;
  }
  return sum;
}

namespace {

// Row y of raw behind its filter byte at out (row y of the filtered image);
// `zero` the row of zeros above the first, null for later rows; trial holds
// rowBytes bytes.
void filterOneRow(const uint8_t* raw, int64_t rowBytes, int32_t n, int32_t bpp, int32_t y, const uint8_t* zero,
                  uint8_t* trial, uint8_t* out) {
  const uint8_t* row = raw + y * rowBytes;
  const uint8_t* up = zero != nullptr ? zero : raw + (y - 1) * rowBytes;
  // Filtered rows are one byte longer than raw ones; at points past the filter byte, which is
  // at[-1]. With rowBytes 12, row 2 starts at 26 and its pixels at 27.
  uint8_t* at = out + y * (rowBytes + 1) + 1;
  // Filter 0 goes straight into place as the first candidate; the others are tried in trial and
  // copied over it only when they win.
  int64_t best = filterRow(0, row, up, n, bpp, at);
  at[-1] = 0;
  for (int f = 1; f < 5; ++f) {
    const int64_t sum = filterRow(f, row, up, n, bpp, trial);
    // Strictly less, so on equal sums the lowest filter number stays; another tie rule would
    // change the bytes of the file.
    if (sum < best) {
      best = sum;
      at[-1] = static_cast<uint8_t>(f);
      std::memcpy(at, trial, static_cast<size_t>(rowBytes));
    }
  }
}

}  // namespace

void filterRows(const uint8_t* raw, int64_t rowBytes, int32_t height, int32_t bpp, uint8_t* out, uint8_t* scratch) {
  const int32_t n = static_cast<int32_t>(rowBytes);
  // The first half of scratch takes the trial rows, the second the zeros that stand above row 0.
  uint8_t* trial = scratch;
  uint8_t* zero = scratch + rowBytes;
  std::memset(zero, 0, static_cast<size_t>(rowBytes));
  for (int32_t y = 0; y < height; ++y) filterOneRow(raw, rowBytes, n, bpp, y, y > 0 ? nullptr : zero, trial, out);
}

EncodeStatus encodePng(const uint8_t* raw, int32_t width, int32_t height, int32_t bitDepth, int32_t channels,
                       Bytes& out, Progress& progress) {
  const int32_t bpp = channels * (bitDepth / 8);
  const int64_t rowBytes = int64_t{bpp} * width;
  const int64_t filteredBytes = (rowBytes + 1) * height;
  // filterRow counts a row in int32 and zlib takes the whole input in one 32-bit avail_in, so
  // larger images are refused before anything is allocated.
  if (filteredBytes > int64_t{UINT32_MAX} || rowBytes > INT32_MAX) return EncodeStatus::kNoMemory;
  Bytes filtered;
  Bytes scratch;
  if (!filtered.reserve(static_cast<size_t>(filteredBytes)) || !scratch.reserve(static_cast<size_t>(2 * rowBytes))) {
    return EncodeStatus::kNoMemory;
  }
  uint8_t* rows = filtered.extend(static_cast<size_t>(filteredBytes));
  uint8_t* zero = scratch.data() + rowBytes;
  std::memset(zero, 0, static_cast<size_t>(rowBytes));
  for (int32_t y = 0; y < height; ++y) {
    // Looked at every 64 rows, row 0 included. No deflate state exists yet, so this return has
    // none to release.
    if ((y & 63) == 0 && progress.stopRequested()) return EncodeStatus::kStopped;
    filterOneRow(raw, rowBytes, static_cast<int32_t>(rowBytes), bpp, y, y > 0 ? nullptr : zero, scratch.data(), rows);
  }

  z_stream zs;
  // Zeroed allocator fields make zlib use its own default allocator; they must be set before
  // deflateInit2 reads them.
  std::memset(&zs, 0, sizeof zs);
  // node:zlib's deflateSync({ level: 6 }): windowBits 15, memLevel 8, the default strategy.
  const int init = deflateInit2(&zs, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  if (init != Z_OK) return init == Z_MEM_ERROR ? EncodeStatus::kNoMemory : EncodeStatus::kCodecError;
  const uLong bound = deflateBound(&zs, static_cast<uLong>(filteredBytes));
  static const uint8_t kSignature[8] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a};
  uint8_t ihdr[13];
  put32be(ihdr, static_cast<uint32_t>(width));
  put32be(ihdr + 4, static_cast<uint32_t>(height));
  ihdr[8] = static_cast<uint8_t>(bitDepth);
  ihdr[9] = channels == 4 ? 6 : 2;  // truecolour with alpha, or without
  // Deflate compression, the standard set of row filters, no interlacing.
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  EncodeStatus status = EncodeStatus::kOk;
  // Signature 8, IHDR 8 + 13 + 4 = 25, IDAT header 8, stream at most bound, its CRC 4, IEND 12.
  // From here on failures go into status instead of returning, so that deflateEnd below is still
  // reached.
  if (!out.reserve(8 + 25 + 8 + bound + 4 + 12) || !out.append(kSignature, 8) || !chunk(out, "IHDR", ihdr, 13)) {
    status = EncodeStatus::kNoMemory;
  }
  const size_t idatAt = out.size();
  // Room for the IDAT length and type, filled in once the packed size is known.
  uint8_t* head = status == EncodeStatus::kOk ? out.extend(8) : nullptr;
  uint8_t* data = head != nullptr ? out.extend(bound) : nullptr;
  if (status == EncodeStatus::kOk && data == nullptr) status = EncodeStatus::kNoMemory;
  if (status == EncodeStatus::kOk) {
    // All the input at once with Z_FINISH, as deflateSync gives it; the
    // output in slices so that a stop is seen between them.
    zs.next_in = rows;
    zs.avail_in = static_cast<uInt>(filteredBytes);
    zs.next_out = data;
    int rc = Z_OK;
    while (rc == Z_OK) {
      if (progress.stopRequested()) {
        status = EncodeStatus::kStopped;
        break;
      }
      // next_out moves on by itself; only avail_out is renewed. A bound of 600000 is offered as
      // 262144, 262144 and at most 75712 bytes. Z_OK means there is more to write, Z_STREAM_END
      // ends the loop, and any other code becomes kCodecError.
      const uLong room = bound - zs.total_out;
      zs.avail_out = static_cast<uInt>(room < kDeflateSlice ? room : kDeflateSlice);
      rc = deflate(&zs, Z_FINISH);
    }
    if (status == EncodeStatus::kOk && rc != Z_STREAM_END) status = EncodeStatus::kCodecError;
  }
  const uLong packed = zs.total_out;
  deflateEnd(&zs);
  if (status != EncodeStatus::kOk) return status;
  // The IDAT chunk around the stream, then IEND.
  out.shrinkBy(static_cast<size_t>(bound - packed));
  // The length counts the stream alone, while the CRC below also covers the four type bytes.
  put32be(out.data() + idatAt, static_cast<uint32_t>(packed));
  std::memcpy(out.data() + idatAt + 4, "IDAT", 4);
  const uint32_t crc =
      static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), out.data() + idatAt + 4, static_cast<uInt>(packed + 4)));
  uint8_t* tail = out.extend(4);
  if (tail == nullptr) return EncodeStatus::kNoMemory;
  put32be(tail, crc);
  if (!chunk(out, "IEND", nullptr, 0)) return EncodeStatus::kNoMemory;
  return EncodeStatus::kOk;
}

}  // namespace formats
}  // namespace orbisene
