// PNG files: each of PNG's five row filters as the format defines it, the filter
// chosen by the smallest sum of signed bytes (the first on a tie), and whole
// files whose chunks check out and whose stream inflates (system zlib) and
// unfilters back to the rows; a stop is seen inside a long deflate.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "../../csrc/formats/png.h"

namespace orbisene {
namespace formats {
namespace {

// The predictor of filter f for byte i from its neighbours a (left), b (above)
// and c (above left).
int predictor(int f, int a, int b, int c) {
  switch (f) {
    case 1:
      return a;
    case 2:
      return b;
    case 3:
      return (a + b) / 2;
    case 4: {
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    default:
      return 0;
  }
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed, int spread) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  int v = 128;
  for (auto& b : out) {
    v = (v + static_cast<int>(rng() % (2 * spread + 1)) - spread) & 255;
    b = static_cast<uint8_t>(v);
  }
  return out;
}

TEST(PngFilters, EachFilterIsTheSpecificationsAndItsSumCountsSignedBytes) {
  const int32_t bpp = 3, n = 30;
  const std::vector<uint8_t> row = randomBytes(n, 1, 40), up = randomBytes(n, 2, 40);
  std::vector<uint8_t> out(n);
  for (int f = 0; f < 5; ++f) {
    const int64_t sum = filterRow(f, row.data(), up.data(), n, bpp, out.data());
    int64_t want = 0;
    for (int32_t i = 0; i < n; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0, c = i >= bpp ? up[i - bpp] : 0;
      const uint8_t v = static_cast<uint8_t>(row[i] - predictor(f, a, up[i], c));
      EXPECT_EQ(out[i], v) << "filter " << f << " byte " << i;
      want += v < 128 ? v : 256 - v;
    }
    EXPECT_EQ(sum, want) << "filter " << f;
  }
}

// Inflates a zlib stream with the system's zlib.
std::vector<uint8_t> inflated(const uint8_t* data, size_t size, size_t expect) {
  std::vector<uint8_t> out(expect);
  uLongf len = static_cast<uLongf>(expect);
  EXPECT_EQ(uncompress(out.data(), &len, data, static_cast<uLong>(size)), Z_OK);
  out.resize(len);
  return out;
}

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

TEST(PngFiles, ChunksCheckOutAndTheRowsComeBack) {
  struct Case {
    int32_t width, height, depth, channels;
  };
  for (const Case c :
       {Case{1, 1, 8, 3}, Case{37, 11, 8, 3}, Case{64, 9, 8, 4}, Case{20, 7, 16, 3}, Case{300, 2, 8, 3}}) {
    const int32_t bpp = c.channels * c.depth / 8;
    const int64_t rowBytes = int64_t{bpp} * c.width;
    const std::vector<uint8_t> raw = randomBytes(static_cast<size_t>(rowBytes * c.height), c.width, 9);
    Bytes file;
    QuietProgress quiet;
    ASSERT_EQ(encodePng(raw.data(), c.width, c.height, c.depth, c.channels, file, quiet), EncodeStatus::kOk);
    const uint8_t* p = file.data();
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    ASSERT_EQ(std::memcmp(p, signature, 8), 0);
    // IHDR, IDAT, IEND, each with the CRC of its type and data.
    size_t at = 8;
    std::vector<uint8_t> stream;
    const char* types[3] = {"IHDR", "IDAT", "IEND"};
    for (const char* type : types) {
      ASSERT_LE(at + 12, file.size());
      const uint32_t len = be32(p + at);
      ASSERT_EQ(std::memcmp(p + at + 4, type, 4), 0);
      const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), p + at + 4, len + 4));
      EXPECT_EQ(be32(p + at + 8 + len), crc) << type;
      if (type[1] == 'H') {
        EXPECT_EQ(be32(p + at + 8), static_cast<uint32_t>(c.width));
        EXPECT_EQ(be32(p + at + 12), static_cast<uint32_t>(c.height));
        EXPECT_EQ(p[at + 16], c.depth);
        EXPECT_EQ(p[at + 17], c.channels == 4 ? 6 : 2);
      }
      if (type[1] == 'D') stream.assign(p + at + 8, p + at + 8 + len);
      at += 12 + len;
    }
    EXPECT_EQ(at, file.size());
    // Unfiltered, the rows are the input; each row's filter is the one with the smallest sum.
    const std::vector<uint8_t> rows =
        inflated(stream.data(), stream.size(), static_cast<size_t>((rowBytes + 1) * c.height));
    ASSERT_EQ(rows.size(), static_cast<size_t>((rowBytes + 1) * c.height));
    std::vector<uint8_t> back(raw.size());
    std::vector<uint8_t> trial(static_cast<size_t>(rowBytes));
    const std::vector<uint8_t> zero(static_cast<size_t>(rowBytes), 0);
    for (int32_t y = 0; y < c.height; ++y) {
      const uint8_t* line = &rows[static_cast<size_t>(y * (rowBytes + 1))];
      const int f = line[0];
      const uint8_t* up = y > 0 ? &raw[static_cast<size_t>((y - 1) * rowBytes)] : zero.data();
      const uint8_t* prevOut = y > 0 ? &back[static_cast<size_t>((y - 1) * rowBytes)] : zero.data();
      uint8_t* outRow = &back[static_cast<size_t>(y * rowBytes)];
      for (int64_t i = 0; i < rowBytes; ++i) {
        const int a = i >= bpp ? outRow[i - bpp] : 0, cc = i >= bpp ? prevOut[i - bpp] : 0;
        outRow[i] = static_cast<uint8_t>(line[1 + i] + predictor(f, a, prevOut[i], cc));
      }
      int64_t best = INT64_MAX;
      int bestF = -1;
      for (int g = 0; g < 5; ++g) {
        const int64_t s = filterRow(g, &raw[static_cast<size_t>(y * rowBytes)], up, static_cast<int32_t>(rowBytes), bpp,
                                    trial.data());
        if (s < best) {
          best = s;
          bestF = g;
        }
      }
      EXPECT_EQ(f, bestF) << "row " << y;
    }
    EXPECT_EQ(back, raw);
  }
}

TEST(PngFiles, AStopIsSeenInsideTheDeflate) {
  const int32_t w = 1024, h = 512;
  // Filtering looks once every 64 rows; the two looks after those are in the deflate.
  class StopAfterLooks final : public Progress {
   public:
    bool stopRequested() noexcept override { return ++looks > h / 64 + 2; }
    int looks = 0;
  } stop;
  const std::vector<uint8_t> raw = randomBytes(static_cast<size_t>(w) * h * 3, 5, 120);
  Bytes file;
  EXPECT_EQ(encodePng(raw.data(), w, h, 8, 3, file, stop), EncodeStatus::kStopped);
  EXPECT_EQ(stop.looks, h / 64 + 3);
}

}  // namespace
}  // namespace formats
}  // namespace orbisene
