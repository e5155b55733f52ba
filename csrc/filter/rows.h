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

// The caller's progress, remembering whether it ever said stop: for work
// that also asks inside its rows and leaves one unfinished then.
class StopWatch final : public Progress {
 public:
  explicit StopWatch(Progress& inner) : inner_(inner) {}
  void row(int32_t row, int32_t rows) noexcept override { inner_.row(row, rows); }
  bool stopRequested() noexcept override {
    if (!inner_.stopRequested()) return false;
    said_.store(true, std::memory_order_relaxed);
    return true;
  }
  bool said() const { return said_.load(); }

 private:
  Progress& inner_;
  std::atomic<bool> said_{false};
};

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
