// The OpenEXR files of test/fixtures/exr/: each compression in scanline and
// tiled parts, multi-part files, luminance and deep files, and large
// declared images with a damaged chunk. fixtures_main.cc writes them; the
// native tests read the same files from memory.
#ifndef ORBISENE_TEST_EXR_FIXTURES_H_
#define ORBISENE_TEST_EXR_FIXTURES_H_

#include <string>
#include <vector>

#include "writer.h"

namespace orbisene_test {

struct ExrFixture {
  std::string name;
  std::vector<ExrPartLayout> parts;
  int readPart = -1;     // the part the reader takes, -1 when it refuses the file
  bool lossless = true;  // the values read are the values written, in the file's type
  bool damaged = false;  // a chunk's bytes overwritten: refused at the pixels
};

inline ExrPartLayout picturePart(ExrPartLayout::Kind kind, int compression, int type = 1) {
  ExrPartLayout p;
  p.kind = kind;
  p.compression = compression;
  p.pixelType = type;
  const int w = p.width, h = p.height;
  p.value = [w, h](int c, int x, int y) { return testPicture(c, x, y, w, h); };
  return p;
}

inline std::vector<ExrFixture> exrFixtures() {
  std::vector<ExrFixture> list;
  const char* names[] = {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"};
  for (int c = 0; c < 10; ++c) {
    // PXR24 keeps halves whole; B44 and DWA are lossy.
    list.push_back({std::string("scanline-") + names[c], {picturePart(ExrPartLayout::kScanline, c)}, 0, c <= 5});
  }
  list.push_back({"scanline-float-zip", {picturePart(ExrPartLayout::kScanline, 3, 2)}, 0, true});
  list.push_back({"scanline-float-pxr24", {picturePart(ExrPartLayout::kScanline, 5, 2)}, 0, false});
  {
    ExrPartLayout p = picturePart(ExrPartLayout::kScanline, 0, 0);
    p.value = [](int c, int x, int y) { return static_cast<float>(c * 1000 + y * 37 + x); };
    list.push_back({"scanline-uint-none", {p}, 0, true});
  }
  {
    ExrPartLayout p = picturePart(ExrPartLayout::kScanline, 3);
    p.channels = {"A", "B", "G", "R"};
    p.xMin = -5;
    p.yMin = 3;
    list.push_back({"scanline-rgba-window", {p}, 0, true});
  }
  for (int c : {3, 4, 7, 8}) {
    ExrPartLayout p = picturePart(ExrPartLayout::kTiled, c);
    list.push_back({std::string("tiled-") + names[c], {p}, 0, c <= 5});
  }
  {
    ExrPartLayout p = picturePart(ExrPartLayout::kTiled, 4);
    p.levels = 1;
    list.push_back({"tiled-mipmap-piz", {p}, 0, true});
    p.levels = 2;
    p.compression = 9;
    list.push_back({"tiled-ripmap-dwab", {p}, 0, false});
  }
  {
    ExrPartLayout deep = picturePart(ExrPartLayout::kDeep, 2);
    deep.name = "depth";
    deep.channels = {"Z"};
    ExrPartLayout grey = picturePart(ExrPartLayout::kScanline, 3);
    grey.name = "grey";
    grey.channels = {"Y"};
    ExrPartLayout tiled = picturePart(ExrPartLayout::kTiled, 4);
    tiled.name = "beauty";
    tiled.channels = {"R", "G", "B", "A"};
    ExrPartLayout other = picturePart(ExrPartLayout::kScanline, 3);
    other.name = "second";
    list.push_back({"multipart-deep-grey-rgb", {deep, grey, tiled, other}, 2, true});
    ExrPartLayout alpha = picturePart(ExrPartLayout::kScanline, 1);
    alpha.name = "alpha";
    alpha.channels = {"A"};
    list.push_back({"multipart-alpha-rgb", {alpha, other}, 1, true});
    list.push_back({"luminance", {grey}, 0, true});
    list.push_back({"deep", {deep}, -1, true});
    ExrPartLayout chroma = grey;
    chroma.channels = {"Y", "RY", "BY"};
    chroma.ySampling = 2;
    chroma.width = 38;
    chroma.height = 20;
    list.push_back({"luminance-chroma", {chroma}, -1, true});
    ExrPartLayout depth = grey;
    depth.channels = {"Z"};
    list.push_back({"no-colour", {depth}, -1, true});
  }
  // Large enough to bake (64 x 32 at least): tiled, and a multi-part file
  // whose first part is deep.
  {
    ExrPartLayout tiled = picturePart(ExrPartLayout::kTiled, 4);
    tiled.width = 128;
    tiled.height = 64;
    tiled.tileWidth = tiled.tileHeight = 32;
    tiled.value = [](int c, int x, int y) { return testPicture(c, x, y, 128, 64); };
    list.push_back({"bake-tiled-piz", {tiled}, 0, true});
    ExrPartLayout deep = picturePart(ExrPartLayout::kDeep, 2);
    deep.name = "depth";
    deep.channels = {"Z"};
    deep.width = 128;
    deep.height = 64;
    tiled.name = "beauty";
    tiled.compression = 8;
    list.push_back({"bake-multipart-dwaa", {deep, tiled}, 1, false});
  }
  // Large images in few bytes (one colour packs well), PIZ and DWAB, with a
  // damaged chunk in the middle: the readers must refuse them within seconds.
  for (int side : {4096, 16384}) {
    ExrPartLayout p;
    p.compression = side == 4096 ? 4 : 9;
    p.width = side;
    p.height = side / 2;
    p.value = [](int, int, int) { return 0.25f; };
    const std::string size = std::to_string(side) + "x" + std::to_string(side / 2);
    list.push_back({(side == 4096 ? "piz-" : "dwab-") + size + "-damaged", {p}, 0, true, true});
  }
  return list;
}

// Damages the middle chunk of a single-part scanline file (writer.cc).
void damageMiddleChunk(std::vector<uint8_t>& bytes, int compression);

}  // namespace orbisene_test

#endif  // ORBISENE_TEST_EXR_FIXTURES_H_
