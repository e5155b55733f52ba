// 2x2 box reduction to the next mip level.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filters.h"
#include "pool.h"
#include "print.h"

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

#if defined(__SSE2__)
// Four output pixels (twelve floats) from 24 floats of pixel sums: lanes
// 0-2, 6-8, 12-14 and 18-20 of c0..c5 are the pixels, the others are sums
// across pixel boundaries that are thrown away.
inline void storeFour(__m128 c0, __m128 c1, __m128 c2, __m128 c3, __m128 c4, __m128 c5, float* out) {
  const __m128 w0 = _mm_shuffle_ps(c0, _mm_shuffle_ps(c0, c1, _MM_SHUFFLE(2, 2, 2, 2)), _MM_SHUFFLE(2, 0, 1, 0));
  const __m128 w1 = _mm_shuffle_ps(_mm_shuffle_ps(c1, c2, _MM_SHUFFLE(0, 0, 3, 3)), c3, _MM_SHUFFLE(1, 0, 2, 0));
  const __m128 w2 = _mm_shuffle_ps(_mm_shuffle_ps(c3, c4, _MM_SHUFFLE(2, 2, 2, 2)),
                                   _mm_shuffle_ps(c4, c5, _MM_SHUFFLE(0, 0, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
  _mm_storeu_ps(out, w0);
  _mm_storeu_ps(out + 4, w1);
  _mm_storeu_ps(out + 8, w2);
}

// Lane p of the sums is float p plus float p + 3, the same pixel's channel in
// the next pixel. Reads 27 floats from a: callers keep three more after the 24.
inline void pairsFour(const float* a, float* out) {
  const __m128 half = _mm_set1_ps(0.5f);
  __m128 c[6];
  for (int k = 0; k < 6; ++k) {
    c[k] = _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(a + 4 * k), _mm_loadu_ps(a + 4 * k + 3)), half);
  }
  storeFour(c[0], c[1], c[2], c[3], c[4], c[5], out);
}

// Same lanes, in the order top left, top right, bottom left, bottom right.
// Every read precedes the stores, which land below them when in place.
inline void blocksFour(const float* top, const float* bottom, float* out) {
  const __m128 quarter = _mm_set1_ps(0.25f);
  __m128 c[6];
  for (int k = 0; k < 6; ++k) {
    const __m128 s = _mm_add_ps(_mm_loadu_ps(top + 4 * k), _mm_loadu_ps(top + 4 * k + 3));
    const __m128 t = _mm_add_ps(s, _mm_loadu_ps(bottom + 4 * k));
    c[k] = _mm_mul_ps(_mm_add_ps(t, _mm_loadu_ps(bottom + 4 * k + 3)), quarter);
  }
  storeFour(c[0], c[1], c[2], c[3], c[4], c[5], out);
}
#endif

}  // namespace

void downsampleHalf(const float* input, int32_t width, int32_t height, float* output,
                    int32_t outBytes, int32_t inBytes) {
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
  int32_t required;
  if (copy) {
    required = 12;
  } else if (pairs) {
    required = 12 * ((mapSize / 12) / 2);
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
  // Four pixels are read before four are written. That is the pixel-by-pixel
  // result whenever the output starts at or below the input (in place
  // included); an output overlapping above it takes the one-pixel steps.
  const bool wide = !(reinterpret_cast<uintptr_t>(output) > reinterpret_cast<uintptr_t>(input) &&
                      overlaps(input, inBytes, output, outBytes));
  if (pairs) {
    const int32_t n = (mapSize / 12) / 2;
    int32_t k = 0;
#if defined(__SSE2__)
    // Four at a time while at least one pair follows, so the reads three
    // floats past the four stay inside the map.
    for (; wide && k + 4 < n; k += 4) pairsFour(input + 6 * static_cast<int64_t>(k), output + 3 * static_cast<int64_t>(k));
#endif
    for (; k < n; ++k) pairMean(input + 6 * static_cast<int64_t>(k), output + 3 * static_cast<int64_t>(k));
    return;
  }
  const int32_t rows = height / 2;
  const int32_t columns = width / 2;
  if (rows <= 0 || columns <= 0) return;
  for (int32_t i = 0; i < rows; ++i) {
    const float* top = input + static_cast<int64_t>(2 * i) * width * 3;
    const float* bottom = top + static_cast<int64_t>(width) * 3;
    float* out = output + static_cast<int64_t>(i) * columns * 3;
    int32_t j = 0;
#if defined(__SSE2__)
    for (; wide && j + 4 < columns; j += 4) blocksFour(top + 6 * j, bottom + 6 * j, out + 3 * j);
#endif
    for (; j < columns; ++j) blockMean(top + 6 * j, bottom + 6 * j, out + 3 * j);
  }
}

bool mapBytes(int32_t width, int32_t height, int32_t* bytes) {
  // width * height always fits int64; times 12 it may not, so the limit is
  // tested on the pixel count.
  const int64_t pixels = static_cast<int64_t>(width) * height;
  if (pixels > INT32_MAX / 12) return false;
  // Negative because a size is negative: the wrapped int32 count selects no
  // pixel either way, so it keeps its literal value (unsigned arithmetic wraps).
  *bytes = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(pixels) * 12u));
  return true;
}

}  // namespace orbisene
