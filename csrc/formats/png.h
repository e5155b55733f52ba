// PNG files of truecolour rows (RGB or RGBA, 8 or 16 bits a sample): each
// row behind the filter byte whose output has the smallest sum of bytes taken
// as signed values (the usual heuristic), one zlib stream at level 6 with
// zlib's defaults in one IDAT chunk: the bytes node:zlib's deflateSync made
// for the JavaScript encoder, with the same zlib.
#ifndef ORBISENE_FORMATS_PNG_H
#define ORBISENE_FORMATS_PNG_H

#include <cstdint>

#include "../core/progress.h"
#include "bytes.h"
#include "hdr.h"

namespace orbisene {
namespace formats {

// Filter f (0 none, 1 sub, 2 up, 3 average, 4 Paeth) of one row of n bytes
// into out, `up` the row above (zeros for the first), bpp bytes a pixel;
// returns the sum of the output bytes as signed values.
int64_t filterRow(int f, const uint8_t* row, const uint8_t* up, int32_t n, int32_t bpp, uint8_t* out);

// Every row behind its filter byte into out ((rowBytes + 1) * height bytes);
// scratch holds 2 * rowBytes bytes.
void filterRows(const uint8_t* raw, int64_t rowBytes, int32_t height, int32_t bpp, uint8_t* out, uint8_t* scratch);

// A whole PNG file into out. raw: height rows of width * channels samples,
// 16-bit samples big-endian. Stops between pieces of the work when progress asks.
EncodeStatus encodePng(const uint8_t* raw, int32_t width, int32_t height, int32_t bitDepth, int32_t channels,
                       Bytes& out, Progress& progress);

}  // namespace formats
}  // namespace orbisene

#endif  // ORBISENE_FORMATS_PNG_H
