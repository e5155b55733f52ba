// The row pool: every row once and in order, the thread cap, calls from
// several threads taking turns, and pieces of runTasks beside them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "pool.h"
#include "progress.h"

namespace orbisene {
namespace {

TEST(RunRows, EveryRowOnceAndEachAfterItsAnnouncement) {
  for (bool parallel : {false, true}) {
    for (int32_t rows : {0, 1, 2, 7, 1000}) {
      std::vector<int32_t> announced;
      // The counters are atomic because with `parallel` set, rows may finish on different threads.
      // The vector gets its full size up front, as atomics can't be moved when it grows.
      std::vector<std::atomic<int>> computed(rows > 0 ? rows : 1);
      std::atomic<int32_t> announcedCount{0};
      std::atomic<bool> early{false};
      runRows(
          rows, parallel,
          [&](int32_t y) {
            announced.push_back(y);
            // Stored as y + 1 after the push, so the count covers only finished announcements: row
            // 3 may start once the count is 4 or more.
            announcedCount.store(y + 1);
          },
          [&](int32_t y) {
            if (announcedCount.load() <= y) early = true;
            computed[y].fetch_add(1);
          });
      // Fatal on a mismatch, because the loop below indexes `announced` up to `rows`.
      ASSERT_EQ(static_cast<int32_t>(announced.size()), rows);
      for (int32_t y = 0; y < rows; ++y) {
        EXPECT_EQ(announced[y], y);
        EXPECT_EQ(computed[y].load(), 1) << "row " << y;
      }
      EXPECT_FALSE(early);
    }
  }
}

TEST(RunRows, PoolIsSizedByAffinity) {
  EXPECT_GE(availableProcessors(), 1);
  EXPECT_GE(poolThreads(), 1);
  EXPECT_LE(poolThreads(), availableProcessors());
}

TEST(Overlaps, SharedBytesOnly) {
  char buf[64] = {};
  EXPECT_TRUE(overlaps(buf, 16, buf, 16));
  // Bytes 0 to 15 against 15 to 18: byte 15 is shared. One further along, the ranges merely touch.
  EXPECT_TRUE(overlaps(buf, 16, buf + 15, 4));
  EXPECT_FALSE(overlaps(buf, 16, buf + 16, 4));
  // An empty range shares nothing, even when it starts at the same address.
  EXPECT_FALSE(overlaps(buf, 0, buf, 16));
}

}  // namespace
}  // namespace orbisene

namespace orbisene {
namespace {

TEST(RunRows, ThreadLimitCapsThePool) {
  setThreadLimit(1);
  EXPECT_EQ(poolThreads(), 1);
  std::atomic<int> rows{0};
  runRows(
      50, true, [](int32_t) {}, [&](int32_t) { rows.fetch_add(1); });
  EXPECT_EQ(rows.load(), 50);
  // The limit outlasts the call that uses it, so it has to be lifted here or later tests would run
  // on one thread. 0 means no cap, as the next check shows.
  setThreadLimit(0);
  EXPECT_EQ(poolThreads(), availableProcessors());
}

}  // namespace
}  // namespace orbisene

namespace orbisene {
namespace {

TEST(RunRows, WithoutAnnouncementsEveryRowOnce) {
  for (int32_t rows : {1, 3, 500}) {
    std::vector<std::atomic<int>> computed(rows);
    runRows(rows, true, [&](int32_t y) { computed[y].fetch_add(1); });
    for (int32_t y = 0; y < rows; ++y) EXPECT_EQ(computed[y].load(), 1) << "row " << y;
  }
}

}  // namespace
}  // namespace orbisene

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

// Spins with no time limit, so call it only while another thread holds the turn and the waiter has
// to poll.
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
    // `fetch_add` returns the count before the addition, so anything but 0 means another holder is
    // still inside.
    if (inside.fetch_add(1) != 0) overlapped = true;
    order.push_back(id);  // one holder at a time: no lock needed
    inside.fetch_sub(1);
  };
  // Declared outside the block so that they are joined after `mine` is released. Joining inside it
  // would deadlock, since both wait for that turn.
  std::thread b, c;
  {
    PoolTurn mine(first);
    ASSERT_TRUE(mine.acquired());
    b = std::thread(take, &second, 2);
    // The second waiter must be queued before the third thread starts. Otherwise the scheduler
    // would decide who asks first and the expected order would not be fixed.
    waitUntilQueued(second);
    c = std::thread(take, &third, 3);
    waitUntilQueued(third);
    // Pushed while the turn is still held, so it can't race with the waiters' pushes and 1 comes
    // first.
    order.push_back(1);
  }
  b.join();
  c.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(overlapped);
}

TEST(PoolTurn, AStoppedWaiterLeavesAndTheNextStillGetsItsTurn) {
  Watched holder, quitter, next;
  // Starts true, and `nextAcquired` false, so each expected value can only come from the thread's
  // own result.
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
    // Set only once `next` is queued too, so the waiter that leaves has another one behind it.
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
        // Raises `most` to `now` without a lock. A failed exchange reloads `seen`, so the loop
        // ends once the stored maximum is at least `now`.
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

namespace orbisene {
namespace {

// Pieces of runTasks: each once, beside a runRows call of another thread,
// from several callers at once; progress on the caller's thread, never
// going back; on one thread, the caller runs them all.
TEST(RunTasks, EveryPieceOnceBesideRowsAndOtherCallers) {
  constexpr int32_t kPieces = 40;
  std::vector<std::atomic<int>> pieces(kPieces * 3);
  std::atomic<bool> rowsRunning{true};
  std::atomic<int> rowsDone{0};
  std::thread rows([&] {
    for (int k = 0; k < 20; ++k) runRows(200, true, [&](int32_t) { rowsDone.fetch_add(1); });
    rowsRunning = false;
  });
  std::vector<std::thread> callers;
  std::atomic<bool> backwards{false}, elsewhere{false};
  for (int c = 0; c < 3; ++c) {
    callers.emplace_back([&, c] {
      const std::thread::id me = std::this_thread::get_id();
      int32_t last = 0;
      runTasks(
          kPieces,
          [&](int32_t done) {
            if (done < last) backwards = true;
            if (std::this_thread::get_id() != me) elsewhere = true;
            last = done;
          },
          [&](int32_t k) {
            // Stretches each piece so that the three callers and the row thread really overlap in
            // time.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            // Each caller owns its own stretch of 40 counters: caller 2's piece 5 is counter 85.
            pieces[c * kPieces + k].fetch_add(1);
          });
      // The last progress report must cover all the pieces, not stop at 39.
      EXPECT_EQ(last, kPieces);
    });
  }
  for (std::thread& t : callers) t.join();
  rows.join();
  EXPECT_EQ(rowsDone.load(), 20 * 200);
  for (size_t i = 0; i < pieces.size(); ++i) EXPECT_EQ(pieces[i].load(), 1) << "piece " << i;
  EXPECT_FALSE(backwards.load());
  EXPECT_FALSE(elsewhere.load());

  setThreadLimit(1);
  const std::thread::id me = std::this_thread::get_id();
  std::atomic<bool> moved{false};
  runTasks(
      10, [](int32_t) {}, [&](int32_t) { moved = moved || std::this_thread::get_id() != me; });
  EXPECT_FALSE(moved.load());
  setThreadLimit(0);
}

}  // namespace
}  // namespace orbisene
