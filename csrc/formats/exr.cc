// See exr.h. Everything goes through the library's C++ API, which in 3.1
// alone decodes every compression (its core C API has no DWA, and refuses
// multi-part files that hold a deep part). Errors come as exceptions, caught
// here; nothing is printed. Each task of the pool opens the file on its own
// over the same bytes (a header and the chunk tables, small next to its
// pixels) and reads its band of whole chunks into the rows they fill.
#include "exr.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <vector>

#include "../core/pool.h"
#include "exr_chunks.h"

#if ORBISENE_HAVE_OPENEXR
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfThreading.h>
#include <ImfPartType.h>
#include <ImfTiledInputPart.h>
#include <OpenEXRConfig.h>
#endif

namespace orbisene {
namespace formats {

namespace {

void say(char (&message)[kExrMessageBytes], const char* text) { std::snprintf(message, sizeof message, "%s", text); }

}  // namespace

#if !ORBISENE_HAVE_OPENEXR

const char* exrLibraryVersion() { return nullptr; }

bool readExrHeader(const uint8_t*, size_t, ExrImage&, char (&message)[kExrMessageBytes]) {
  say(message, "this build has no OpenEXR library");
  return false;
}

bool readExrPixels(const uint8_t*, size_t, const ExrImage&, float*, Progress&, char (&message)[kExrMessageBytes]) {
  say(message, "this build has no OpenEXR library");
  return false;
}

#else

namespace {

// The file's bytes as the C++ API reads them, one position per reader.
// A rebuilt offset table (exr_chunks.h) is read in place of the file's: the
// stream then copies what it reads, so that every byte passes the overlay.
class MemoryStream final : public Imf::IStream {
 public:
  MemoryStream(const uint8_t* bytes, uint64_t size, const ExrTable* table = nullptr)
      : Imf::IStream("(memory)"), bytes_(bytes), size_(size) {
    if (table != nullptr && !table->offsets.empty()) {
      overlayAt_ = table->tableAt;
      for (uint64_t v : table->offsets) {
        for (int k = 0; k < 8; ++k) overlay_.push_back(static_cast<uint8_t>(v >> (8 * k)));
      }
    }
  }
  bool isMemoryMapped() const override { return overlay_.empty(); }
  char* readMemoryMapped(int n) override {
    const uint64_t at = take(n);
    return const_cast<char*>(reinterpret_cast<const char*>(bytes_ + at));
  }
  bool read(char c[], int n) override {
    const uint64_t at = take(n);
    std::memcpy(c, bytes_ + at, static_cast<size_t>(n));
    const uint64_t end = overlayAt_ + overlay_.size();
    for (uint64_t k = std::max(at, overlayAt_); k < std::min(at + static_cast<uint64_t>(n), end); ++k) {
      c[k - at] = static_cast<char>(overlay_[k - overlayAt_]);
    }
    return pos_ < size_;
  }
  uint64_t tellg() override { return pos_; }
  void seekg(uint64_t pos) override { pos_ = pos; }

