// Zstandard in the Node-API module, when it was built against libzstd
// (ORBISENE_ZSTD): KTX2's supercompression scheme 2.
#ifndef ORBISENE_NAPI_ZSTD_H
#define ORBISENE_NAPI_ZSTD_H

#include <napi.h>

namespace orbisene {
namespace napi {

// zstdCompressSync(bytes, level) -> Buffer: one frame, on the calling thread;
// zstdDecompressSync(bytes, size) -> Buffer of exactly `size` bytes, or a
// RangeError when the data does not decompress to that.
void addZstdFunctions(Napi::Env env, Napi::Object exports);

}  // namespace napi
}  // namespace orbisene

#endif  // ORBISENE_NAPI_ZSTD_H
