// OpenEXR files read through the OpenEXR library's core (C) API from bytes in
// memory: the header first (the image's size, before any pixel is decoded),
// then the pixels chunk by chunk on the pool, each chunk by one thread into
// its own rows, with a stop asked between chunks.
//
// The image is the first part with R, G and B channels (alpha and any other
// channel ignored), else the first with a Y channel alone (a luminance image,
// read as grey); deep parts are skipped. Scanline and tiled parts (level 0 of
// mipmapped or ripmapped ones), every compression the library has, half,
// float and uint channels (as float; half to float is exact).
// Without the library at build time, available() is false and every call
// refuses.
#ifndef ORBISENE_FORMATS_EXR_H
#define ORBISENE_FORMATS_EXR_H

#include <cstddef>
#include <cstdint>

#include "../core/progress.h"

namespace orbisene {
namespace formats {

// The library's version when the module was built with it ("3.1.5"), else
// null.
const char* exrLibraryVersion();

// What the header says of the image that would be read.
struct ExrImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t part = 0;         // index of the part read
  int32_t parts = 0;        // parts in the file
  int32_t compression = 0;  // OpenEXR's code: 0 none ... 9 DWAB
  int32_t chunkRows = 1;    // rows of a scanline chunk, or of a tile
  int32_t pixelBytes = 0;   // of all the part's channels
  bool tiled = false;
  bool luminance = false;  // a Y channel read as grey
};

constexpr size_t kExrMessageBytes = 256;

// Reads the header of `size` bytes; false with a one-line reason in message
// (a file that is no OpenEXR file, is damaged or has no image this reads).
bool readExrHeader(const uint8_t* bytes, size_t size, ExrImage& image, char (&message)[kExrMessageBytes]);

// Decodes the image into out (width x height RGB floats, row 0 at the top of
// the data window). False with a reason in message when a chunk is damaged
// or memory cannot be had, or without one when progress asked to stop.
bool readExrPixels(const uint8_t* bytes, size_t size, const ExrImage& image, float* out, Progress& progress,
                   char (&message)[kExrMessageBytes]);

}  // namespace formats
}  // namespace orbisene

#endif  // ORBISENE_FORMATS_EXR_H
