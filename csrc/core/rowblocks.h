// Rows of a map handed to the pool in blocks big enough that the hand-over
// costs little next to the work, with the plain loop for small maps.
#ifndef ORBISENE_ROWBLOCKS_H
#define ORBISENE_ROWBLOCKS_H

#include <cstdint>

#include "pool.h"

namespace orbisene {

// Below this many items of work the projection stays on the calling thread.
constexpr int64_t kParallelMinItems = 16384;

// Calls block(first, end) for consecutive row ranges covering [0, rows), each
// exactly once, on the pool when parallel is true and there is enough work.
// The order in which blocks run is not fixed: only for rows that do not
// depend on each other. A block holds at least minItems items: cheap items
// need big blocks for the hand-over to a thread to pay.
inline void forRowBlocks(int32_t rows, int64_t itemsPerRow, bool parallel, FunctionRef<void(int32_t, int32_t)> block,
                         int64_t minItems = 4096) {
  if (rows <= 0) return;
  const int threads = poolThreads();
  if (!parallel || threads == 1 || static_cast<int64_t>(rows) * itemsPerRow < 2 * minItems) {
    block(0, rows);
    return;
  }
  // About eight blocks a thread evens out rows of unequal cost.
  int64_t per = (rows + 8 * threads - 1) / (8 * threads);
  const int64_t minRows = itemsPerRow > 0 ? (minItems + itemsPerRow - 1) / itemsPerRow : rows;
  if (per < minRows) per = minRows;
  const int32_t count = static_cast<int32_t>((rows + per - 1) / per);
  runRows(count, true, [&](int32_t b) {
    const int64_t first = b * per;
    const int64_t end = first + per < rows ? first + per : rows;
    block(static_cast<int32_t>(first), static_cast<int32_t>(end));
  });
}

}  // namespace orbisene

#endif  // ORBISENE_ROWBLOCKS_H
