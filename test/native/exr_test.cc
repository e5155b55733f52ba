// The OpenEXR reader (csrc/formats/exr.*) on files the OpenEXR library wrote
// (exr/fixtures.h): the part it picks, the values it reads in every
// compression against those written, the same bits on one thread and on the
// pool, damaged chunks refused with one line, and a stop between bands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../../csrc/formats/exr.h"
#include "pool.h"
#include "stop_after.h"

#if ORBISENE_HAVE_OPENEXR
#include <half.h>

#include "exr/fixtures.h"
#endif

namespace {

using orbisene::formats::ExrImage;
using orbisene::formats::kExrMessageBytes;

#if ORBISENE_HAVE_OPENEXR

using orbisene_test::ExrFixture;

std::vector<uint8_t> bytesOf(const ExrFixture& f) {
  std::vector<uint8_t> bytes = orbisene_test::writeExrFile(f.parts);
  if (f.damaged) orbisene_test::damageMiddleChunk(bytes, f.parts[0].compression);
  return bytes;
}

// The value written, as the file's pixel type holds it.
float stored(const orbisene_test::ExrPartLayout& p, int c, int x, int y) {
  const float v = p.value(c, x, y);
  if (p.pixelType == 1) return static_cast<float>(half(v));
  if (p.pixelType == 0) return static_cast<float>(static_cast<uint32_t>(v));
  return v;
}

// How far a lossy compression may move a value, relative to it (or to 1
// below 1): PXR24 keeps 15 bits of a float's mantissa, DWA quantizes its
// frequencies, B44 each 4 x 4 block's steps from its largest value (5 % at the
// edge of the picture's sun).
double tolerance(int compression) { return compression == 5 ? 1e-4 : (compression >= 8 ? 0.02 : 0.06); }

TEST(Exr, ReadsEveryFixtureAsWritten) {
  for (const ExrFixture& f : orbisene_test::exrFixtures()) {
    if (f.damaged) continue;
    const std::vector<uint8_t> bytes = bytesOf(f);
    ExrImage image;
    char message[kExrMessageBytes] = "";
    const bool ok = orbisene::formats::readExrHeader(bytes.data(), bytes.size(), image, message);
    if (f.readPart < 0) {
      EXPECT_FALSE(ok) << f.name;
      EXPECT_NE(std::string(message).find("OpenEXR"), std::string::npos) << f.name << ": " << message;
      continue;
    }
    ASSERT_TRUE(ok) << f.name << ": " << message;
    const orbisene_test::ExrPartLayout& part = f.parts[f.readPart];
    EXPECT_EQ(image.part, f.readPart) << f.name;
    EXPECT_EQ(image.parts, static_cast<int>(f.parts.size())) << f.name;
    ASSERT_EQ(image.width, part.width) << f.name;
    ASSERT_EQ(image.height, part.height) << f.name;
    EXPECT_EQ(image.tiled, part.kind == orbisene_test::ExrPartLayout::kTiled) << f.name;
    std::vector<float> out(static_cast<size_t>(image.width) * image.height * 3, -1.0f);
    orbisene::QuietProgress quiet;
    ASSERT_TRUE(orbisene::formats::readExrPixels(bytes.data(), bytes.size(), image, out.data(), quiet, message))
        << f.name << ": " << message;
    // Channels named R, G, B (or Y for all three), wherever they sit in the list.
    int index[3] = {-1, -1, -1};
    for (size_t c = 0; c < part.channels.size(); ++c) {
      const std::string& n = part.channels[c];
      for (int k = 0; k < 3; ++k) {
        if (n == (image.luminance ? "Y" : std::string(1, "RGB"[k]))) index[k] = static_cast<int>(c);
      }
    }
    double worst = 0.0;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        for (int k = 0; k < 3; ++k) {
          const float want = stored(part, index[k], x, y);
          const float got = out[(static_cast<size_t>(y) * image.width + x) * 3 + k];
          if (f.lossless) {
            ASSERT_EQ(0, std::memcmp(&want, &got, 4)) << f.name << " at " << x << "," << y << " channel " << k;
          } else {
            worst = std::max(worst, std::fabs(static_cast<double>(got) - want) / std::max(1.0f, std::fabs(want)));
          }
        }
      }
    }
    EXPECT_LE(worst, tolerance(part.compression)) << f.name;
  }
}

TEST(Exr, SameBitsOnOneThreadAndThePool) {
  // Several bands: 16 rows of 16384 texels each are 2^18 floats.
  orbisene_test::ExrPartLayout p = orbisene_test::picturePart(orbisene_test::ExrPartLayout::kScanline, 9);
  p.width = 300;
  p.height = 20000;
  p.value = [](int c, int x, int y) { return orbisene_test::testPicture(c, x, y, 300, 20000); };
  const std::vector<uint8_t> bytes = orbisene_test::writeExrFile({p});
  ExrImage image;
  char message[kExrMessageBytes];
  ASSERT_TRUE(orbisene::formats::readExrHeader(bytes.data(), bytes.size(), image, message)) << message;
  std::vector<float> one(static_cast<size_t>(p.width) * p.height * 3), pool(one.size());
  orbisene::QuietProgress quiet;
  orbisene::setThreadLimit(1);
  ASSERT_TRUE(orbisene::formats::readExrPixels(bytes.data(), bytes.size(), image, one.data(), quiet, message));
  orbisene::setThreadLimit(0);
  ASSERT_TRUE(orbisene::formats::readExrPixels(bytes.data(), bytes.size(), image, pool.data(), quiet, message));
  EXPECT_EQ(0, std::memcmp(one.data(), pool.data(), one.size() * sizeof(float)));
  // It asks to stop between its bands, and stops.
  orbisene_test::StopAfter never(INT64_MAX);
  ASSERT_TRUE(orbisene::formats::readExrPixels(bytes.data(), bytes.size(), image, pool.data(), never, message));
  EXPECT_GE(never.asked(), p.height / 3500);
  for (const int64_t polls : {int64_t{0}, int64_t{1}, never.asked() - 1}) {
    orbisene_test::StopAfter stop(polls);
    message[0] = '\0';
    EXPECT_FALSE(orbisene::formats::readExrPixels(bytes.data(), bytes.size(), image, pool.data(), stop, message));
    EXPECT_STREQ("", message) << "a stop is not a failure";
  }
}

