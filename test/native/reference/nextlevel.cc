// Oracle copy: the straightforward evaluation, kept unchanged while csrc/ gets faster.
// 2x2 box reduction to the next mip level.
#include <cstdint>
#include <cstring>

#include "filters.h"
#include "print.h"

namespace orbisene_ref {

namespace {

inline void pairMean(const float* a, float* out) {
  // Read both pixels before writing: the output may be the input buffer.
  const float r = (a[0] + a[3]) * 0.5f;
  const float g = (a[1] + a[4]) * 0.5f;
  const float b = (a[2] + a[5]) * 0.5f;
  out[0] = r;
  out[1] = g;
  out[2] = b;
}

inline void blockMean(const float* top, const float* bottom, float* out) {
  const float r = (((top[0] + top[3]) + bottom[0]) + bottom[3]) * 0.25f;
  const float g = (((top[1] + top[4]) + bottom[1]) + bottom[4]) * 0.25f;
  const float b = (((top[2] + top[5]) + bottom[2]) + bottom[5]) * 0.25f;
  out[0] = r;
  out[1] = g;
  out[2] = b;
}

}  // namespace

void downsampleHalf(const float* input, int32_t width, int32_t height, float* output, int32_t outBytes,
                    int32_t inBytes) {
  if (width > 1 && (width & 1) != 0) {
    say("width [%d] eror\n", width);
    return;
  }
  if (height > 1 && (height & 1) != 0) {
    say("height [%d] error\n", height);
    return;
  }
  int32_t mapSize = 0;
  if (!mapBytes(width, height, &mapSize)) {
    say("map size %d x %d too large, more than 2147483647 bytes\n", width, height);
    return;
  }
  const bool copy = width == 1 && height == 1;
  const bool pairs = !copy && (width == 1 || height == 1);
  // Mended: the pairs count is (width * height) / 2 of the sizes themselves,
  // in int32; a negative size may need a positive byte count.
  const int32_t pairCount = pairs ? (width == 1 ? height : width) / 2 : 0;
  int32_t required;
  if (copy) {
    required = 12;
  } else if (pairs) {
    required = static_cast<int32_t>(12u * static_cast<uint32_t>(pairCount));
  } else {
    required = mapSize / 4;
  }
  if (outBytes < required) {
    say("out buffer size [%d] too small, should:%d\n", outBytes, required);
    return;
  }
  // Only a map with both sizes positive is read, and then all of it.
  const int32_t readBytes = (width > 0 && height > 0) ? mapSize : 0;
  if (inBytes < readBytes) {
    say("in buffer size [%d] too small, should:%d\n", inBytes, readBytes);
    return;
  }

  if (copy) {
    std::memmove(output, input, 12);
    return;
  }
  if (pairs) {
    for (int32_t k = 0; k < pairCount; ++k)
      pairMean(input + 6 * static_cast<int64_t>(k), output + 3 * static_cast<int64_t>(k));
    return;
  }
  const int32_t rows = height / 2;
  const int32_t columns = width / 2;
  if (rows <= 0 || columns <= 0) return;
  for (int32_t i = 0; i < rows; ++i) {
    const float* top = input + static_cast<int64_t>(2 * i) * width * 3;
    const float* bottom = top + static_cast<int64_t>(width) * 3;
    float* out = output + static_cast<int64_t>(i) * columns * 3;
    for (int32_t j = 0; j < columns; ++j) blockMean(top + 6 * j, bottom + 6 * j, out + 3 * j);
  }
}

// Mended: a negative product (a negative size) keeps its wrapped int32
// value, as the module's sizes are int32 arithmetic; only a positive map
// beyond 2^31 - 1 bytes is refused.
bool mapBytes(int32_t width, int32_t height, int32_t* bytes) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  if (pixels > INT32_MAX / 12) return false;
  *bytes = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(pixels) * 12u));
  return true;
}

}  // namespace orbisene_ref
