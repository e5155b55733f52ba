/*
 * Parses the headers of an OpenEXR file held in memory, then tests the chunks of one part against
 * the file's size and the bytes their pixels take, decoding nothing. readExrLayout lists the parts
 * and gives the position where the offset tables start; checkExrChunks calls it itself, adds up
 * the tables of earlier parts, and follows each level 0 offset to its chunk's leader. For a
 * single-part scanline file with a damaged table it can walk the chunks in sequence and hand back
 * new offsets.
 */
#include "exr_chunks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

namespace orbisene {
namespace formats {

namespace {

constexpr uint32_t kMagic = 20000630;
constexpr int kTiledFlag = 0x200, kLongNamesFlag = 0x400, kMultiPartFlag = 0x1000;

// Rows of a scanline chunk, and the most a byte of each compression can
// expand to (0: any): none, RLE, ZIPS, ZIP, PIZ, PXR24, B44, B44A, DWAA,
// DWAB. RLE packs 128 bytes in 2, zlib about 1032 to 1, PIZ's Huffman a run
// of 255 values in 9 bits, B44A a flat block of 32 bytes in 3; DWA has no
// such bound.
constexpr int32_t kChunkLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
// Both tables are indexed by the compression code, so a code must be known to lie in 0 to 9 before
// either is used.
constexpr uint64_t kMostExpansion[] = {1, 64, 1032, 1032, 512, 1400, 16, 16, 0, 0};

using Channel = ExrChannel;
using Part = ExrPart;

// A little-endian cursor over borrowed bytes, whose reads return false instead of passing the end.
// A copy can read ahead without moving the original.
class Reader {
 public:
  Reader(const uint8_t* b, size_t n) : b_(b), n_(n) {}
  // The first test guards the subtraction: seek() accepts any position, and beyond the end n_ -
  // pos_ would wrap to a huge count.
  bool has(size_t k) const { return pos_ <= n_ && k <= n_ - pos_; }
  bool u8(uint8_t& v) {
    if (!has(1)) return false;
    v = b_[pos_++];
    return true;
  }
  bool i32(int32_t& v) {
    uint32_t u;
    if (!u32(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
  }
  bool u32(uint32_t& v) {
    if (!has(4)) return false;
    // The top byte is widened before its shift, because 128 or more shifted by 24 does not fit a
    // signed int. Bytes 1, 2, 0, 0 give 513.
    v = b_[pos_] | (b_[pos_ + 1] << 8) | (b_[pos_ + 2] << 16) | (static_cast<uint32_t>(b_[pos_ + 3]) << 24);
    pos_ += 4;
    return true;
  }
  bool u64(uint64_t& v) {
    uint32_t lo, hi;
    if (!u32(lo) || !u32(hi)) return false;
    v = lo | (static_cast<uint64_t>(hi) << 32);
    return true;
  }
  // A name of at most `most` bytes and its 0.
  bool text(std::string& s, size_t most) {
    const void* z = has(1) ? std::memchr(b_ + pos_, 0, n_ - pos_) : nullptr;
    if (z == nullptr) return false;
    const size_t len = static_cast<const uint8_t*>(z) - (b_ + pos_);
    if (len > most) return false;
    s.assign(reinterpret_cast<const char*>(b_ + pos_), len);
    pos_ += len + 1;
    return true;
  }
  bool skip(size_t k) {
    if (!has(k)) return false;
    pos_ += k;
    return true;
  }
  size_t pos() const { return pos_; }
  void seek(size_t p) { pos_ = p; }
  // False at the end of the bytes too, so a loop waiting for the 0 has to fail through its next
  // read, as readHeader does.
  bool atZero() const { return has(1) && b_[pos_] == 0; }

 private:
  const uint8_t* b_;
  size_t n_;
  size_t pos_ = 0;
};

// The reader comes by value, so the caller's position stays put. The closing 0 must lie before
// end: a list that fills its attribute without one is refused.
bool readChannels(Reader r, size_t end, std::vector<Channel>& out, size_t nameMost) {
  while (r.pos() < end && !r.atZero()) {
    std::string name;
    int32_t type, xs, ys;
    if (!r.text(name, nameMost) || !r.i32(type) || !r.skip(4) || !r.i32(xs) || !r.i32(ys)) return false;
    // A sampling below 1 would make samplesIn divide by zero or count wrongly.
    if (type < 0 || type > 2 || xs < 1 || ys < 1) return false;
    out.push_back({name, type, type == 1 ? 2 : 4, xs, ys});
  }
  return r.pos() < end;
}

// One header: its attributes up to the 0 that ends it.
bool readHeader(Reader& r, bool tiledFile, size_t nameMost, Part& p) {
  p.tiled = tiledFile;
  while (!r.atZero()) {
    std::string name, type;
    int32_t length;
    // A negative length is refused before the cast, which would turn it into a huge size_t.
    if (!r.text(name, nameMost) || !r.text(type, nameMost) || !r.i32(length) || length < 0 ||
        !r.has(static_cast<size_t>(length))) {
      return false;
    }
    const size_t start = r.pos();
    // Values are read through a copy, so r later moves on by the declared length whatever a branch
    // consumed. An attribute of another name, type or length is passed over and its field keeps
    // the default.
    Reader v = r;
    if (name == "dataWindow" && type == "box2i" && length == 16) {
      v.i32(p.minX), v.i32(p.minY), v.i32(p.maxX), v.i32(p.maxY);
    } else if (name == "compression" && length == 1) {
      uint8_t c = 255;
      v.u8(c);
      p.compression = c;
    } else if (name == "chunkCount" && type == "int" && length == 4) {
      int32_t c = -1;
      v.i32(c);
      p.chunkCount = c;
    } else if (name == "tiles" && type == "tiledesc" && length == 9) {
      uint8_t mode = 0;
      v.u32(p.tileWidth), v.u32(p.tileHeight), v.u8(mode);
      // One byte holds both modes: 0x11 is level mode 1 with rounding mode 1.
      p.levelMode = mode & 0x0f;
      p.roundMode = mode >> 4;
    } else if (name == "type" && type == "string") {
      std::string s;
      s.resize(static_cast<size_t>(length));
      for (int32_t k = 0; k < length; ++k) {
        uint8_t c = 0;
        v.u8(c);
        s[static_cast<size_t>(k)] = static_cast<char>(c);
      }
      p.tiled = s == "tiledimage" || s == "deeptile";
      p.deep = s == "deepscanline" || s == "deeptile";
    } else if (name == "channels" && type == "chlist") {
      if (!readChannels(v, start + static_cast<size_t>(length), p.channels, nameMost)) return false;
    }
    r.seek(start + static_cast<size_t>(length));
  }
  r.skip(1);
  return true;
}

// Integers v in [a, b] with v mod s == 0 (s >= 1), as OpenEXR counts samples.
int64_t samplesIn(int64_t a, int64_t b, int64_t s) {
  if (b < a) return 0;
  // Plain division rounds toward zero and would miscount in a window that starts below 0. For a =
  // -3, b = 4, s = 2 the result is 2 - (-2) = 4: the samples at -2, 0, 2 and 4.
  auto floorDiv = [](int64_t x, int64_t d) { return x >= 0 ? x / d : -((-x + d - 1) / d); };
  return floorDiv(b, s) - floorDiv(a - 1, s);
}

// Size 5 has 3 levels when rounding down (5, 2, 1) and 4 when rounding up (5, 3, 2, 1).
int64_t levelCount(int64_t size, int roundMode) {
  int64_t n = 1;
  while (size > 1) {
    size = roundMode == 1 ? (size + 1) / 2 : size / 2;
    ++n;
  }
  return n;
}

int64_t levelSize(int64_t size, int64_t level, int roundMode) {
  for (int64_t k = 0; k < level; ++k) size = roundMode == 1 ? (size + 1) / 2 : size / 2;
  // Rounding down, the shorter side reaches 0 while the longer one still has levels. An 8 x 2
  // image goes 4 x 1, 2 x 1, 1 x 1.
  return size < 1 ? 1 : size;
}

// Chunks of a single-part file, from its header: rows of chunks, or the
// tiles of every level.
int64_t chunksOf(const Part& p) {
  // Widened before subtracting, since a window can span more columns than int32 holds. The caller
  // must already have refused unknown compression codes and tile sides of 0, which would be used
  // below as index and divisor.
  const int64_t w = static_cast<int64_t>(p.maxX) - p.minX + 1, h = static_cast<int64_t>(p.maxY) - p.minY + 1;
  if (!p.tiled) return (h + kChunkLines[p.compression] - 1) / kChunkLines[p.compression];
  auto tiles = [&](int64_t lw, int64_t lh) {
    return ((lw + p.tileWidth - 1) / p.tileWidth) * ((lh + p.tileHeight - 1) / p.tileHeight);
  };
  if (p.levelMode == 0) return tiles(w, h);
  const int64_t nx = levelCount(w, p.roundMode), ny = levelCount(h, p.roundMode);
  int64_t n = 0;
  // Mode 1 steps both sides together for as many levels as the longer one has; the other branch
  // counts every pairing of a width level with a height level.
  if (p.levelMode == 1) {
    const int64_t levels = nx > ny ? nx : ny;
    for (int64_t l = 0; l < levels; ++l) n += tiles(levelSize(w, l, p.roundMode), levelSize(h, l, p.roundMode));
  } else {
    for (int64_t ly = 0; ly < ny; ++ly)
      for (int64_t lx = 0; lx < nx; ++lx) n += tiles(levelSize(w, lx, p.roundMode), levelSize(h, ly, p.roundMode));
  }
  return n;
}

// Bytes of the uncompressed pixels of rows y0 .. y1 and columns x0 .. x1.
uint64_t pixelBytes(const Part& p, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
  uint64_t n = 0;
  for (const Channel& c : p.channels) {
    // Counted per channel because subsampled ones hold less: at ySampling 2, rows 0 to 15 give 8
    // rows of samples.
    n += static_cast<uint64_t>(samplesIn(x0, x1, c.xSampling) * samplesIn(y0, y1, c.ySampling)) * c.bytes;
  }
  return n;
}

bool fail(char* message, size_t messageBytes, const char* text) {
  std::snprintf(message, messageBytes, "corrupt OpenEXR file: %s", text);
  return false;
}

}  // namespace

bool readExrLayout(const uint8_t* bytes, size_t size, std::vector<ExrPart>& parts, bool& multi, size_t& tables,
                   char* message, size_t messageBytes) {
  Reader r(bytes, size);
  uint32_t magic = 0, version = 0;
  if (!r.u32(magic) || magic != kMagic) {
    std::snprintf(message, messageBytes, "not an OpenEXR file: bad magic number");
    return false;
  }
  if (!r.u32(version)) return fail(message, messageBytes, "the header is cut short");
  if ((version & 0xff) != 2) {
    std::snprintf(message, messageBytes, "unsupported OpenEXR version %u", version & 0xff);
    return false;
  }
  const size_t nameMost = version & kLongNamesFlag ? 255 : 31;
  multi = (version & kMultiPartFlag) != 0;
  // A single-part file leaves after one header. In a multi-part file a lone 0 ends the list; if
  // the bytes run out first, the next readHeader fails.
  do {
    Part p;
    if (!readHeader(r, !multi && (version & kTiledFlag), nameMost, p)) {
      return fail(message, messageBytes, "the header is cut short");
    }
    parts.push_back(p);
  } while (multi && !r.atZero() && parts.size() < 100000);
  if (multi && !r.skip(1)) return fail(message, messageBytes, "the header is cut short");
  tables = r.pos();
  return true;
}

bool checkExrChunks(const uint8_t* bytes, size_t size, int part, char* message, size_t messageBytes,
                    ExrTable* rebuilt) {
  std::vector<Part> parts;
  bool multi = false;
  size_t tables = 0;
  if (!readExrLayout(bytes, size, parts, multi, tables, message, messageBytes)) return false;
  Reader r(bytes, size);
  r.seek(tables);
  if (part < 0 || static_cast<size_t>(part) >= parts.size()) return fail(message, messageBytes, "no such part");
  // Where the part's table starts, past the tables of the parts before it.
  uint64_t tableStart = r.pos();
  int64_t count = 0;
  for (int k = 0; k <= part; ++k) {
    const Part& p = parts[static_cast<size_t>(k)];
    if (p.compression < 0 || p.compression > 9 || p.maxX < p.minX || p.maxY < p.minY) {
      return fail(message, messageBytes, "a part without a usable data window or compression");
    }
    if (p.tiled && (p.tileWidth == 0 || p.tileHeight == 0)) return fail(message, messageBytes, "tiles of no size");
    // A multi-part header has to carry its count, as the default of -1 fails the next test. The
    // limit of size / 8 also bounds the vector allocated for a rebuild.
    const int64_t chunks = multi ? p.chunkCount : chunksOf(p);
    if (chunks < 1 || static_cast<uint64_t>(chunks) > size / 8)
      return fail(message, messageBytes, "a chunk table larger than the file");
    if (k < part) tableStart += 8 * static_cast<uint64_t>(chunks);
    count = chunks;
  }
  const Part& p = parts[static_cast<size_t>(part)];
  if (tableStart > size || static_cast<uint64_t>(count) * 8 > size - tableStart) {
    return fail(message, messageBytes, "cut short in its offset table");
  }
  const int64_t w = static_cast<int64_t>(p.maxX) - p.minX + 1, h = static_cast<int64_t>(p.maxY) - p.minY + 1;
  const int64_t lines = kChunkLines[p.compression];
  const int64_t across = p.tiled ? (w + p.tileWidth - 1) / p.tileWidth : 1;
  const int64_t down = p.tiled ? (h + p.tileHeight - 1) / p.tileHeight : (h + lines - 1) / lines;
  if (across * down > count) return fail(message, messageBytes, "fewer chunks than the image needs");
  // count may be larger, since it includes the tiles of smaller levels, which are not checked
  // here.
  const int64_t need = across * down;
  // Chunk k at `offset`: 0 when it is whole and for its place, 1 when it is
  // not there (past the end, cut short, for another place), 2 when its size
  // cannot be that of its pixels.
  char text[160];
  auto check = [&](int64_t k, uint64_t offset) {
    if (offset > size) {
      std::snprintf(text, sizeof text, "chunk %lld lies past the end of the file", static_cast<long long>(k));
      return 1;
    }
    Reader c(bytes, size);
    c.seek(static_cast<size_t>(offset));
    // number starts as part so that single-part files, whose chunks carry no part number, pass the
    // comparison below.
    int32_t number = part, x = 0, y = 0, lx = 0, ly = 0, packed = 0;
    bool ok = !multi || c.i32(number);
    if (p.tiled)
      ok = ok && c.i32(x) && c.i32(y) && c.i32(lx) && c.i32(ly);
    else
      ok = ok && c.i32(y);
    ok = ok && c.i32(packed);
    if (!ok || packed < 0 || !c.has(static_cast<size_t>(packed))) {
      std::snprintf(text, sizeof text, "cut short in chunk %lld of %lld", static_cast<long long>(k),
                    static_cast<long long>(need));
      return 1;
    }
    uint64_t raw;
    if (p.tiled) {
      // Level 0 is expected row by row: with 4 tiles across, entry 6 is column 2 of row 1.
      const int64_t tx = k % across, ty = k / across;
      if (number != part || x != tx || y != ty || lx != 0 || ly != 0) {
        std::snprintf(text, sizeof text, "chunk %lld is for another tile", static_cast<long long>(k));
        return 1;
      }
      const int64_t x0 = p.minX + tx * p.tileWidth, y0 = p.minY + ty * p.tileHeight;
      raw = pixelBytes(p, x0, std::min<int64_t>(x0 + p.tileWidth - 1, p.maxX), y0,
                       std::min<int64_t>(y0 + p.tileHeight - 1, p.maxY));
    } else {
      // With minY -10 and 16 rows a chunk, entry 2 must start at scanline 22.
      const int64_t y0 = p.minY + k * lines;
      if (number != part || y != y0) {
        std::snprintf(text, sizeof text, "chunk %lld is for scanline %d", static_cast<long long>(k), y);
        return 1;
      }
      raw = pixelBytes(p, p.minX, p.maxX, y0, std::min<int64_t>(y0 + lines - 1, p.maxY));
    }
    const uint64_t most = kMostExpansion[p.compression];
    const uint64_t n = static_cast<uint64_t>(packed);
    // Under ZIP, 16 rows of 100 pixels in three half channels are 9600 raw bytes: 10 packed bytes
    // could expand to them (10320), 9 could not (9288).
    if (n > raw || (raw > 0 && n == 0) || (p.compression == 0 && n != raw) || (most > 0 && raw > most * n)) {
      std::snprintf(text, sizeof text, "chunk %lld holds %llu bytes for %llu", static_cast<long long>(k),
                    static_cast<unsigned long long>(n), static_cast<unsigned long long>(raw));
      return 2;
    }
    return 0;
  };
  auto tableEntry = [&](int64_t k) {
    Reader t(bytes, size);
    t.seek(static_cast<size_t>(tableStart + 8 * static_cast<uint64_t>(k)));
    uint64_t offset = 0;
    // The result needs no test: k is below need, which is at most count, and the whole table is
    // known to lie in the file.
    t.u64(offset);
    return offset;
  };
  for (int64_t k = 0; k < need; ++k) {
    const int status = check(k, tableEntry(k));
    if (status == 0) continue;
    // Status 2 means the offset did lead to the chunk for this place, so finding the chunks again
    // would not help.
    if (status == 2 || multi || p.tiled || rebuilt == nullptr) return fail(message, messageBytes, text);
    // A damaged table of a single-part scanline file: its chunks one after
    // another from the end of the table, in any order of their lines, as
    // OpenEXR lays them out (and three.js's loader reads them).
    char first[160];
    // Later calls of check overwrite text; the copy keeps the fault first met for the failures
    // below.
    std::memcpy(first, text, sizeof first);
    // 0 marks a chunk not yet found; no found offset can equal it, as the walk starts past the
    // table.
    std::vector<uint64_t> found(static_cast<size_t>(need), 0);
    uint64_t at = tableStart + 8 * static_cast<uint64_t>(count);
    for (int64_t n = 0; n < need; ++n) {
      Reader c(bytes, size);
      c.seek(static_cast<size_t>(std::min<uint64_t>(at, size)));
      int32_t y = 0, packed = 0;
      if (at > size || !c.i32(y) || !c.i32(packed) || packed < 0) return fail(message, messageBytes, first);
      const int64_t line = static_cast<int64_t>(y) - p.minY;
      const int64_t chunk = line / lines;
      // The sign is tested first, so a negative index cannot reach found. With 16 rows a chunk and
      // minY 0, scanline 32 is chunk 2 and 33 is refused. Since repeats are refused too, need
      // steps fill every slot.
      if (line < 0 || line % lines != 0 || chunk >= need || found[static_cast<size_t>(chunk)] != 0) {
        return fail(message, messageBytes, first);
      }
      found[static_cast<size_t>(chunk)] = at;
      at += 8 + static_cast<uint64_t>(packed);
    }
    // The walk read only leaders; this confirms that each chunk's bytes lie in the file and suit
    // its pixels.
    for (int64_t c = 0; c < need; ++c) {
      if (check(c, found[static_cast<size_t>(c)]) != 0) return fail(message, messageBytes, first);
    }
    rebuilt->offsets = std::move(found);
    rebuilt->tableAt = tableStart;
    return true;
  }
  return true;
}

}  // namespace formats
}  // namespace orbisene
