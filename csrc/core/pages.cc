#include "pages.h"

#include <unistd.h>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "pool.h"
#include "scratch.h"

namespace orbisene {

#ifdef __linux__
namespace {

// Pieces of a few megabytes, so that every thread gets some.
constexpr uintptr_t kPiece = uintptr_t{8} << 20;

struct Piece {
  uintptr_t from, to;
};

// The whole pages of a range, [from, to); false when it holds none.
bool wholePages(const ByteRange& r, uintptr_t page, uintptr_t& from, uintptr_t& to) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(r.data);
  if (r.data == nullptr || r.bytes > UINTPTR_MAX - start - page) return false;
  from = (start + page - 1) / page * page;
  to = (start + r.bytes) / page * page;
  return to > from;
}

void release(const Piece& p) { madvise(reinterpret_cast<void*>(p.from), p.to - p.from, MADV_DONTNEED); }

}  // namespace
#endif

int64_t releasePages(const ByteRange* ranges, int32_t count) {
#ifdef __linux__
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0 || count <= 0) return 0;
  const uintptr_t page = static_cast<uintptr_t>(pageSize);
  size_t pieceCount = 0;
  int64_t total = 0;
  uintptr_t from, to;
  for (int32_t k = 0; k < count; ++k) {
    if (!wholePages(ranges[k], page, from, to)) continue;
    pieceCount += (to - from + kPiece - 1) / kPiece;
    total += static_cast<int64_t>(to - from);
  }
  Scratch<Piece> pieces(pieceCount);
  if (!pieces.ok() || pieceCount > static_cast<size_t>(INT32_MAX)) {
    // No room for the list: the ranges whole, on this thread.
    for (int32_t k = 0; k < count; ++k) {
      if (wholePages(ranges[k], page, from, to)) release(Piece{from, to});
    }
    return total;
  }
  size_t n = 0;
  for (int32_t k = 0; k < count; ++k) {
    if (!wholePages(ranges[k], page, from, to)) continue;
    for (uintptr_t p = from; p < to; p += kPiece) pieces[n++] = Piece{p, to - p > kPiece ? p + kPiece : to};
  }
  runTasks(
      static_cast<int32_t>(n), [](int32_t) {}, [&](int32_t k) { release(pieces[k]); });
  return total;
#else
  (void)ranges;
  (void)count;
  return 0;
#endif
}

}  // namespace orbisene
