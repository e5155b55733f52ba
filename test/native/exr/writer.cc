/*
 * Turns part layouts into the bytes of an OpenEXR file in memory, and damages such bytes on
 * request. writeExrFile makes one header per part, opens a multi-part file over a growing buffer
 * and hands each part to the writer for its kind. Those writers sample the layout's value function
 * into buffers which the library then compresses, so the buffers must live until the write call
 * returns. damageMiddleChunk works on finished bytes and finds its way through header, offset
 * table and chunk by hand, without the library.
 */
#include "writer.h"

#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputPart.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfIntAttribute.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfTileDescription.h>
#include <ImfTiledOutputPart.h>
#include <half.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace orbisene_test {

namespace {

// Has to be seekable as well as growable: the library reserves each chunk offset table up front
// and goes back to fill it in once the chunks are written.
class MemoryOut final : public Imf::OStream {
 public:
  MemoryOut() : Imf::OStream("(memory)") {}
  void write(const char c[], int n) override {
    // Grows only when a write passes the end, so a write after seeking back replaces bytes in
    // place and keeps those behind it.
    if (pos_ + n > bytes.size()) bytes.resize(pos_ + n);
    std::memcpy(bytes.data() + pos_, c, static_cast<size_t>(n));
    pos_ += static_cast<uint64_t>(n);
  }
  uint64_t tellp() override { return pos_; }
  void seekp(uint64_t pos) override { pos_ = pos; }
  std::vector<uint8_t> bytes;

 private:
  uint64_t pos_ = 0;
};

// headerOf and writeScanline both decide through this test, because a slice's sampling has to
// agree with its channel's in the header.
bool isChroma(const std::string& name) { return name == "RY" || name == "BY"; }

Imf::Header headerOf(const ExrPartLayout& s) {
  // Box corners are inclusive, hence the - 1: xMin -5 with width 37 ends at x = 31.
  const Imath::Box2i window(Imath::V2i(s.xMin, s.yMin), Imath::V2i(s.xMin + s.width - 1, s.yMin + s.height - 1));
  Imf::Header h(window, window);
  h.compression() = static_cast<Imf::Compression>(s.compression);
  h.setName(s.name);
  const Imf::PixelType type = static_cast<Imf::PixelType>(s.pixelType);
  for (const std::string& c : s.channels) {
    const int sampling = isChroma(c) ? s.ySampling : 1;
    // Deep channels are declared FLOAT whatever pixelType says, since writeDeep supplies float
    // samples.
    h.channels().insert(c, Imf::Channel(s.kind == ExrPartLayout::kDeep ? Imf::FLOAT : type, sampling, sampling));
  }
  if (s.kind == ExrPartLayout::kTiled) {
    h.setType(Imf::TILEDIMAGE);
    h.setTileDescription(Imf::TileDescription(s.tileWidth, s.tileHeight, static_cast<Imf::LevelMode>(s.levels)));
  } else {
    h.setType(s.kind == ExrPartLayout::kDeep ? Imf::DEEPSCANLINE : Imf::SCANLINEIMAGE);
    // The file layout gives deep parts a version; the C++ writer leaves it
    // out of a multi-part file, and the core reader wants it.
    if (s.kind == ExrPartLayout::kDeep) h.insert("version", Imf::IntAttribute(1));
  }
  return h;
}

// One channel's samples of a w x h window (sampled every `sampling` pixels)
// in the file's pixel type, and a slice over them.
struct Plane {
  std::vector<char> data;
  // The slice only points into data, so the Plane must outlive its use. Make shifts the base
  // pointer by the window's corner, which lets data start at index 0 for a window that doesn't.
  Imf::Slice slice(Imf::PixelType type, const Imath::Box2i& window, int sampling) const {
    const size_t size = type == Imf::HALF ? 2 : 4;
    const int64_t w = (window.max.x - window.min.x) / sampling + 1;
    return Imf::Slice::Make(type, data.data(), window, size, size * static_cast<size_t>(w), sampling, sampling);
  }
};

// Coordinates passed to the value function count from the window's corner, not from xMin and yMin.
// Sampling and scale both stretch them: at scale 4, sample x = 3 takes the value of pixel 12. A
// 38-pixel row sampled every 2 holds 37 / 2 + 1 = 19 samples.
Plane fill(const ExrPartLayout& s, int c, const Imath::Box2i& window, int sampling, float scale) {
  const Imf::PixelType type = static_cast<Imf::PixelType>(s.pixelType);
  const size_t size = type == Imf::HALF ? 2 : 4;
  const int w = (window.max.x - window.min.x) / sampling + 1, h = (window.max.y - window.min.y) / sampling + 1;
  Plane p;
  p.data.resize(size * static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float v = s.value(c, static_cast<int>(x * sampling * scale), static_cast<int>(y * sampling * scale));
      char* at = p.data.data() + size * (static_cast<size_t>(y) * w + x);
      if (type == Imf::HALF) {
        // Rounds to half exactly as the reader's test does for its expected value, so lossless
        // files can be compared bit for bit.
        const half hv(v);
        std::memcpy(at, &hv, 2);
      } else if (type == Imf::FLOAT) {
        std::memcpy(at, &v, 4);
      } else {
        // Drops the fraction; the value must lie in the range of uint32_t, as the conversion is
        // undefined outside it.
        const uint32_t u = static_cast<uint32_t>(v);
        std::memcpy(at, &u, 4);
      }
    }
  }
  return p;
}