 private:
  uint64_t take(int n) {
    if (n < 0 || pos_ > size_ || static_cast<uint64_t>(n) > size_ - pos_) throw std::runtime_error("cut short");
    const uint64_t at = pos_;
    pos_ += static_cast<uint64_t>(n);
    return at;
  }
  const uint8_t* bytes_;
  uint64_t size_;
  uint64_t pos_ = 0;
  uint64_t overlayAt_ = 0;
  std::vector<uint8_t> overlay_;
};

// The library's statics, set up once before any thread reads a file.
void initialize() {
  static std::once_flag once;
  std::call_once(once, [] { Imf::staticInitialize(); });
}

// Rows of a scanline chunk for each compression: none, RLE, ZIPS, ZIP, PIZ,
// PXR24, B44, B44A, DWAA, DWAB.
constexpr int32_t kChunkLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};

const ExrChannel* channel(const ExrPart& p, const char* name) {
  for (const ExrChannel& c : p.channels) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The image of the file from its headers: its part, size and kind; false
// with a reason.
bool findImage(const std::vector<ExrPart>& parts, ExrImage& image, char (&message)[kExrMessageBytes]) {
  int rgb = -1, grey = -1, deep = 0;
  for (size_t k = 0; k < parts.size() && rgb < 0; ++k) {
    const ExrPart& p = parts[k];
    if (p.deep) {
      ++deep;
      continue;
    }
    if (channel(p, "R") && channel(p, "G") && channel(p, "B"))
      rgb = static_cast<int>(k);
    else if (channel(p, "Y") && grey < 0)
      grey = static_cast<int>(k);
  }
  if (rgb < 0 && grey < 0) {
    say(message, deep > 0 ? "unsupported OpenEXR file: deep data only (no flat part with R, G, B or Y channels)"
                          : "OpenEXR file without R, G, B or Y channels");
    return false;
  }
  const int part = rgb >= 0 ? rgb : grey;
  const ExrPart& p = parts[static_cast<size_t>(part)];
  if (rgb < 0 && (channel(p, "RY") || channel(p, "BY"))) {
    say(message, "unsupported OpenEXR file: luminance and chroma (Y, RY, BY) channels; only RGB or Y alone");
    return false;
  }
  const char* colours[] = {"R", "G", "B"};
  for (int k = 0; k < (rgb >= 0 ? 3 : 1); ++k) {
    const char* name = rgb >= 0 ? colours[k] : "Y";
    const ExrChannel* c = channel(p, name);
    if (c->xSampling != 1 || c->ySampling != 1) {
      std::snprintf(message, sizeof message, "unsupported OpenEXR channel \"%s\": subsampled", name);
      return false;
    }
  }
  const int64_t w = static_cast<int64_t>(p.maxX) - p.minX + 1, h = static_cast<int64_t>(p.maxY) - p.minY + 1;
  if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX) {
    std::snprintf(message, sizeof message, "corrupt OpenEXR file: empty data window %d,%d to %d,%d", p.minX, p.minY,
                  p.maxX, p.maxY);
    return false;
  }
  if (p.compression < 0 || p.compression > 9) {
    std::snprintf(message, sizeof message, "unsupported OpenEXR compression %d", p.compression);
    return false;
  }
  if (p.tiled && (p.tileWidth == 0 || p.tileHeight == 0)) {
    say(message, "corrupt OpenEXR file: tiles of no size");
    return false;
  }
  int64_t pixelBytes = 0;
  for (const ExrChannel& c : p.channels) pixelBytes += c.bytes;
  image.pixelBytes = static_cast<int32_t>(std::min<int64_t>(pixelBytes, INT32_MAX));
  image.tiled = p.tiled;
  image.chunkRows =
      p.tiled ? static_cast<int32_t>(std::min<uint32_t>(p.tileHeight, INT32_MAX)) : kChunkLines[p.compression];
  image.width = static_cast<int32_t>(w);
  image.height = static_cast<int32_t>(h);
  image.part = part;
  image.parts = static_cast<int32_t>(parts.size());
  image.compression = p.compression;
  image.luminance = rgb < 0;
  return true;
}

// The colour channels of the part as slices of out, whose row 0 is the top of
// the data window.
Imf::FrameBuffer frameBuffer(const Imf::Header& header, const ExrImage& image, float* out) {
  Imf::FrameBuffer fb;
  const Imath::Box2i& box = header.dataWindow();
  const char* names[] = {"R", "G", "B"};
  for (int k = 0; k < (image.luminance ? 1 : 3); ++k) {
    const char* name = image.luminance ? "Y" : names[k];
    fb.insert(name, Imf::Slice::Make(Imf::FLOAT, out + k, box, 12, static_cast<size_t>(image.width) * 12));
  }
  return fb;
}

// Copies the Y read into R to G and B, rows y0 .. y1 - 1 (of the window).
void greyRows(float* out, int32_t width, int32_t y0, int32_t y1) {
  for (int64_t i = static_cast<int64_t>(y0) * width; i < static_cast<int64_t>(y1) * width; ++i) {
    out[i * 3 + 1] = out[i * 3 + 2] = out[i * 3];
  }
}

// How the part's chunks are banded: rows (scanline) or rows of tiles.
struct Bands {
  int32_t count = 0;
  int32_t rows = 0;  // window rows per band
};

// The part opened on its own over the bytes, its frame buffer set: a reader
// of bands, one per slot of the pool.
class BandReader {
 public:
  BandReader(const uint8_t* bytes, size_t size, const ExrTable& table, const ExrImage& image, float* out)
      : stream_(bytes, size, &table), file_(stream_, 0, false), image_(image), out_(out) {
    const Imf::Header& header = file_.header(image.part);
    if (image.tiled) {
      tiled_.reset(new Imf::TiledInputPart(file_, image.part));
      tiled_->setFrameBuffer(frameBuffer(header, image, out));
    } else {
      lines_.reset(new Imf::InputPart(file_, image.part));
      lines_->setFrameBuffer(frameBuffer(header, image, out));
      minY_ = header.dataWindow().min.y;
    }
  }
  // Band b into out; the library's reason on a damaged chunk.
  void read(const Bands& bands, int32_t b) {
    const int32_t y0 = b * bands.rows, y1 = std::min(image_.height, y0 + bands.rows);
    if (tiled_) {
      const int32_t tileHeight = static_cast<int32_t>(tiled_->tileYSize());
      tiled_->readTiles(0, tiled_->numXTiles(0) - 1, y0 / tileHeight, (y1 - 1) / tileHeight, 0, 0);
    } else {
      lines_->readPixels(minY_ + y0, minY_ + y1 - 1);
    }
    if (image_.luminance) greyRows(out_, image_.width, y0, y1);
  }

