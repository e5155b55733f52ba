// .hdr scanlines: what the writer makes reads back byte for byte, damaged
// scanlines are found in file order with the fault the reader names, floats
// decode as m * 2^(e - 136) in double, and the float writer follows frexp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "../../csrc/formats/hdr.h"

namespace orbisene {
namespace formats {
namespace {

// Shared by the scans in this file that are meant to run to the end; the two stopping tests pass a
// Progress of their own.
QuietProgress noStop;

// Canonical-looking RGBE rows with runs of every length and noisy stretches.
std::vector<uint8_t> rgbeRows(int32_t width, int32_t height, uint32_t seed) {
  // The sequence of mt19937 is fixed by the standard, so a seed gives the same rows on each run.
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
  for (size_t p = 0; p < out.size() / 4; ++p) {
    // Four pixels in ten copy the one before in all four bytes, so runs form in each channel at
    // once. The first pixel has none before it. The copy also crosses row ends, so a row may start
    // with the last pixel of the row above.
    if (p > 0 && rng() % 10 < 4) {
      std::memcpy(&out[p * 4], &out[(p - 1) * 4], 4);
      continue;
    }
    for (int c = 0; c < 4; ++c) out[p * 4 + c] = static_cast<uint8_t>(rng());
  }
  return out;
}

// Joins the encoded rows with no header before them, so scans of the result start at offset 0.
std::vector<uint8_t> runLengthFile(const std::vector<uint8_t>& rgbe, int32_t width, int32_t height) {
  std::vector<uint8_t> file;
  // One buffer of the largest encoded size serves each row; the n bytes the encoder reports are
  // what goes into the file.
  std::vector<uint8_t> line(static_cast<size_t>(maxRleScanlineBytes(width)));
  for (int32_t y = 0; y < height; ++y) {
    const int64_t n = encodeRleScanline(&rgbe[static_cast<size_t>(y) * width * 4], width, line.data());
    EXPECT_LE(n, maxRleScanlineBytes(width));
    file.insert(file.end(), line.begin(), line.begin() + n);
  }
  return file;
}

// Two passes: the scan checks the whole file and records where each row starts, then the rows are
// decoded from those offsets. The caller must look at r, since a failed scan still returns a
// full-sized buffer, filled with zeros.
std::vector<uint8_t> decodeAll(const std::vector<uint8_t>& file, int32_t width, int32_t height, HdrScanResult* r) {
  std::vector<int64_t> starts(static_cast<size_t>(height));
  *r = indexHdrScanlines(file.data(), static_cast<int64_t>(file.size()), 0, width, height, starts.data(), noStop);
  std::vector<uint8_t> back(static_cast<size_t>(width) * height * 4);
  // The decoder is given no file length, so it may run only on rows the scan has accepted.
  if (r->status != HdrScan::kOk) return back;
  for (int32_t y = 0; y < height; ++y)
    decodeHdrScanlineRgbe(file.data(), starts[y], width, &back[static_cast<size_t>(y) * width * 4]);
  return back;
}

TEST(HdrScanlines, RunLengthRowsReadBackByteForByte) {
  // Widths around the literal dump (128) and run (127) limits, and the extremes.
  for (int32_t width : {8, 9, 127, 128, 129, 255, 256, 300, 1000, 32767}) {
    // Two rows are enough at width 32767, where one row is already 128 KB of pixels.
    const int32_t height = width > 1000 ? 2 : 5;
    const std::vector<uint8_t> rgbe = rgbeRows(width, height, static_cast<uint32_t>(width));
    const std::vector<uint8_t> file = runLengthFile(rgbe, width, height);
    HdrScanResult r;
    EXPECT_EQ(decodeAll(file, width, height, &r), rgbe) << width;
    EXPECT_EQ(r.status, HdrScan::kOk);
  }
}

TEST(HdrScanlines, ConstantRowsPackIntoRuns) {
  // The row is uniform in every channel, and 512 = 4 * 127 + 4, so each channel needs a short run
  // after its full ones: 44 bytes in all against 2048 flat.
  std::vector<uint8_t> rgbe(512 * 4, 130);
  std::vector<uint8_t> line(static_cast<size_t>(maxRleScanlineBytes(512)));
  // 4 header bytes, then per channel 5 runs (4 of 127, one of 4) of 2 bytes.
  EXPECT_EQ(encodeRleScanline(rgbe.data(), 512, line.data()), 4 + 4 * 5 * 2);
}

TEST(HdrScanlines, FlatPixelsAndOldStyleRepeats) {
  // Width 5 is too narrow for run-length scanlines: flat pixels, 1 1 1 n
  // repeating the previous pixel n << (8 * k) times for the k-th repeat in a row.
  const std::vector<uint8_t> file = {128, 64, 32, 129, 1, 1, 1, 3, 10, 20, 30, 130};
  HdrScanResult r;
  const std::vector<uint8_t> back = decodeAll(file, 5, 1, &r);
  ASSERT_EQ(r.status, HdrScan::kOk);
  // One pixel, three copies from 1 1 1 3, then the last pixel: 1 + 3 + 1 fills the width exactly.
  const std::vector<uint8_t> expected = {128, 64,  32,  129, 128, 64,  32, 129, 128, 64,
                                         32,  129, 128, 64,  32,  129, 10, 20,  30,  130};
  EXPECT_EQ(back, expected);
  // A second repeat right after the first counts in units of 256: 1 << 8 = 256 pixels.
  std::vector<uint8_t> wide = {7, 7, 7, 140, 1, 1, 1, 1, 1, 1, 1, 1};
  // Width 258 = 1 pixel + 1 repeat + 256 repeats. It is wide enough for run-length scanlines, but
  // the row does not begin with 2 2 and so is read as flat pixels.
  const std::vector<uint8_t> wideBack = decodeAll(wide, 258, 1, &r);
  ASSERT_EQ(r.status, HdrScan::kOk);
  for (int x = 0; x < 258; ++x) EXPECT_EQ(wideBack[x * 4 + 3], 140) << x;
}

TEST(HdrScanlines, RepeatCountsWrapAsTheInt32ShiftDid) {
  // The fourth repeat in a row shifts by 24: 200 << 24 is negative as an
  // int32 and repeats nothing; the fifth shifts by 32, that is by 0.
  std::vector<uint8_t> file = {9, 9, 9, 130};
  // Counts of 0 repeat nothing but still move the shift on: 0, 8, 16, then 24 for the 200 and 32
  // for the 2. With the shift back at 0 the last adds 2 pixels, and 1 + 2 fills the width of 3.
  // Read as unsigned, 200 << 24 would run far past the row.
  for (uint8_t count : {0, 0, 0, 200, 2}) {
    for (uint8_t b : {uint8_t{1}, uint8_t{1}, uint8_t{1}, count}) file.push_back(b);
  }
  HdrScanResult r;
  const std::vector<uint8_t> back = decodeAll(file, 3, 1, &r);
  ASSERT_EQ(r.status, HdrScan::kOk);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(back[x * 4], 9) << x;
}

TEST(HdrScanlines, DamagedScanlinesAreFoundWithTheirFault) {
  const std::vector<uint8_t> good = runLengthFile(rgbeRows(16, 3, 7), 16, 3);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t width, height;
    HdrScan status;
    // value is the width found in the file for a width fault and 0 in the other cases; row counts
    // from 0 and names the first faulty scanline.
    int32_t value, row;
  };
  // Three good rows, then one that stops after its red channel.
  std::vector<uint8_t> cut = good;
  // The header gives width 0 * 256 + 16, and code 128 + 16 fills red with sixteen 5s. The file
  // ends where green's first code would be, in row 3.
  for (uint8_t b : {2, 2, 0, 16, 128 + 16, 5}) cut.push_back(b);
  std::vector<uint8_t> otherWidth = good;
  // Byte 3 is the low byte of the width in the first row's header, so the scan reads 17 and
  // reports it as the value.
  otherWidth[3] = 17;
  const std::vector<uint8_t> zeroLiteral = {2, 2, 0, 8, 0};
  // Codes above 128 are runs of code - 128, here 9 values in a row of 8.
  const std::vector<uint8_t> longRun = {2, 2, 0, 8, 128 + 9, 1};
  // A run of 8 fits the row, but the file ends before its value byte. This counts as a bad run,
  // not as a file that ends inside.
  const std::vector<uint8_t> runAtEnd = {2, 2, 0, 8, 128 + 8};
  // All nine literal bytes are present, so the row's width is the one limit broken.
  const std::vector<uint8_t> longLiteral = {2, 2, 0, 8, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Here the count of 8 fits the row and the file is what falls short, with 3 bytes left; the
  // status is the same as for a literal past the row.
  const std::vector<uint8_t> shortLiteral = {2, 2, 0, 8, 8, 1, 1, 1};
  const std::vector<uint8_t> repeatFirst = {1, 1, 1, 4};
  // One pixel and 9 repeats make 10, past the width of 4.
  const std::vector<uint8_t> repeatPast = {5, 5, 5, 5, 1, 1, 1, 9};
  const std::vector<uint8_t> flatCut = {5, 5, 5, 5, 6, 6};
  const std::vector<Case> cases = {
      {"cut short", cut, 16, 4, HdrScan::kEndsInside, 0, 3},
      {"another width", otherWidth, 16, 3, HdrScan::kScanlineWidth, 17, 0},
      {"a literal of 0", zeroLiteral, 8, 1, HdrScan::kBadLiteralRun, 0, 0},
      {"a run past the row", longRun, 8, 1, HdrScan::kBadRun, 0, 0},
      {"a run without its value", runAtEnd, 8, 1, HdrScan::kBadRun, 0, 0},
      {"a literal past the row", longLiteral, 8, 1, HdrScan::kBadLiteralRun, 0, 0},
      {"a literal past the file", shortLiteral, 8, 1, HdrScan::kBadLiteralRun, 0, 0},
      {"a repeat first", repeatFirst, 4, 1, HdrScan::kRepeatWithoutPixel, 0, 0},
      {"a repeat past the row", repeatPast, 4, 1, HdrScan::kBadRepeat, 0, 0},
      {"flat pixels cut short", flatCut, 4, 1, HdrScan::kEndsInside, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> starts(static_cast<size_t>(c.height));
    const HdrScanResult r = indexHdrScanlines(c.bytes.data(), static_cast<int64_t>(c.bytes.size()), 0, c.width,
                                              c.height, starts.data(), noStop);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.value, c.value) << c.what;
    EXPECT_EQ(r.row, c.row) << c.what;
  }
}

TEST(HdrScanlines, TheCheckStopsWhenAsked) {
  class StopAtOnce final : public Progress {
   public:
    bool stopRequested() noexcept override { return true; }
  } stop;
  // The file is sound, so kStopped can come only from the request to stop.
  const std::vector<uint8_t> file = runLengthFile(rgbeRows(16, 300, 3), 16, 300);
  std::vector<int64_t> starts(300);
  EXPECT_EQ(indexHdrScanlines(file.data(), static_cast<int64_t>(file.size()), 0, 16, 300, starts.data(), stop).status,
            HdrScan::kStopped);
}

TEST(HdrScanlines, FloatsAreTheMantissaTimesTwoToTheExponentLess136) {
  // Every mantissa with every exponent, flat pixels: exact in float32.
  const int32_t width = 256;
  std::vector<uint8_t> file;
  // Row e holds exponent e and column m mantissa m. Each row begins 0 255, not 2 2, so at width
  // 256 it is still taken as flat.
  for (int e = 0; e < 256; ++e) {
    for (int m = 0; m < 256; ++m) {
      // No 1 1 1 triple, which would be a repeat.
      const uint8_t px[4] = {static_cast<uint8_t>(m), static_cast<uint8_t>(255 - m), 2, static_cast<uint8_t>(e)};
      file.insert(file.end(), px, px + 4);
    }
  }
  std::vector<int64_t> starts(256);
  ASSERT_EQ(
      indexHdrScanlines(file.data(), static_cast<int64_t>(file.size()), 0, width, 256, starts.data(), noStop).status,
      HdrScan::kOk);
  std::vector<float> row(static_cast<size_t>(width) * 3);
  for (int e = 0; e < 256; ++e) {
    decodeHdrScanlineFloat(file.data(), starts[e], width, row.data(), false, 1.0);
    for (int m = 0; m < 256; ++m) {
      // Exponent 0 means black whatever the mantissa. Otherwise e = 136 gives a scale of 1 and e =
      // 140 gives 16. The range runs from 2^-135 to 255 * 2^119, which float32 holds without
      // rounding.
      const double scale = e == 0 ? 0.0 : std::ldexp(1.0, e - 136);
      EXPECT_EQ(row[m * 3], static_cast<float>(m * scale)) << m << " " << e;
      EXPECT_EQ(row[m * 3 + 1], static_cast<float>((255 - m) * scale)) << m << " " << e;
    }
  }
  // EXPOSURE divides in double, rounded once.
  decodeHdrScanlineFloat(file.data(), starts[140], width, row.data(), true, 3.0);
  // Row 140 has scale 16 and pixel 7 has red 7, so the expected value is 112 / 3.
  EXPECT_EQ(row[7 * 3], static_cast<float>(7 * 16.0 / 3.0));
}

TEST(HdrScanlines, RunLengthFloatsMatchTheRgbeBytes) {
  const int32_t width = 300, height = 4;
  const std::vector<uint8_t> rgbe = rgbeRows(width, height, 99);
  const std::vector<uint8_t> file = runLengthFile(rgbe, width, height);
  std::vector<int64_t> starts(height);
  ASSERT_EQ(
      indexHdrScanlines(file.data(), static_cast<int64_t>(file.size()), 0, width, height, starts.data(), noStop).status,
      HdrScan::kOk);
  std::vector<float> row(static_cast<size_t>(width) * 3);
  for (int32_t y = 0; y < height; ++y) {
    decodeHdrScanlineFloat(file.data(), starts[y], width, row.data(), false, 1.0);
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* q = &rgbe[(static_cast<size_t>(y) * width + x) * 4];
      // The exponent bytes are random too, so the rule for exponent 0 is needed here as well.
      const double scale = q[3] == 0 ? 0.0 : std::ldexp(1.0, q[3] - 136);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(row[x * 3 + c], static_cast<float>(q[c] * scale));
    }
  }
}

// frexp in double, straight from its definition.
void rgbeStraight(const float* rgb, uint8_t* out) {
  double c[3];
  // NaN fails the comparison and becomes 0 like a negative value. Infinity is capped at 255 *
  // 2^119, the largest value that mantissa 255 and exponent 255 can hold.
  for (int k = 0; k < 3; ++k) c[k] = rgb[k] > 0 ? std::fmin(rgb[k], 255.0 * std::ldexp(1.0, 119)) : 0.0;
  const double v = std::fmax(c[0], std::fmax(c[1], c[2]));
  std::memset(out, 0, 4);
  // Below this cut the pixel is four zero bytes. Above it e is at least -126, so the stored
  // exponent e + 128 never falls to 0, which would read as black.
  if (v < 1e-38) return;
  int e;
  std::frexp(v, &e);
  // frexp leaves a fraction in [0.5, 1), so scaling by 2^(8 - e) puts the largest channel in [128,
  // 256) and the others share its exponent. For 1.0, e is 1: mantissa 128, exponent byte 129, and
  // 128 * 2^(129 - 136) is 1 again.
  for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(std::fmin(255.0, std::floor(std::ldexp(c[k], 8 - e))));
  out[3] = static_cast<uint8_t>(e + 128);
}

TEST(HdrPixels, FloatToRgbeFollowsFrexp) {
  std::vector<float> values = {0.0f,   -1.0f,  NAN,  INFINITY, -INFINITY, 1e-38f, 1.1e-38f,
                               9e-39f, 1e-45f, 0.5f, 1.0f,     255.99f,   256.0f, 3e38f};
  for (int e = -127; e <= 127; ++e) {
    // Values on a power of two and one float step to either side, where the exponent from frexp
    // changes.
    for (float m : {1.0f, 0.75f, 0.99999994f, 1.0000001f}) values.push_back(std::ldexp(m, e));
  }
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns, unlike random numbers of one range, spread over the exponents and signs
    // a float can have.
    uint32_t bits = rng();
    float f;
    std::memcpy(&f, &bits, 4);
    values.push_back(f);
  }
  for (size_t i = 0; i + 3 <= values.size(); ++i) {
    // The three strides mix channels of very different size in one pixel, and the modulo keeps the
    // indices inside the list. For i = 1 the pixel is -1, 1e-45 and 3e38.
    const float rgb[3] = {values[i], values[(i + 7) % values.size()], values[(i * 13) % values.size()]};
    uint8_t got[4], want[4];
    floatToRgbe(rgb, 1, got);
    rgbeStraight(rgb, want);
    EXPECT_EQ(std::memcmp(got, want, 4), 0) << rgb[0] << " " << rgb[1] << " " << rgb[2];
  }
}

TEST(HdrFiles, AWholeFileIsTheHeadThenItsScanlinesAndStopsWhenAsked) {
  const int32_t width = 64, height = 8;
  std::vector<float> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<float>(i % 17) * 0.25f;
  const uint8_t head[] = {'#', '?', 'X', '\n'};
  QuietProgress quiet;
  Bytes rle, flat;
  ASSERT_EQ(encodeHdrFile(head, 4, rgb.data(), nullptr, width, height, true, rle, quiet), EncodeStatus::kOk);
  ASSERT_EQ(encodeHdrFile(head, 4, rgb.data(), nullptr, width, height, false, flat, quiet), EncodeStatus::kOk);
  // The flat form has a fixed size: 4 head bytes and 64 * 8 * 4 of pixels, 2052 in all.
  ASSERT_EQ(flat.size(), 4u + width * height * 4);
  EXPECT_EQ(std::memcmp(rle.data(), head, 4), 0);
  std::vector<uint8_t> rgbe(static_cast<size_t>(width) * height * 4);
  floatToRgbe(rgb.data(), width * height, rgbe.data());
  EXPECT_EQ(std::memcmp(flat.data() + 4, rgbe.data(), rgbe.size()), 0);
  // The head is cut off because decodeAll scans from offset 0. The run-length rows must then give
  // the same RGBE bytes as the flat file.
  const std::vector<uint8_t> scanlines(rle.data() + 4, rle.data() + rle.size());
  HdrScanResult r;
  EXPECT_EQ(decodeAll(scanlines, width, height, &r), rgbe);

  class StopNow final : public Progress {
   public:
    bool stopRequested() noexcept override { return true; }
  } stop;
  Bytes stopped;
  // The same input encoded to the end above, so the status here is due to the stop request alone.
  EXPECT_EQ(encodeHdrFile(head, 4, rgb.data(), nullptr, width, height, true, stopped, stop), EncodeStatus::kStopped);
}

}  // namespace
}  // namespace formats
}  // namespace orbisene
