// The encoders' byte buffer and their file writes: growth keeps the bytes,
// a new file is written whole, an existing one is never replaced, and a
// failure is the errno of what failed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../csrc/formats/bytes.h"

namespace orbisene {
namespace formats {
namespace {

TEST(Bytes, GrowsKeepingItsBytesAndHandsThemOver) {
  Bytes b;
  for (int i = 0; i < 100000; ++i) {
    const uint8_t v = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(b.append(&v, 1));
  }
  uint8_t* more = b.extend(10);
  ASSERT_NE(more, nullptr);
  b.shrinkBy(10);
  ASSERT_EQ(b.size(), 100000u);
  for (int i = 0; i < 100000; i += 997) EXPECT_EQ(b.data()[i], static_cast<uint8_t>(i * 7));
  uint8_t* p = b.release();
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.data(), nullptr);
  std::free(p);
}

TEST(Bytes, NewFilesAreWrittenWholeAndNeverReplaced) {
  char dir[] = "/tmp/orbisene-bytes-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/a.bin";
  std::vector<uint8_t> data(3 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ (i >> 9));
  EXPECT_EQ(writeNewFile(file.c_str(), data.data(), data.size()), 0);
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(back, data);
  EXPECT_EQ(writeNewFile(file.c_str(), data.data(), 10), EEXIST);
  EXPECT_EQ(writeNewFile((std::string(dir) + "/missing/b.bin").c_str(), data.data(), 10), ENOENT);
  const std::string stopped = std::string(dir) + "/c.bin";
  EXPECT_EQ(writeNewFile(stopped.c_str(), data.data(), data.size(), [] { return true; }), ECANCELED);
  std::remove(stopped.c_str());
  std::remove(file.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace formats
}  // namespace orbisene
