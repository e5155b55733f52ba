// Zstandard frames of csrc/formats/zstandard.h, where the build has libzstd.
#include <gtest/gtest.h>

#ifdef ORBISENE_ZSTD

#include <cstdint>
#include <vector>

#include "../../csrc/formats/zstandard.h"

namespace {

using orbisene::formats::zstdBound;
using orbisene::formats::zstdCompress;
using orbisene::formats::zstdContentSize;
using orbisene::formats::zstdDecompress;

// The generator starts from a fixed value, so equal n gives equal bytes. Five of every eight bytes
// are constant (the odd ones 0x3c, the seventh 0x00), which is what lets a frame come out smaller
// than its input.
std::vector<uint8_t> halves(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t s = 7;
  for (size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps modulo 2^32; the top byte is the one used, as the low bits of such
    // a generator repeat soon.
    s = s * 1103515245u + 12345u;
    // Half floats near 1 with an alpha of 1: what a bake's KTX2 level holds.
    v[i] = (i % 8 >= 6) ? (i % 2 ? 0x3c : 0x00) : static_cast<uint8_t>(i % 2 ? 0x3c : (s >> 24));
  }
  return v;
}

TEST(Zstandard, FramesRoundTripWithTheirSizeStatedAndTheSameBytesEachTime) {
  const std::vector<uint8_t> in = halves(1 << 16);
  std::vector<uint8_t> a(zstdBound(in.size())), b(zstdBound(in.size()));
  const size_t na = zstdCompress(in.data(), in.size(), 19, a.data(), a.size());
  const size_t nb = zstdCompress(in.data(), in.size(), 19, b.data(), b.size());
  ASSERT_GT(na, 0u);
  EXPECT_LT(na, in.size());
  ASSERT_EQ(na, nb);
  // Only the first na bytes belong to the frame; the buffers are zstdBound long and their tails
  // say nothing.
  EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + na), std::vector<uint8_t>(b.begin(), b.begin() + nb));
  EXPECT_EQ(zstdContentSize(a.data(), na), static_cast<int64_t>(in.size()));
  std::vector<uint8_t> out(in.size());
  ASSERT_TRUE(zstdDecompress(a.data(), na, out.data(), out.size()));
  EXPECT_EQ(out, in);
}

TEST(Zstandard, DamagedOrMisSizedFramesAreRefused) {
  const std::vector<uint8_t> in = halves(4096);
  std::vector<uint8_t> z(zstdBound(in.size()));
  const size_t n = zstdCompress(in.data(), in.size(), 3, z.data(), z.size());
  ASSERT_GT(n, 0u);
  // One byte of spare room, so the call that states a size one too large still points at memory it
  // may write.
  std::vector<uint8_t> out(in.size() + 1);
  // One byte short and one byte more than the frame holds.
  EXPECT_FALSE(zstdDecompress(z.data(), n, out.data(), in.size() - 1));
  EXPECT_FALSE(zstdDecompress(z.data(), n, out.data(), in.size() + 1));
  std::vector<uint8_t> bad(z.begin(), z.begin() + n);
  // The middle of the frame lies past its header, so the refusal has to come from the compressed
  // data.
  bad[n / 2] ^= 0xff;
  bad[n / 2 + 1] ^= 0x55;
  EXPECT_FALSE(zstdDecompress(bad.data(), bad.size(), out.data(), in.size()));
  EXPECT_FALSE(zstdDecompress(z.data(), n / 2, out.data(), in.size()));
  const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(zstdContentSize(junk, sizeof junk), -1);
}

}  // namespace

#endif  // ORBISENE_ZSTD
