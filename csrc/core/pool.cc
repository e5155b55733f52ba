// A fixed pool of worker threads; see pool.h.
#include "pool.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

namespace orbisene {

int availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

namespace {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until ready() or about `micros` microseconds have passed; true when
// ready. Calls of a few milliseconds follow one another (six cube faces, rows
// of a small map): a thread that waits a little before it sleeps takes the
// next work at once instead of after a wake-up, which costs tens of
// microseconds on a virtual machine.
template <typename Ready>
bool spinFor(int micros, Ready ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
  for (;;) {
    for (int k = 0; k < 256; ++k) {
      if (ready()) return true;
      cpuRelax();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

constexpr int kSpinMicros = 200;

// How often a runTasks caller that waits for others' pieces reports.
constexpr auto kTaskReport = std::chrono::milliseconds(10);

class RowPool {
 public:
  // Nothing here throws (the addon has no exceptions): a pool that could not
  // get its memory or start every thread works with what it has, down to no
  // thread but the caller's.
  explicit RowPool(int wanted) {
    if (wanted > 0) indices_ = new (std::nothrow) Worker[static_cast<size_t>(wanted)];
    if (indices_ == nullptr) return;
    for (int i = 0; i < wanted; ++i) indices_[i] = Worker{this, i};
    for (int i = 0; i < wanted; ++i) {
      pthread_t thread;
      if (pthread_create(&thread, nullptr, &RowPool::workerMain, &indices_[i]) != 0) break;
      pthread_detach(thread);
      ++workers_;
    }
  }

  int threads() const { return workers_ + 1; }

  // announce null: the rows need no announcing and are all free at once.
  void run(int32_t rows, int helpers, const RowFunction* announce, const RowFunction& compute) {
    std::lock_guard<std::mutex> serial(callMutex_);  // one call at a time
    // Nothing can be claimed while announced is 0; the call's fields are
    // published by the announcements that follow.
    state_.store(0);
    done_.store(0);
    rows_.store(rows);
    compute_.store(&compute);
    helpers_.store(helpers);
    if (announce == nullptr) {
      state_.store(pack(0, rows));
      wakeWorkers();
    }
    // Keep a few rows announced ahead of the work: enough to keep every
    // thread busy, few enough that the progress lines follow the real work.
    const int32_t window = 2 * (helpers + 1);
    int32_t announced = announce == nullptr ? rows : 0;
    for (;;) {
      if (announced < rows && announced - done_.load() < window) {
        (*announce)(announced);
        ++announced;
        state_.fetch_add(uint64_t{1} << 32);
        wakeWorkers();
        continue;
      }
      int32_t y;
      if (claim(&y)) {
        compute(y);
        finishRow();
        continue;
      }
      if (announced < rows) {
        // Every announced row is taken: wait for one to finish.
        waitForDone(announced - window + 1);
        continue;
      }
      waitForDone(rows);
      break;
    }
    helpers_.store(0);
    compute_.store(nullptr);
  }

  // Tasks of one call: `helpers` workers may take them, between the rows of
  // whatever runRows call is under way, and the caller runs them too.
  void runTasks(int32_t count, int helpers, const RowFunction& progress, const RowFunction& work) {
    TaskBatch batch;
    batch.work = &work;
    batch.count = count;
    {
      std::lock_guard<std::mutex> lock(tasksMutex_);
      if (tasksTail_ != nullptr) {
        tasksTail_->later = &batch;
      } else {
        tasksHead_ = &batch;
      }
      tasksTail_ = &batch;
      taskHelpers_.store(helpers);
      openTasks_.fetch_add(count);
    }
    wakeWorkers();
    for (;;) {
      int32_t k;
      {
        std::lock_guard<std::mutex> lock(tasksMutex_);
        if (batch.next >= count) break;
        k = batch.next++;
        openTasks_.fetch_sub(1);
      }
      work(k);
      progress(finishTask(batch));
    }
    std::unique_lock<std::mutex> lock(tasksMutex_);
    while (batch.done < batch.count) {
      batch.finished.wait_for(lock, kTaskReport);
      const int32_t done = batch.done;
      lock.unlock();
      progress(done);
      lock.lock();
    }
    // Off the list: nothing refers to the batch once every task is done.
    TaskBatch* before = nullptr;
    for (TaskBatch* b = tasksHead_; b != &batch; b = b->later) before = b;
    if (before != nullptr) {
      before->later = batch.later;
    } else {
      tasksHead_ = batch.later;
    }
    if (tasksTail_ == &batch) tasksTail_ = before;
    lock.unlock();
    progress(count);
  }

 private:
  struct Worker {
    RowPool* pool;
    int index;
  };

  // The tasks of one runTasks call, on its caller's stack; next and done
  // change under tasksMutex_.
  struct TaskBatch {
    const RowFunction* work = nullptr;
    int32_t count = 0;
    int32_t next = 0;
    int32_t done = 0;
    std::condition_variable finished;
    TaskBatch* later = nullptr;
  };

  // Returns the pieces of the batch done now.
  int32_t finishTask(TaskBatch& batch) {
    std::lock_guard<std::mutex> lock(tasksMutex_);
    // Notified under the lock: the caller cannot leave (and end the batch)
    // before this thread is done with it.
    if (++batch.done == batch.count) batch.finished.notify_all();
    return batch.done;
  }

  bool mayTask(int index) const { return index < taskHelpers_.load() && openTasks_.load() > 0; }

  // One task of the oldest call that has one left; false when none has.
  bool runOneTask() {
    TaskBatch* batch;
    int32_t k;
    {
      std::lock_guard<std::mutex> lock(tasksMutex_);
      for (batch = tasksHead_; batch != nullptr && batch->next >= batch->count; batch = batch->later) {
      }
      if (batch == nullptr) return false;
      k = batch->next++;
      openTasks_.fetch_sub(1);
    }
    (*batch->work)(k);
    finishTask(*batch);
    return true;
  }

  // Rows handed out (low half) and rows announced (high half), changed
  // together so that a row is never taken before it is announced.
  static uint64_t pack(int32_t next, int32_t announced) {
    return static_cast<uint64_t>(static_cast<uint32_t>(announced)) << 32 | static_cast<uint32_t>(next);
  }

  bool claimable() const {
    const uint64_t s = state_.load();
    return static_cast<uint32_t>(s) < static_cast<uint32_t>(s >> 32);
  }

  // Takes the next announced row, in ascending order.
  bool claim(int32_t* y) {
    uint64_t s = state_.load();
    while (static_cast<uint32_t>(s) < static_cast<uint32_t>(s >> 32)) {
      if (state_.compare_exchange_weak(s, s + 1)) {
        *y = static_cast<int32_t>(static_cast<uint32_t>(s));
        return true;
      }
    }
    return false;
  }

  bool mayWork(int index) const { return index < helpers_.load() && claimable(); }

  void finishRow() {
    done_.fetch_add(1);
    // Seen after the increment: a caller that set the flag either sees the
    // new count or is woken here.
    if (callerWaiting_.load()) {
      std::lock_guard<std::mutex> lock(mutex_);
      doneCv_.notify_all();
    }
  }

  void waitForDone(int32_t target) {
    if (spinFor(kSpinMicros, [&] { return done_.load() >= target || claimable(); })) return;
    std::unique_lock<std::mutex> lock(mutex_);
    callerWaiting_.store(true);
    doneCv_.wait(lock, [&] { return done_.load() >= target; });
    callerWaiting_.store(false);
  }

  void wakeWorkers() {
    // A worker counts itself asleep before it tests for work, under the lock:
    // it either sees the new work or is counted here and woken.
    if (sleepers_.load() > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      workCv_.notify_all();
    }
  }

  static void* workerMain(void* self) {
    Worker* w = static_cast<Worker*>(self);
    w->pool->work(w->index);
    return nullptr;
  }

  void work(int index) {
    for (;;) {
      int32_t y;
      // Rows first: a task is only taken between them.
      if (index < helpers_.load() && claim(&y)) {
        const RowFunction* compute = compute_.load();
        (*compute)(y);
        finishRow();
        continue;
      }
      if (mayTask(index) && runOneTask()) continue;
      if (spinFor(kSpinMicros, [&] { return mayWork(index) || mayTask(index); })) continue;
      std::unique_lock<std::mutex> lock(mutex_);
      sleepers_.fetch_add(1);
      workCv_.wait(lock, [&] { return mayWork(index) || mayTask(index); });
      sleepers_.fetch_sub(1);
    }
  }

  int workers_ = 0;
  Worker* indices_ = nullptr;  // kept for the life of the process, as the threads are
  std::mutex callMutex_;
  std::mutex mutex_;
  std::condition_variable workCv_;
  std::condition_variable doneCv_;
  std::atomic<uint64_t> state_{0};
  std::atomic<int32_t> done_{0};
  std::atomic<int32_t> rows_{0};
  std::atomic<const RowFunction*> compute_{nullptr};
  std::atomic<int> helpers_{0};  // workers with an index below this may take rows
  std::atomic<int> sleepers_{0};
  std::atomic<bool> callerWaiting_{false};
  std::mutex tasksMutex_;
  TaskBatch* tasksHead_ = nullptr;  // the oldest call with tasks
  TaskBatch* tasksTail_ = nullptr;
  std::atomic<int32_t> openTasks_{0};  // tasks not taken yet, of every call
  std::atomic<int> taskHelpers_{0};
};

// Null when even the pool's own memory could not be had: then every call
// runs on the calling thread. Never destroyed: its threads wait for work
// until the process ends.
RowPool* pool() {
  static RowPool* instance = new (std::nothrow) RowPool(availableProcessors() - 1);
  return instance;
}

std::atomic<int> threadLimit{0};

}  // namespace

void setThreadLimit(int threads) { threadLimit = threads < 0 ? 0 : threads; }

int poolThreads() {
  const int all = pool() != nullptr ? pool()->threads() : 1;
  const int limit = threadLimit.load();
  return (limit > 0 && limit < all) ? limit : all;
}

void runRows(int32_t rows, bool parallel, RowFunction announce, RowFunction compute) {
  if (rows <= 0) return;
  if (!parallel || rows == 1 || poolThreads() == 1) {
    for (int32_t y = 0; y < rows; ++y) {
      announce(y);
      compute(y);
    }
    return;
  }
  pool()->run(rows, poolThreads() - 1, &announce, compute);
}

void runTasks(int32_t count, RowFunction progress, RowFunction work) {
  if (count <= 0) return;
  if (poolThreads() == 1) {
    for (int32_t k = 0; k < count; ++k) {
      work(k);
      progress(k + 1);
    }
    return;
  }
  pool()->runTasks(count, poolThreads() - 1, progress, work);
}

void runRows(int32_t rows, bool parallel, RowFunction compute) {
  if (rows <= 0) return;
  if (!parallel || rows == 1 || poolThreads() == 1) {
    for (int32_t y = 0; y < rows; ++y) compute(y);
    return;
  }
  pool()->run(rows, poolThreads() - 1, nullptr, compute);
}

namespace {

// Waiters in arrival order; the head has the turn.
struct TurnQueue {
  std::mutex mutex;
  std::condition_variable cv;
  PoolTurn* head = nullptr;
  PoolTurn* tail = nullptr;
};

// Built in place and never destroyed: a call may still wait in it while the
// process exits and runs its destructors.
TurnQueue& turnQueue() {
  alignas(TurnQueue) static unsigned char storage[sizeof(TurnQueue)];
  static TurnQueue* queue = new (storage) TurnQueue;
  return *queue;
}

// How often a waiter looks at its stop request: a short wait next to a call.
constexpr auto kTurnPoll = std::chrono::milliseconds(2);

}  // namespace

PoolTurn::PoolTurn(Progress& progress) noexcept {
  TurnQueue& q = turnQueue();
  std::unique_lock<std::mutex> lock(q.mutex);
  if (q.tail != nullptr) {
    q.tail->next_ = this;
  } else {
    q.head = this;
  }
  q.tail = this;
  while (q.head != this) {
    if (progress.stopRequested()) break;
    q.cv.wait_for(lock, kTurnPoll);
  }
  if (q.head == this) {
    acquired_ = true;
    return;
  }
  // Leave the queue: unlink this waiter wherever it stands.
  PoolTurn* before = nullptr;
  for (PoolTurn* t = q.head; t != this; t = t->next_) before = t;
  before->next_ = next_;
  if (q.tail == this) q.tail = before;
}

PoolTurn::~PoolTurn() {
  if (!acquired_) return;
  TurnQueue& q = turnQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  q.head = next_;
  if (q.head == nullptr) q.tail = nullptr;
  q.cv.notify_all();
}

bool overlaps(const void* a, int64_t aBytes, const void* b, int64_t bBytes) {
  if (aBytes <= 0 || bBytes <= 0 || a == nullptr || b == nullptr) return false;
  const uintptr_t a0 = reinterpret_cast<uintptr_t>(a);
  const uintptr_t b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + static_cast<uint64_t>(bBytes) && b0 < a0 + static_cast<uint64_t>(aBytes);
}

}  // namespace orbisene
