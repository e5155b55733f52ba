// 2x2 box reduction to the next mip level; see nextlevel.h.
#include "nextlevel.h"

#include <cstdint>
#include <cstring>

#include "sizes.h"

namespace orbisene {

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

void downsampleHalf(const float* input, int32_t width, int32_t height, float* output, int32_t outBytes, int32_t inBytes,
                    Progress& progress) {
  if (width > 1 && (width & 1) != 0) {
    failf(progress, "width [%d] eror\n", width);
    return;
  }
  if (height > 1 && (height & 1) != 0) {
    failf(progress, "height [%d] error\n", height);
    return;
  }
  int32_t mapSize = 0;
  if (!mapBytes(width, height, &mapSize)) {
    failf(progress, "map size %d x %d too large, more than 2147483647 bytes\n", width, height);
    return;
  }
  const bool copy = width == 1 && height == 1;
  const bool pairs = !copy && (width == 1 || height == 1);
  // A map one pixel wide or high has width * height = its other size; half
  // of that (toward zero) is the output's pixel count, 12 bytes each in int32
  // arithmetic like every size here, so a negative size may need a positive
  // count of bytes. Counted from the sizes, not from mapSize: 12 times a
  // wrapped product divided by 12 is not the product.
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
    failf(progress, "out buffer size [%d] too small, should:%d\n", outBytes, required);
    return;
  }
  // Only a map with both sizes positive is read, and then all of it.
  const int32_t readBytes = (width > 0 && height > 0) ? mapSize : 0;
  if (inBytes < readBytes) {
    failf(progress, "in buffer size [%d] too small, should:%d\n", inBytes, readBytes);
    return;
  }

  if (copy) {
    std::memmove(output, input, 12);
    return;
  }
  // One pixel at a time, each read before it is written: every output pixel
  // lands below every input pixel still to be read, so in place is exact. The
  // compiler vectorises these loops as well as hand-written lanes.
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

}  // namespace orbisene
