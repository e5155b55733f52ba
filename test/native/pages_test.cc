// releasePages: the whole pages inside each range read as zeros afterwards,
// every other byte keeps its value, and the count says how much went.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "pages.h"

namespace {

struct Mapping {
  explicit Mapping(size_t n) : bytes(n) {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    if (data != nullptr) std::memset(data, 0xab, n);
  }
  ~Mapping() {
    if (data != nullptr) munmap(data, bytes);
  }
  uint8_t* data;
  size_t bytes;
};

// Offsets of the bytes that differ from what they should be: 0 inside
// [zeroFrom, zeroTo), 0xab elsewhere.
size_t wrongBytes(const Mapping& m, size_t zeroFrom, size_t zeroTo) {
  size_t wrong = 0;
  for (size_t i = 0; i < m.bytes; ++i) wrong += m.data[i] != (i >= zeroFrom && i < zeroTo ? 0 : 0xab);
  return wrong;
}

TEST(ReleasePages, WholePagesInsideEachRangeOnly) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  struct Case {
    const char* name;
    size_t offset, length;    // the range within the mapping
    size_t zeroFrom, zeroTo;  // what must read as zeros
  };
  // Pieces of 8 MiB: 20 MiB spreads over several tasks.
  const size_t big = size_t{20} << 20;
  const Case cases[] = {
      {"page-aligned", page, big, page, page + big},
      {"unaligned ends keep their partial pages", page + 1, big - 2, 2 * page, page + big - page},
      {"less than a page", page + 10, page - 20, 0, 0},
      {"across one page boundary, no whole page", page - 10, page + 5, 0, 0},
      {"empty", page, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Mapping m(big + 3 * page);
    ASSERT_NE(m.data, nullptr);
    const orbisene::ByteRange range{m.data + c.offset, c.length};
    EXPECT_EQ(static_cast<int64_t>(c.zeroTo - c.zeroFrom), orbisene::releasePages(&range, 1)) << c.name;
    EXPECT_EQ(0u, wrongBytes(m, c.zeroFrom, c.zeroTo)) << c.name;
  }
}

TEST(ReleasePages, SeveralRangesAndNothingAtAll) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  Mapping a(16 * page), b(16 * page);
  ASSERT_NE(a.data, nullptr);
  ASSERT_NE(b.data, nullptr);
  const orbisene::ByteRange ranges[] = {{a.data, 4 * page}, {nullptr, 4 * page}, {b.data + 8 * page, 8 * page}};
  EXPECT_EQ(static_cast<int64_t>(12 * page), orbisene::releasePages(ranges, 3));
  EXPECT_EQ(0u, wrongBytes(a, 0, 4 * page));
  EXPECT_EQ(0u, wrongBytes(b, 8 * page, 16 * page));
  EXPECT_EQ(0, orbisene::releasePages(ranges, 0));
  EXPECT_EQ(0, orbisene::releasePages(nullptr, 0));
}

}  // namespace
