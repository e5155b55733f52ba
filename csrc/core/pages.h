// Giving a process's large buffers back to the system before it exits. The
// kernel frees a dying process's pages on one thread: about 0.3 s for the
// 4 GB of a 16384 x 8192 bake, which Ctrl-C would otherwise wait for. Freed
// first on every thread, they take a few tens of milliseconds.
#ifndef ORBISENE_PAGES_H
#define ORBISENE_PAGES_H

#include <cstddef>
#include <cstdint>

namespace orbisene {

struct ByteRange {
  void* data;
  size_t bytes;
};

// The whole pages inside each range, spread over the pool, become zero pages
// that hold no memory (Linux; elsewhere nothing happens). Bytes outside the
// ranges, and the partial pages at either end of a range, are untouched; the
// memory stays mapped and readable. Only for buffers that nothing reads any
// more: what they held is gone. Returns the bytes given back.
int64_t releasePages(const ByteRange* ranges, int32_t count);

}  // namespace orbisene

#endif  // ORBISENE_PAGES_H
