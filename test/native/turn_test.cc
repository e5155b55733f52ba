// Calls from several threads take turns on the pool: one at a time, in the
// order they asked, and a waiter that is asked to stop leaves the queue.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pool.h"
#include "progress.h"

namespace orbisene {
namespace {

// Counts how often a waiter looked at its stop request: above 0 it is queued.
class Watched final : public Progress {
 public:
  bool stopRequested() noexcept override {
    looks.fetch_add(1);
    return stop.load();
  }
  std::atomic<int> looks{0};
  std::atomic<bool> stop{false};
};

void waitUntilQueued(const Watched& w) {
  while (w.looks.load() == 0) std::this_thread::yield();
}

TEST(PoolTurn, WaitersGetTheTurnInTheOrderTheyAsked) {
  Watched first, second, third;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto take = [&](Watched* w, int id) {
    PoolTurn turn(*w);
    ASSERT_TRUE(turn.acquired());
    if (inside.fetch_add(1) != 0) overlapped = true;
    order.push_back(id);  // one holder at a time: no lock needed
    inside.fetch_sub(1);
  };
  std::thread b, c;
  {
    PoolTurn mine(first);
    ASSERT_TRUE(mine.acquired());
    b = std::thread(take, &second, 2);
    waitUntilQueued(second);
    c = std::thread(take, &third, 3);
    waitUntilQueued(third);
    order.push_back(1);
  }
  b.join();
  c.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(overlapped);
}

TEST(PoolTurn, AStoppedWaiterLeavesAndTheNextStillGetsItsTurn) {
  Watched holder, quitter, next;
  std::atomic<bool> quitterAcquired{true};
  std::atomic<bool> nextAcquired{false};
  std::thread q, n;
  {
    PoolTurn mine(holder);
    q = std::thread([&] {
      PoolTurn turn(quitter);
      quitterAcquired = turn.acquired();
    });
    waitUntilQueued(quitter);
    n = std::thread([&] {
      PoolTurn turn(next);
      nextAcquired = turn.acquired();
    });
    waitUntilQueued(next);
    quitter.stop = true;
    q.join();  // gives up while the turn is still held here
    EXPECT_FALSE(quitterAcquired);
  }
  n.join();
  EXPECT_TRUE(nextAcquired);
  // The queue is empty again: a new caller gets the turn at once.
  Watched later;
  PoolTurn turn(later);
  EXPECT_TRUE(turn.acquired());
}

TEST(PoolTurn, ManyThreadsNeverHoldItTogether) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        QuietProgress quiet;
        PoolTurn turn(quiet);
        const int now = inside.fetch_add(1) + 1;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace orbisene