 private:
  MemoryStream stream_;
  Imf::MultiPartInputFile file_;
  ExrImage image_;
  float* out_;
  std::unique_ptr<Imf::TiledInputPart> tiled_;
  std::unique_ptr<Imf::InputPart> lines_;
  int32_t minY_ = 0;
};

// Chunks of a few megabytes of pixels per band, whole chunks only.
Bands bandsOf(const ExrImage& image) {
  const int64_t unit = image.chunkRows;
  const int64_t target = std::max<int64_t>(1, (int64_t{1} << 20) / image.width);
  const int64_t rows = std::min<int64_t>(image.height, (target + unit - 1) / unit * unit);
  Bands bands;
  bands.rows = static_cast<int32_t>(rows);
  bands.count = static_cast<int32_t>((image.height + rows - 1) / rows);
  return bands;
}

// The library's text on one line, without the sentence that names our
// stream ("Error reading pixel data from image file "(memory)". ").
void oneLine(char (&message)[kExrMessageBytes], const char* lead, const char* text) {
  const char* named = std::strstr(text, "\"(memory)\". ");
  if (named != nullptr) text = named + std::strlen("\"(memory)\". ");
  std::snprintf(message, sizeof message, "%s%s", lead, text);
  for (char* p = message; *p; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) *p = ' ';
  }
  size_t n = std::strlen(message);
  while (n > 0 && (message[n - 1] == ' ' || message[n - 1] == '.')) message[--n] = '\0';
}

}  // namespace

// The version built against: the C++ API has no run-time one in 3.1.
const char* exrLibraryVersion() { return OPENEXR_VERSION_STRING; }

