// Zstandard frames through Debian's libzstd, for KTX2's supercompression
// scheme 2 (each mip level one frame). Free of the script bindings.
#ifndef ORBISENE_FORMATS_ZSTANDARD_H
#define ORBISENE_FORMATS_ZSTANDARD_H

#include <cstddef>
#include <cstdint>

namespace orbisene {
namespace formats {

// The most bytes a frame of `size` input bytes can take.
size_t zstdBound(size_t size);

// One frame of src at `level` into out (capacity at least zstdBound(size)),
// with its content size in the frame header and a checksum of the content
// (a damaged frame then fails to decompress), on the calling thread alone:
// the same bytes for the same input on every machine. Returns the frame's
// length, 0 when libzstd refuses (no memory).
size_t zstdCompress(const uint8_t* src, size_t size, int level, uint8_t* out, size_t capacity);

// The content size a frame declares, or -1 when it declares none or is not
// a Zstandard frame.
int64_t zstdContentSize(const uint8_t* src, size_t size);

// Decompresses one or more frames into exactly `expected` bytes of out; false
// when the data is damaged or does not hold exactly that many bytes.
bool zstdDecompress(const uint8_t* src, size_t size, uint8_t* out, size_t expected);

}  // namespace formats
}  // namespace orbisene

#endif  // ORBISENE_FORMATS_ZSTANDARD_H
