#include "zstandard.h"

#include <zstd.h>

namespace orbisene {
namespace formats {

size_t zstdBound(size_t size) { return ZSTD_compressBound(size); }

size_t zstdCompress(const uint8_t* src, size_t size, int level, uint8_t* out, size_t capacity) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (cctx == nullptr) return 0;
  size_t n = ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  // One thread and a stated content size: the frame depends on the bytes alone.
  if (!ZSTD_isError(n)) n = ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, 0);
  if (!ZSTD_isError(n)) n = ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1);
  // A checksum of the content: a damaged frame fails to decompress instead of giving other bytes.
  if (!ZSTD_isError(n)) n = ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  if (!ZSTD_isError(n)) n = ZSTD_compress2(cctx, out, capacity, src, size);
  ZSTD_freeCCtx(cctx);
  return ZSTD_isError(n) ? 0 : n;
}

int64_t zstdContentSize(const uint8_t* src, size_t size) {
  const unsigned long long n = ZSTD_getFrameContentSize(src, size);
  if (n == ZSTD_CONTENTSIZE_UNKNOWN || n == ZSTD_CONTENTSIZE_ERROR || n > static_cast<unsigned long long>(INT64_MAX))
    return -1;
  return static_cast<int64_t>(n);
}

bool zstdDecompress(const uint8_t* src, size_t size, uint8_t* out, size_t expected) {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (dctx == nullptr) return false;
  // Output bounded by `expected`: a frame that would write more fails.
  const size_t n = ZSTD_decompressDCtx(dctx, out, expected, src, size);
  ZSTD_freeDCtx(dctx);
  return !ZSTD_isError(n) && n == expected;
}

}  // namespace formats
}  // namespace orbisene
