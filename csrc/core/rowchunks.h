// Rows cut into chunks for runRows, so that a call has enough pieces of work to
// keep every thread busy until its end: with a row a piece, the last rows of a
// map of 64 or 128 rows leave most threads idle. A row's progress line is
// announced with its first chunk, so it still precedes every write of the row.
#ifndef ORBISENE_ROWCHUNKS_H
#define ORBISENE_ROWCHUNKS_H

#include <cstdint>

#include "pool.h"

namespace orbisene {

struct RowChunks {
  int32_t perRow = 1;
  int32_t units = 0;  // pixels (or groups of pixels) of one row

  // Chunk k covers units [first(k), end(k)) of row k / perRow.
  int32_t row(int32_t k) const { return k / perRow; }
  bool startsRow(int32_t k) const { return k % perRow == 0; }
  int32_t first(int32_t k) const { return static_cast<int32_t>(static_cast<int64_t>(k % perRow) * units / perRow); }
  int32_t end(int32_t k) const { return static_cast<int32_t>(static_cast<int64_t>(k % perRow + 1) * units / perRow); }
};

// About 16 chunks a thread, never more chunks in a row than it has units; one
// chunk a row when the call runs on the calling thread alone.
inline RowChunks rowChunks(int32_t rows, int32_t units, bool parallel) {
  RowChunks c;
  c.units = units;
  if (!parallel || rows <= 0 || units <= 1) return c;
  const int64_t wanted = 16 * static_cast<int64_t>(poolThreads());
  int64_t perRow = (wanted + rows - 1) / rows;
  if (perRow > units) perRow = units;
  // The chunk count rows * perRow must stay an int32.
  if (perRow * rows > INT32_MAX) perRow = INT32_MAX / rows;
  c.perRow = perRow < 1 ? 1 : static_cast<int32_t>(perRow);
  return c;
}

}  // namespace orbisene

#endif  // ORBISENE_ROWCHUNKS_H
