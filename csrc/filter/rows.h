// The filters' rows on the pool: announced to the caller's progress on the
// calling thread, and once the caller asks to stop, rows not yet begun are
// skipped.
#ifndef ORBISENE_FILTER_ROWS_H
#define ORBISENE_FILTER_ROWS_H

#include <atomic>
#include <cstdint>

#include "../core/pool.h"
#include "../core/progress.h"

namespace orbisene {
namespace filter {

// compute(row) for every row; false when the caller stopped the call.
template <typename Compute>
bool runStoppable(int32_t rows, Progress& progress, const Compute& compute) {
  std::atomic<bool> stopped{false};
  runRows(
      rows, true, [&](int32_t row) { progress.row(row, rows); },
      [&](int32_t row) {
        if (stopped.load(std::memory_order_relaxed) || progress.stopRequested()) {
          stopped.store(true, std::memory_order_relaxed);
          return;
        }
        compute(row);
      });
  return !stopped.load();
}

// The same for rows that report nothing (a pyramid's, a split's): the caller
// is only asked whether to stop, before each row.
template <typename Compute>
bool runQuiet(int32_t rows, Progress& progress, const Compute& compute) {
  std::atomic<bool> stopped{false};
  runRows(rows, true, [&](int32_t row) {
    if (stopped.load(std::memory_order_relaxed) || progress.stopRequested()) {
      stopped.store(true, std::memory_order_relaxed);
      return;
    }
    compute(row);
  });
  return !stopped.load();
}

}  // namespace filter
}  // namespace orbisene

#endif  // ORBISENE_FILTER_ROWS_H
