// A fixed pool of worker threads; see pool.h.
#include "pool.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace orbisene {

int availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

namespace {

class RowPool {
 public:
  explicit RowPool(int wanted) {
    // pthread_create reports failure instead of throwing: a pool that could
    // not start every thread works with those it has, down to none.
    for (int i = 0; i < wanted; ++i) {
      pthread_t thread;
      if (pthread_create(&thread, nullptr, &RowPool::workerMain, this) != 0) break;
      pthread_detach(thread);
      ++workers_;
    }
  }

  int threads() const { return workers_ + 1; }

  // announce null: the rows need no announcing and are all free at once.
  void run(int32_t rows, int helpers, const std::function<void(int32_t)>* announce,
           const std::function<void(int32_t)>& compute) {
    std::lock_guard<std::mutex> serial(callMutex_);  // one call at a time
    std::unique_lock<std::mutex> lock(mutex_);
    compute_ = &compute;
    rows_ = rows;
    next_ = 0;
    announced_ = 0;
    done_ = 0;
    ++generation_;
    // Keep a few rows announced ahead of the work: enough to keep every
    // thread busy, few enough that the progress lines follow the real work.
    helpers_ = helpers;
    busy_ = 0;
    const int32_t window = 2 * (helpers + 1);
    if (announce == nullptr) {
      // One wake-up for the whole call instead of one per row.
      announced_ = rows;
      workCv_.notify_all();
    }
    while (done_ < rows_) {
      if (announced_ < rows_ && announced_ - done_ < window) {
        const int32_t y = announced_;
        lock.unlock();
        (*announce)(y);
        lock.lock();
        ++announced_;
        // Waking every idle worker costs more per row than waking one, but
        // gets short calls going at once: measured faster on small maps.
        workCv_.notify_all();
        continue;
      }
      if (next_ < announced_) {
        const int32_t y = next_++;
        lock.unlock();
        compute(y);
        lock.lock();
        ++done_;
        continue;
      }
      doneCv_.wait(lock);
    }
    compute_ = nullptr;
  }

 private:
  static void* workerMain(void* self) {
    static_cast<RowPool*>(self)->work();
    return nullptr;
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      workCv_.wait(lock, [this] { return compute_ != nullptr && next_ < announced_ && busy_ < helpers_; });
      ++busy_;
      const int32_t y = next_++;
      const std::function<void(int32_t)>* compute = compute_;
      lock.unlock();
      (*compute)(y);
      lock.lock();
      --busy_;
      ++done_;
      doneCv_.notify_one();
      workCv_.notify_one();
    }
  }

  int workers_ = 0;
  std::mutex callMutex_;
  std::mutex mutex_;
  std::condition_variable workCv_;
  std::condition_variable doneCv_;
  const std::function<void(int32_t)>* compute_ = nullptr;
  int32_t rows_ = 0;
  int32_t next_ = 0;
  int32_t announced_ = 0;
  int32_t done_ = 0;
  int helpers_ = 0;  // workers this call may use
  int busy_ = 0;
  uint64_t generation_ = 0;
};

RowPool& pool() {
  // Never destroyed: its threads wait for work until the process ends.
  static RowPool* instance = new RowPool(availableProcessors() - 1);
  return *instance;
}

std::atomic<int> threadLimit{0};

}  // namespace

void setThreadLimit(int threads) { threadLimit = threads < 0 ? 0 : threads; }

int poolThreads() {
  const int all = pool().threads();
  const int limit = threadLimit.load();
  return (limit > 0 && limit < all) ? limit : all;
}

void runRows(int32_t rows, bool parallel, const std::function<void(int32_t)>& announce,
             const std::function<void(int32_t)>& compute) {
  if (rows <= 0) return;
  if (!parallel || rows == 1 || poolThreads() == 1) {
    for (int32_t y = 0; y < rows; ++y) {
      announce(y);
      compute(y);
    }
    return;
  }
  pool().run(rows, poolThreads() - 1, &announce, compute);
}

void runRows(int32_t rows, bool parallel, const std::function<void(int32_t)>& compute) {
  if (rows <= 0) return;
  if (!parallel || rows == 1 || poolThreads() == 1) {
    for (int32_t y = 0; y < rows; ++y) compute(y);
    return;
  }
  pool().run(rows, poolThreads() - 1, nullptr, compute);
}

bool overlaps(const void* a, int64_t aBytes, const void* b, int64_t bBytes) {
  if (aBytes <= 0 || bBytes <= 0 || a == nullptr || b == nullptr) return false;
  const uintptr_t a0 = reinterpret_cast<uintptr_t>(a);
  const uintptr_t b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + static_cast<uint64_t>(bBytes) && b0 < a0 + static_cast<uint64_t>(aBytes);
}

}  // namespace orbisene
