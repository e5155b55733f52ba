// Rows of one call spread over the processors this process may run on, with the
// output bit-for-bit that of one thread: each row is computed by exactly one
// thread, so every pixel keeps its own order of additions.
#ifndef ORBISENE_POOL_H
#define ORBISENE_POOL_H

#include <cstdint>
#include <type_traits>

#include "progress.h"

namespace orbisene {

template <typename Signature>
class FunctionRef;

// A callable passed down for the length of one call, without a copy. Unlike
// std::function it never allocates, so handing work to the pool cannot fail;
// it must not outlive the callable it refers to.
template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same<std::decay_t<F>, FunctionRef>::value>>
  FunctionRef(const F& f) noexcept  // implicit: lambdas convert at the call
      : object_(&f), call_([](const void* o, Args... args) -> R { return (*static_cast<const F*>(o))(args...); }) {}
  R operator()(Args... args) const { return call_(object_, args...); }

 private:
  const void* object_;
  R (*call_)(const void*, Args...);
};

using RowFunction = FunctionRef<void(int32_t)>;

// Processors in this process's CPU affinity (taskset, a container's CPU set),
// at least 1.
int availableProcessors();

// Threads that runRows uses, the calling thread included; the pool is made on
// first use and kept for the life of the process.
int poolThreads();

// Caps the threads runRows uses, for every call of the process (0: no cap).
// The Node-API module's setConcurrency and ORBISENE_THREADS set it; by default
// a call has every processor of its affinity.
void setThreadLimit(int threads);

// Runs announce(y) on the calling thread for y = 0 .. rows-1 in order, and
// compute(y) for every row exactly once, never before announce(y) returned.
// With parallel false, or a pool of one thread, it is the plain loop
// announce(0), compute(0), announce(1), ... on the calling thread. Rows are
// handed out in ascending order, and a row once started is finished; callers
// may rely on both. Returns when every row is computed. compute must not throw.
void runRows(int32_t rows, bool parallel, RowFunction announce, RowFunction compute);

// runRows for rows that print nothing: all of them are free for the threads
// at once. Same guarantees otherwise.
void runRows(int32_t rows, bool parallel, RowFunction compute);

// Runs work(k) for k = 0 .. count-1, each exactly once, on the calling thread
// and on pool threads that are free: independent pieces whose result does not
// depend on the thread that makes it (one file each). Pieces of several
// calls run at once, the oldest call's first, and beside a runRows call of
// another thread, which keeps the first claim on every thread between two
// pieces; so such a call takes no PoolTurn. A piece once started runs to its
// end. Returns when every piece is done. progress(done) runs on the calling
// thread now and then (after each piece it ran itself, every few
// milliseconds while it waits for the others), done counting the pieces
// finished, never less than the time before. Neither may throw.
void runTasks(int32_t count, RowFunction progress, RowFunction work);

// Kernel calls from several threads at once (libuv's threads, any number of
// Workers) take turns, one at a time in the order they asked: each has every
// pool thread (but those finishing a piece of runTasks), none oversubscribes
// the processors, and every result keeps the bits of the call alone. The constructor waits for the turn, and gives up
// (acquired() false) when `progress` asks to stop first.
class PoolTurn {
 public:
  explicit PoolTurn(Progress& progress) noexcept;
  ~PoolTurn();
  PoolTurn(const PoolTurn&) = delete;
  PoolTurn& operator=(const PoolTurn&) = delete;
  bool acquired() const { return acquired_; }

 private:
  PoolTurn* next_ = nullptr;  // the queue links the waiters' own objects: no allocation
  bool acquired_ = false;
};

// True when the byte ranges [a, a+aBytes) and [b, b+bBytes) share a byte: then
// rows written early are read again later, and only the one-thread order gives
// the one-thread result.
bool overlaps(const void* a, int64_t aBytes, const void* b, int64_t bBytes);

}  // namespace orbisene

#endif  // ORBISENE_POOL_H
