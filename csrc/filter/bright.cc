/*
 * Splits a map into a smooth part and a short list of very bright texels, such that the two add
 * back to the map up to float rounding. The build first takes the solid-angle weighted mean
 * luminance, derives a limit from it and counts the texels above it per row; if there are too
 * many, a heap pass raises the limit and the count is redone. Those counts then fix where each row
 * writes its texels and its copy, so rows can be split in parallel without sharing any output.
 */
#include "bright.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "../core/pool.h"
#include "angles.h"
#include "rows.h"

namespace orbisene {
namespace filter {

namespace {

constexpr double kBrightFactor = 16.0;
constexpr int64_t kMostBright = 4096;
// Row bands whose brightest texels are kept apart while the limit is sought.
constexpr int32_t kBands = 64;

double luminance(const float* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }

// Texels of each row above `limit`, into counts; false when stopped.
bool countAbove(const float* rgb, int32_t width, int32_t height, double limit, int32_t* counts, Progress& progress) {
  // Each row writes its own entry of counts, so the rows may run in any order.
  return runQuiet(height, progress, [&](int32_t y) {
    const float* row = rgb + static_cast<int64_t>(y) * width * 3;
    int32_t n = 0;
    for (int32_t x = 0; x < width; ++x) n += luminance(row + x * 3) > limit;
    counts[y] = n;
  });
}

// The luminance (as float) that the kMostBright-th brightest texel has, when
// it is above `limit`; otherwise `limit`. Each band keeps its own brightest
// kMostBright: together they hold every texel of the whole map's brightest.
bool brightestLimit(const float* rgb, int32_t width, int32_t height, double limit, double& out, Progress& progress) {
  const int32_t bands = height < kBands ? height : kBands;
  // At most 64 x 4096 floats, 1 MiB, whatever the size of the map.
  Scratch<float> heaps(static_cast<size_t>(bands) * kMostBright);
  Scratch<int32_t> sizes(static_cast<size_t>(bands));
  if (!heaps.ok() || !sizes.ok()) return false;
  const bool done = runQuiet(bands, progress, [&](int32_t band) {
    float* heap = heaps.data() + static_cast<int64_t>(band) * kMostBright;
    int32_t n = 0;
    const auto greater = [](float a, float b) { return a > b; };  // a min-heap
    // Integer bounds share out all rows without gap or overlap: with 100 rows and 64 bands, band 1
    // takes rows 1 and 2, since 100 / 64 = 1 and 200 / 64 = 3.
    const int32_t y0 = static_cast<int32_t>(static_cast<int64_t>(band) * height / bands);
    const int32_t y1 = static_cast<int32_t>(static_cast<int64_t>(band + 1) * height / bands);
    for (int32_t y = y0; y < y1; ++y) {
      if (progress.stopRequested()) return;
      const float* row = rgb + static_cast<int64_t>(y) * width * 3;
      for (int32_t x = 0; x < width; ++x) {
        const float l = static_cast<float>(luminance(row + x * 3));
        if (!(l > limit)) continue;
        if (n < kMostBright) {
          heap[n++] = l;
          std::push_heap(heap, heap + n, greater);
        } else if (l > heap[0]) {
          // The root is the smallest value kept; pop_heap moves it to the last slot, where the
          // brighter one replaces it.
          std::pop_heap(heap, heap + n, greater);
          heap[n - 1] = l;
          std::push_heap(heap, heap + n, greater);
        }
      }
    }
    sizes[band] = n;
  });
  if (!done) return false;
  int64_t total = 0;
  for (int32_t b = 0; b < bands; ++b) {
    // Packs the bands end to end. A band never moves up, so those still to be moved stay intact,
    // but source and target can overlap: after a band of 3000, the next moves from 4096 to 3000.
    std::memmove(heaps.data() + total, heaps.data() + static_cast<int64_t>(b) * kMostBright,
                 static_cast<size_t>(sizes[b]) * sizeof(float));
    total += sizes[b];
  }
  out = limit;
  // Luminances are compared here as float but in countAbove as double, so rounding can leave fewer
  // than were counted there.
  if (total < kMostBright) return true;
  float* all = heaps.data();
  // With total 5000 the pivot is index 904: it and the 4095 values after it are the 4096 largest.
  std::nth_element(all, all + (total - kMostBright), all + total);
  out = std::max(limit, static_cast<double>(all[total - kMostBright]));
  return true;
}

}  // namespace

double latLongTexelSolidAngle(int32_t width, int32_t height, int32_t y) {
  // The integral of sin(theta) over the row is the difference of the cosines. For a 4 x 2 map each
  // texel gets pi / 2, and the eight add up to 4 pi.
  return 2.0 * kPi / width * (std::cos(kPi * y / height) - std::cos(kPi * (y + 1) / height));
}

bool BrightSplit::build(const float* rgb, int32_t width, int32_t height, Progress& progress) {
  width_ = width;
  height_ = height;
  bright_.count = 0;
  copies_.reset(0);
  const size_t rowFloats = static_cast<size_t>(width) * 3;
  rows_.reset(static_cast<size_t>(height));
  Scratch<double> sums(static_cast<size_t>(height));
  Scratch<int32_t> counts(static_cast<size_t>(height));
  if (!rows_.ok() || !sums.ok() || !counts.ok()) return false;
  for (int32_t y = 0; y < height; ++y) rows_[y] = rgb + y * rowFloats;
  // Each row's sum on its own, then the rows in order: the bits of one thread.
  const bool summed = runQuiet(height, progress, [&](int32_t y) {
    const float* row = rgb + y * rowFloats;
    double sum = 0.0;
    for (int32_t x = 0; x < width; ++x) sum += luminance(row + x * 3);
    sums[y] = sum;
  });
  if (!summed) return false;
  double mean = 0.0, total = 0.0;
  for (int32_t y = 0; y < height; ++y) {
    const double omega = latLongTexelSolidAngle(width, height, y);
    mean += sums[y] * omega;
    total += omega * width;
  }
  mean /= total;
  double limit = kBrightFactor * mean;
  // Written so that a NaN fails too. A black map also ends here, with every row still the
  // caller's.
  if (!(limit > 0.0) || !std::isfinite(limit)) return true;
  if (!countAbove(rgb, width, height, limit, counts.data(), progress)) return false;
  int64_t count = 0;
  for (int32_t y = 0; y < height; ++y) count += counts[y];
  if (count == 0) return true;
  if (count > kMostBright) {
    // The limit goes in by value and comes back by reference, so passing it twice is sound.
    if (!brightestLimit(rgb, width, height, limit, limit, progress)) return false;
    if (!countAbove(rgb, width, height, limit, counts.data(), progress)) return false;
    count = 0;
    for (int32_t y = 0; y < height; ++y) count += counts[y];
  }
  int64_t copiedRows = 0;
  for (int32_t y = 0; y < height; ++y) copiedRows += counts[y] > 0;
  const size_t n = static_cast<size_t>(count);
  bright_.index.reset(n);
  bright_.excess.reset(n * 3);
  bright_.held.reset(n * 3);
  copies_.reset(static_cast<size_t>(copiedRows) * rowFloats);
  // Where each row's texels and copy go: sums is free again.
  Scratch<int64_t> firsts(static_cast<size_t>(height)), slots(static_cast<size_t>(height));
  if (!bright_.index.ok() || !bright_.excess.ok() || !bright_.held.ok() || !copies_.ok() || !firsts.ok() ||
      !slots.ok()) {
    return false;
  }
  // Running sums give each row its own range: counts 2, 0, 3 give firsts 0, 2, 2 and slots 0, 1,
  // 1.
  int64_t first = 0, slot = 0;
  for (int32_t y = 0; y < height; ++y) {
    firsts[y] = first;
    slots[y] = slot;
    first += counts[y];
    slot += counts[y] > 0;
  }
  const bool split = runQuiet(height, progress, [&](int32_t y) {
    if (counts[y] == 0) return;
    const float* row = rgb + y * rowFloats;
    float* copy = copies_.data() + slots[y] * rowFloats;
    std::memcpy(copy, row, rowFloats * sizeof(float));
    int64_t k = firsts[y];
    for (int32_t x = 0; x < width; ++x) {
      const float* p = row + x * 3;
      const double l = luminance(p);
      if (!(l > limit)) continue;
      // One factor for all three channels keeps the colour: at limit 10, a grey texel of 40 has
      // keep 0.25, holds 10 and leaves an excess of 30.
      const double keep = limit / l;
      bright_.index[k] = static_cast<int64_t>(y) * width + x;
      for (int c = 0; c < 3; ++c) {
        const float held = static_cast<float>(p[c] * keep);
        copy[x * 3 + c] = held;
        bright_.held[k * 3 + c] = held;
        bright_.excess[k * 3 + c] = p[c] - held;
      }
      ++k;
    }
    rows_[y] = copy;
  });
  if (!split) return false;
  // Set last, so a build that fails or stops leaves a count of 0.
  bright_.count = count;
  return true;
}

}  // namespace filter
}  // namespace orbisene
