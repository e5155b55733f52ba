// Rows of one call spread over the processors this process may run on, with the
// output bit-for-bit that of one thread: each row is computed by exactly one
// thread, so every pixel keeps its own order of additions.
#ifndef ORBISENE_POOL_H
#define ORBISENE_POOL_H

#include <cstdint>
#include <functional>

namespace orbisene {

// Processors in this process's CPU affinity (taskset, a container's CPU set),
// at least 1.
int availableProcessors();

// Threads that runRows uses, the calling thread included; the pool is made on
// first use and kept for the life of the process.
int poolThreads();

// Caps the threads runRows uses (0: no cap). Not for users, who get every
// processor of their affinity: benchmarks and native tests compare one thread
// with the pool in one process.
void setThreadLimit(int threads);

// Runs announce(y) on the calling thread for y = 0 .. rows-1 in order, and
// compute(y) for every row exactly once, never before announce(y) returned.
// With parallel false, or a pool of one thread, it is the plain loop
// announce(0), compute(0), announce(1), ... on the calling thread. Rows are
// handed out in ascending order, and a row once started is finished; callers
// may rely on both. Returns when every row is computed. compute must not throw.
void runRows(int32_t rows, bool parallel, const std::function<void(int32_t)>& announce,
             const std::function<void(int32_t)>& compute);

// runRows for rows that print nothing: all of them are free for the threads
// at once. Same guarantees otherwise.
void runRows(int32_t rows, bool parallel, const std::function<void(int32_t)>& compute);

// True when the byte ranges [a, a+aBytes) and [b, b+bBytes) share a byte: then
// rows written early are read again later, and only the one-thread order gives
// the one-thread result.
bool overlaps(const void* a, int64_t aBytes, const void* b, int64_t bBytes);

}  // namespace orbisene

#endif  // ORBISENE_POOL_H
