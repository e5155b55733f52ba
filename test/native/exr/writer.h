// OpenEXR files for the reader's tests, written in memory by the OpenEXR
// library itself (its C++ API): scanline, tiled and deep parts, one or
// several, in every compression, with pixel values from a function.
#ifndef ORBISENE_TEST_EXR_WRITER_H_
#define ORBISENE_TEST_EXR_WRITER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orbisene_test {

struct ExrPartLayout {
  enum Kind { kScanline, kTiled, kDeep };
  Kind kind = kScanline;
  std::string name = "main";
  int compression = 0;  // OpenEXR's code: 0 none, 1 RLE, ... 9 DWAB
  int pixelType = 1;    // 0 uint, 1 half, 2 float
  std::vector<std::string> channels = {"R", "G", "B"};
  int width = 37, height = 19;
  int xMin = 0, yMin = 0;  // the data window's corner
  int tileWidth = 16, tileHeight = 8;
  int levels = 0;     // tiled: 0 one level, 1 mipmap, 2 ripmap
  int ySampling = 1;  // of channels whose name ends in "Y" but is not "Y" (chroma)
  // The value of channel c (index into channels) at window pixel (x, y).
  std::function<float(int c, int x, int y)> value;
};

// The bytes of a file of these parts (one part: a single-part file).
std::vector<uint8_t> writeExrFile(const std::vector<ExrPartLayout>& parts);

// A smooth HDR test picture: a sky gradient, a bright spot, per-channel tint.
float testPicture(int c, int x, int y, int width, int height);

}  // namespace orbisene_test

#endif  // ORBISENE_TEST_EXR_WRITER_H_