bool readExrHeader(const uint8_t* bytes, size_t size, ExrImage& image, char (&message)[kExrMessageBytes]) {
  // Our own walk: the library reads the chunk tables too when it opens a
  // file, and the sizes must be checked (maxPixels) before anything else.
  std::vector<ExrPart> parts;
  bool multi = false;
  size_t tables = 0;
  try {
    if (!readExrLayout(bytes, size, parts, multi, tables, message, sizeof message)) return false;
  } catch (const std::bad_alloc&) {
    say(message, "cannot read OpenEXR file: out of memory");
    return false;
  }
  return findImage(parts, image, message);
}

bool readExrPixels(const uint8_t* bytes, size_t size, const ExrImage& image, float* out, Progress& progress,
                   char (&message)[kExrMessageBytes]) {
  message[0] = '\0';
  // The header again, with the checks the C++ API relies on.
  ExrImage found;
  if (!readExrHeader(bytes, size, found, message)) return false;
  if (found.part != image.part || found.width != image.width || found.height != image.height) {
    say(message, "cannot decode OpenEXR file: its header reads differently a second time");
    return false;
  }
  ExrTable table;
  if (!checkExrChunks(bytes, size, found.part, message, sizeof message, &table)) return false;
  initialize();
  // The library's own reading of the headers, once: what it refuses there
  // is no band's fault.
  try {
    BandReader probe(bytes, size, table, found, out);
  } catch (const std::bad_alloc&) {
    say(message, "cannot read OpenEXR file: out of memory");
    return false;
  } catch (const std::exception& e) {
    oneLine(message, "corrupt OpenEXR file: ", e.what());
    return false;
  }
  const Bands bands = bandsOf(found);
  // The library holds a band's packed and unpacked bytes a few times over
  // while it decodes: the slots are as many as keep that to a share of the
  // output's size (a quarter, 256 MB at least), each reading every
  // slots-th band in order with one file of its own.
  const uint64_t bandBytes = static_cast<uint64_t>(bands.rows) * image.width * std::max(1, found.pixelBytes) * 3;
  const uint64_t budget =
      std::max<uint64_t>(uint64_t{256} << 20, static_cast<uint64_t>(image.width) * image.height * 3);
  const int32_t slots = static_cast<int32_t>(std::max<uint64_t>(
      1, std::min<uint64_t>({static_cast<uint64_t>(poolThreads()), static_cast<uint64_t>(bands.count),
                             budget / std::max<uint64_t>(1, bandBytes)})));
  // After a damaged band only those before it are still read: the first
  // damaged one is then the same on every run, and so is the message.
  std::atomic<bool> stopped{false};
  std::atomic<int32_t> firstDamaged{bands.count};
  std::mutex mutex;
  char damage[kExrMessageBytes] = {};
  runRows(slots, true, [&](int32_t slot) {
    // The text is copied while the exception lives.
    char what[kExrMessageBytes] = "";
    int32_t b = slot;
    try {
      BandReader reader(bytes, size, table, found, out);
      for (; b < bands.count; b += slots) {
        if (b > firstDamaged.load(std::memory_order_relaxed) || stopped.load(std::memory_order_relaxed)) return;
        if (progress.stopRequested()) {
          stopped.store(true, std::memory_order_relaxed);
          return;
        }
        reader.read(bands, b);
      }
      return;
    } catch (const std::bad_alloc&) {
      say(what, "out of memory");
    } catch (const std::exception& e) {
      oneLine(what, "", e.what());
    } catch (...) {
      say(what, "unknown failure");
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (b < firstDamaged.load()) {
      firstDamaged.store(b);
      const int32_t y0 = b * bands.rows, y1 = std::min(image.height, y0 + bands.rows) - 1;
      std::snprintf(damage, sizeof damage, "in rows %d to %d: %s", y0, y1, what);
    }
  });
  if (stopped.load()) return false;
  if (firstDamaged.load() == bands.count) return true;
  oneLine(message, "corrupt OpenEXR file: ", damage);
  return false;
}

#endif

}  // namespace formats
}  // namespace orbisene
