// Map byte counts and the size checks of the two long filters; see sizes.h.
#include "sizes.h"

#include <cstdint>

namespace orbisene {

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

bool checkFilterSizes(int32_t width, int32_t height, int32_t outputBytes, int32_t inputBytes, int32_t* needed,
                      Progress& progress) {
  if (!mapBytes(width, height, needed)) {
    failf(progress, "map size %d x %d too large! should be at most 2147483647 bytes \n", width, height);
    return false;
  }
  if (outputBytes < *needed) {
    failf(progress, "out buffer size [%d] too small! should %d \n", outputBytes, *needed);
    return false;
  }
  // Only a map with both sizes positive is read, and then all of it.
  const int32_t inputNeeded = (width > 0 && height > 0) ? *needed : 0;
  if (inputBytes < inputNeeded) {
    failf(progress, "in buffer size [%d] too small! should %d \n", inputBytes, inputNeeded);
    return false;
  }
  return true;
}

}  // namespace orbisene
