#include "mapops.h"

#include <atomic>
#include <limits>

#include "nextlevel.h"
#include "pool.h"

namespace orbisene {

namespace {

// Rows per task: a few megabytes of pixels, so that a stop waits for little.
int32_t bandRows(int32_t width) {
  const int64_t rows = (int64_t{1} << 20) / (width > 0 ? width : 1);
  return rows < 1 ? 1 : static_cast<int32_t>(rows);
}

// band(first, end) for bands of `per` rows out of `rows`, on the pool; false
// when stopped (bands not started then are skipped).
template <typename Band>
bool runBands(int32_t rows, int32_t per, Progress& progress, const Band& band) {
  const int32_t bands = (rows + per - 1) / per;
  std::atomic<bool> stopped{false};
  runRows(bands, true, [&](int32_t b) {
    if (stopped.load(std::memory_order_relaxed) || progress.stopRequested()) {
      stopped.store(true, std::memory_order_relaxed);
      return;
    }
    const int32_t first = b * per;
    band(first, first + per < rows ? first + per : rows);
  });
  return !stopped.load();
}

// band(first, end) over bands of rows; per-band counts summed (integers: any
// order). Returns the total, or -1 when stopped.
template <typename Band>
int64_t countBands(int32_t width, int32_t height, Progress& progress, const Band& band) {
  std::atomic<int64_t> total{0};
  const bool done = runBands(height, bandRows(width), progress, [&](int32_t first, int32_t end) {
    total.fetch_add(band(first, end), std::memory_order_relaxed);
  });
  return done ? total.load() : -1;
}

}  // namespace

int64_t replaceBadTexels(float* rgb, int32_t width, int32_t height, Progress& progress) {
  constexpr float kFloatInfinity = std::numeric_limits<float>::infinity();
  return countBands(width, height, progress, [&](int32_t first, int32_t end) {
    int64_t bad = 0;
    float* p = rgb + static_cast<int64_t>(first) * width * 3;
    const float* stop = rgb + static_cast<int64_t>(end) * width * 3;
    for (; p < stop; p += 3) {
      // NaN fails every comparison, so `>= 0` and `< infinity` catch it too.
      const bool good0 = p[0] >= 0.0f && p[0] < kFloatInfinity, good1 = p[1] >= 0.0f && p[1] < kFloatInfinity,
                 good2 = p[2] >= 0.0f && p[2] < kFloatInfinity;
      if (good0 && good1 && good2) continue;
      ++bad;
      if (!good0) p[0] = 0.0f;
      if (!good1) p[1] = 0.0f;
      if (!good2) p[2] = 0.0f;
    }
    return bad;
  });
}

int64_t clampLuminance(const float* in, float* out, int32_t width, int32_t height, double maxLuminance,
                       Progress& progress) {
  return countBands(width, height, progress, [&](int32_t first, int32_t end) {
    int64_t scaled = 0;
    for (int64_t i = static_cast<int64_t>(first) * width * 3; i < static_cast<int64_t>(end) * width * 3; i += 3) {
      const double r = in[i], g = in[i + 1], b = in[i + 2];
      const double l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      if (l > maxLuminance) {
        const double s = maxLuminance / l;
        out[i] = static_cast<float>(r * s);
        out[i + 1] = static_cast<float>(g * s);
        out[i + 2] = static_cast<float>(b * s);
        ++scaled;
      } else if (out != in) {
        out[i] = in[i];
        out[i + 1] = in[i + 1];
        out[i + 2] = in[i + 2];
      }
    }
    return scaled;
  });
}

bool halveMap(const float* in, int32_t width, int32_t height, float* out, Progress& progress) {
  const int32_t rows = height / 2, columns = width / 2;
  // Each band is a map of its own to downsampleHalf: its sizes are in bounds
  // (a part of a map that passed the same checks), so it reports nothing.
  // Output rows: each reads two of the input.
  const int32_t per = bandRows(width) > 1 ? bandRows(width) / 2 : 1;
  return runBands(rows, per, progress, [&](int32_t first, int32_t end) {
    const int32_t bandBytes = (end - first) * 2 * width * 12;
    downsampleHalf(in + static_cast<int64_t>(first) * 2 * width * 3, width, (end - first) * 2,
                   out + static_cast<int64_t>(first) * columns * 3, bandBytes / 4, bandBytes, progress);
  });
}

}  // namespace orbisene