void writeScanline(Imf::MultiPartOutputFile& file, int index, const ExrPartLayout& s) {
  Imf::OutputPart part(file, index);
  const Imath::Box2i window = part.header().dataWindow();
  std::vector<Plane> planes;
  Imf::FrameBuffer fb;
  for (size_t c = 0; c < s.channels.size(); ++c) {
    const int sampling = isChroma(s.channels[c]) ? s.ySampling : 1;
    planes.push_back(fill(s, static_cast<int>(c), window, sampling, 1.0f));
  }
  for (size_t c = 0; c < s.channels.size(); ++c) {
    const int sampling = isChroma(s.channels[c]) ? s.ySampling : 1;
    // The library matches slices to channels by name; the index c only chooses what the value
    // function returns.
    fb.insert(s.channels[c], planes[c].slice(static_cast<Imf::PixelType>(s.pixelType), window, sampling));
  }
  part.setFrameBuffer(fb);
  part.writePixels(s.height);
}

void writeTiled(Imf::MultiPartOutputFile& file, int index, const ExrPartLayout& s) {
  Imf::TiledOutputPart part(file, index);
  // Levels halve, rounding down, until 1: a 37 x 19 mipmap has 6 on both axes, a ripmap 6 by 5.
  const int lx = part.numXLevels(), ly = part.numYLevels();
  for (int j = 0; j < ly; ++j) {
    for (int i = 0; i < lx; ++i) {
      if (s.levels == 1 && i != j) continue;  // mipmap: levels (k, k)
      const Imath::Box2i window = part.dataWindowForLevel(i, j);
      std::vector<Plane> planes;
      Imf::FrameBuffer fb;
      for (size_t c = 0; c < s.channels.size(); ++c)
        planes.push_back(fill(s, static_cast<int>(c), window, 1, static_cast<float>(1 << i)));
      for (size_t c = 0; c < s.channels.size(); ++c) {
        fb.insert(s.channels[c], planes[c].slice(static_cast<Imf::PixelType>(s.pixelType), window, 1));
      }
      part.setFrameBuffer(fb);
      // Tile ranges are inclusive. At level 0, 37 x 19 pixels in 16 x 8 tiles make 3 by 3, so both
      // indices run from 0 to 2.
      part.writeTiles(0, part.numXTiles(i) - 1, 0, part.numYTiles(j) - 1, i, j);
    }
  }
}

// One sample per pixel in each channel.
void writeDeep(Imf::MultiPartOutputFile& file, int index, const ExrPartLayout& s) {
  Imf::DeepScanLineOutputPart part(file, index);
  const Imath::Box2i window = part.header().dataWindow();
  const size_t n = static_cast<size_t>(s.width) * s.height;
  std::vector<uint32_t> counts(n, 1);
  std::vector<std::vector<float>> values(s.channels.size(), std::vector<float>(n));
  // A deep slice addresses one pointer per pixel, and that pointer leads to the pixel's samples;
  // both arrays must stay in place until writePixels is done.
  std::vector<std::vector<float*>> pointers(s.channels.size(), std::vector<float*>(n));
  Imf::DeepFrameBuffer fb;
  fb.insertSampleCountSlice(Imf::Slice::Make(Imf::UINT, counts.data(), window, 4, 4 * static_cast<size_t>(s.width)));
  for (size_t c = 0; c < s.channels.size(); ++c) {
    for (size_t i = 0; i < n; ++i) {
      values[c][i] = s.value(static_cast<int>(c), static_cast<int>(i % s.width), static_cast<int>(i / s.width));
      pointers[c][i] = &values[c][i];
    }
    // The library adds x and y strides from the origin, so the base is moved back until the
    // window's corner lands on pointers[c][0]. With corner (-5, 3) and width 37 that is 3 * 37 - 5
    // = 106 pointers.
    char* base = reinterpret_cast<char*>(pointers[c].data()) -
                 (static_cast<int64_t>(window.min.y) * s.width + window.min.x) * static_cast<int64_t>(sizeof(float*));
    fb.insert(s.channels[c], Imf::DeepSlice(Imf::FLOAT, base, sizeof(float*), sizeof(float*) * s.width, sizeof(float)));
  }
  part.setFrameBuffer(fb);
  part.writePixels(s.height);
}

}  // namespace