TEST(Exr, DamagedChunksAreRefusedWithOneLineThatNamesThem) {
  for (const ExrFixture& f : orbisene_test::exrFixtures()) {
    // The 16384 x 8192 one is for the package's tests: 2 GB to write here.
    if (!f.damaged || f.parts[0].width > 4096) continue;
    const std::vector<uint8_t> bytes = bytesOf(f);
    ExrImage image;
    char message[kExrMessageBytes];
    ASSERT_TRUE(orbisene::formats::readExrHeader(bytes.data(), bytes.size(), image, message)) << f.name;
    // Written to only where chunks decode: the pages of the rest stay untouched.
    std::vector<float> out(static_cast<size_t>(image.width) * image.height * 3);
    orbisene::QuietProgress quiet;
    for (int run = 0; run < 2; ++run) {
      ASSERT_FALSE(orbisene::formats::readExrPixels(bytes.data(), bytes.size(), image, out.data(), quiet, message));
      const std::string text = message;
      EXPECT_EQ(text.rfind("corrupt OpenEXR file: ", 0), 0u) << text;
      EXPECT_EQ(text.find('\n'), std::string::npos);
      EXPECT_EQ(text.find("(memory)"), std::string::npos) << text;
    }
  }
}

// A damaged offset table: the chunks are found where the file lays them,
// one after another, and read as before; a damaged chunk leader is still refused.
TEST(Exr, ADamagedOffsetTableIsRebuiltFromTheChunks) {
  const std::vector<uint8_t> whole = bytesOf(orbisene_test::exrFixtures()[3]);  // ZIP, two chunks
  ExrImage image;
  char message[kExrMessageBytes];
  ASSERT_TRUE(orbisene::formats::readExrHeader(whole.data(), whole.size(), image, message));
  std::vector<float> want(static_cast<size_t>(image.width) * image.height * 3), got(want.size());
  orbisene::QuietProgress quiet;
  ASSERT_TRUE(orbisene::formats::readExrPixels(whole.data(), whole.size(), image, want.data(), quiet, message));
  // The table: two 8-byte offsets, the first pointing just past them.
  uint64_t first = 0;
  size_t at = 0;
  for (size_t k = 8; k + 8 <= whole.size(); ++k) {
    std::memcpy(&first, whole.data() + k, 8);
    uint64_t second = 0;
    std::memcpy(&second, whole.data() + k + 8, 8);
    if (first == k + 16 && second > first && second < whole.size()) {
      at = k;
      break;
    }
  }
  ASSERT_GT(at, 0u);
  std::vector<uint8_t> damaged = whole;
  const uint64_t far = 1ull << 40;
  std::memcpy(damaged.data() + at + 8, &far, 8);
  ASSERT_TRUE(orbisene::formats::readExrPixels(damaged.data(), damaged.size(), image, got.data(), quiet, message))
      << message;
  EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float)));
  // The first chunk's size made too big: found nowhere, refused.
  damaged[at + 16 + 4] ^= 0x40;
  EXPECT_FALSE(orbisene::formats::readExrPixels(damaged.data(), damaged.size(), image, got.data(), quiet, message));
}

TEST(Exr, CutOrScrambledFilesAreRefusedAtTheHeader) {
  const std::vector<uint8_t> whole = bytesOf(orbisene_test::exrFixtures()[4]);  // PIZ
  for (const size_t keep : {size_t{0}, size_t{3}, size_t{8}, size_t{60}, size_t{200}, whole.size() / 2}) {
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
    ExrImage image;
    char message[kExrMessageBytes] = "";
    bool ok = orbisene::formats::readExrHeader(cut.data(), cut.size(), image, message);
    if (ok) {
      std::vector<float> out(static_cast<size_t>(image.width) * image.height * 3);
      orbisene::QuietProgress quiet;
      ok = orbisene::formats::readExrPixels(cut.data(), cut.size(), image, out.data(), quiet, message);
    }
    EXPECT_FALSE(ok) << keep;
    const std::string text = message;
    const std::string want = keep < 4 ? "not an OpenEXR file: " : "corrupt OpenEXR file: ";
    EXPECT_EQ(text.rfind(want, 0), 0u) << keep << ": " << text;
  }
}

#else

TEST(Exr, WithoutTheLibraryEveryCallRefuses) {
  EXPECT_EQ(orbisene::formats::exrLibraryVersion(), nullptr);
  const uint8_t bytes[8] = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
  ExrImage image;
  char message[kExrMessageBytes];
  EXPECT_FALSE(orbisene::formats::readExrHeader(bytes, sizeof bytes, image, message));
}

#endif

}  // namespace
