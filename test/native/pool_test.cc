#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "pool.h"

namespace orbisene {
namespace {

TEST(RunRows, EveryRowOnceAndEachAfterItsAnnouncement) {
  for (bool parallel : {false, true}) {
    for (int32_t rows : {0, 1, 2, 7, 1000}) {
      std::vector<int32_t> announced;
      std::vector<std::atomic<int>> computed(rows > 0 ? rows : 1);
      std::atomic<int32_t> announcedCount{0};
      std::atomic<bool> early{false};
      runRows(
          rows, parallel,
          [&](int32_t y) {
            announced.push_back(y);
            announcedCount.store(y + 1);
          },
          [&](int32_t y) {
            if (announcedCount.load() <= y) early = true;
            computed[y].fetch_add(1);
          });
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
  EXPECT_TRUE(overlaps(buf, 16, buf + 15, 4));
  EXPECT_FALSE(overlaps(buf, 16, buf + 16, 4));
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