std::vector<uint8_t> writeExrFile(const std::vector<ExrPartLayout>& parts) {
  std::vector<Imf::Header> headers;
  for (const ExrPartLayout& s : parts) headers.push_back(headerOf(s));
  MemoryOut out;
  {
    // The inner scope matters: closing the file writes the offset tables, which must happen before
    // out.bytes is returned.
    Imf::MultiPartOutputFile file(out, headers.data(), static_cast<int>(headers.size()), false, 0);
    for (size_t k = 0; k < parts.size(); ++k) {
      const int i = static_cast<int>(k);
      if (parts[k].kind == ExrPartLayout::kTiled)
        writeTiled(file, i, parts[k]);
      else if (parts[k].kind == ExrPartLayout::kDeep)
        writeDeep(file, i, parts[k]);
      else
        writeScanline(file, i, parts[k]);
    }
  }
  return out.bytes;
}

// Samples at pixel centres. The sky falls from about 2 at the top to 0.2 at the bottom, and the
// spot peaks at 40. The ripple takes away at most 0.05, so values stay positive. A fourth channel
// reuses the first one's tint.
float testPicture(int c, int x, int y, int width, int height) {
  const double u = (x + 0.5) / width, v = (y + 0.5) / height;
  const double sky = 0.2 + 1.8 * (1.0 - v) * (1.0 - v);
  const double du = u - 0.3, dv = v - 0.25;
  const double sun = 40.0 * std::exp(-(du * du + dv * dv) * 400.0);
  const double tint[3] = {1.0, 0.9, 1.2};
  return static_cast<float>((sky + sun + 0.05 * std::sin(37.0 * u + 11.0 * v)) * tint[c % 3]);
}

}  // namespace orbisene_test

namespace orbisene_test {

namespace {

// Little-endian, as OpenEXR stores integers. The top byte is widened before its shift to keep it
// out of an int's sign bit.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

}  // namespace

// A single-part scanline file: in the middle chunk, a PIZ Huffman stream
// claims far more bits than it holds (the damage that made three's loader
// loop for ever); any other compression has the second half of its stream
// overwritten.
void damageMiddleChunk(std::vector<uint8_t>& bytes, int compression) {
  // Skips the magic number and the version field, four bytes each. Attributes follow as name,
  // type, size and value, the two strings ending in a zero byte; an empty name ends the header.
  size_t at = 8;
  int height = 0;
  while (bytes[at] != 0) {
    const size_t nameEnd = std::find(bytes.begin() + at, bytes.end(), 0) - bytes.begin();
    const std::string name(bytes.begin() + at, bytes.begin() + nameEnd);
    const size_t typeEnd = std::find(bytes.begin() + nameEnd + 1, bytes.end(), 0) - bytes.begin();
    const size_t size = u32(bytes, typeEnd + 1);
    // The value starts 5 bytes past typeEnd, after the terminator and the size. Its four ints are
    // xMin, yMin, xMax, yMax, so yMax sits at 12 and yMin at 4. Unsigned subtraction also works
    // for a negative yMin.
    if (name == "dataWindow") height = static_cast<int>(u32(bytes, typeEnd + 5 + 12) - u32(bytes, typeEnd + 5 + 4)) + 1;
    at = typeEnd + 5 + size;
  }
  ++at;
  const int lines = compression == 9 ? 256 : (compression >= 4 ? 32 : (compression == 3 || compression == 5 ? 16 : 1));
  // Rounds up so that a short last chunk counts. 2048 lines of PIZ make 64 chunks, and the middle
  // one is number 32.
  const int chunks = (height + lines - 1) / lines;
  const size_t table = at + 8 * static_cast<size_t>(chunks / 2);
  // Table entries are 8 bytes; only the low half is read, so the chunk must start below 4 GiB.
  const size_t chunk = u32(bytes, table) + 8;  // past its scanline and size
  if (compression != 4) {
    const size_t size = u32(bytes, chunk - 4);
    for (size_t k = chunk + size / 2; k < chunk + size; ++k) bytes[k] = static_cast<uint8_t>(0xa5 ^ (k * 29));
    return;
  }
  const uint16_t minNonZero = static_cast<uint16_t>(bytes[chunk] | bytes[chunk + 1] << 8);
  const uint16_t maxNonZero = static_cast<uint16_t>(bytes[chunk + 2] | bytes[chunk + 3] << 8);
  // A PIZ chunk opens with the range of bitmap bytes in use, then those bytes, then the Huffman
  // length. A range of 10 to 20 stores 11 bytes, putting the Huffman data at chunk + 19; minimum
  // above maximum means none are stored.
  const size_t huffman = chunk + 4 + (minNonZero <= maxNonZero ? maxNonZero - minNonZero + 1 : 0) + 4;
  for (int k = 0; k < 4; ++k) bytes[huffman + 12 + k] = 0xff;  // nBits
}

}  // namespace orbisene_test
