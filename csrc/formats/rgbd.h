// HDR colour in 8-bit RGBA, as engines store prefiltered environments:
// RGBD (Babylon.js's .env and glTF's EXT_lights_image_based: rgb = (colour
// d)^(1 / 2.2), alpha = d) and RGBP (PlayCanvas: linear = (rgb (8 - 7 a))^2).
// The bytes are those of the JavaScript encoders (lib/formats/rgbd.js,
// lib/engines/playcanvas.js): the powers they take come in tables that the
// JavaScript layer computed, the rest is the same double arithmetic.
#ifndef ORBISENE_FORMATS_RGBD_H
#define ORBISENE_FORMATS_RGBD_H

#include <cstdint>

namespace orbisene {
namespace formats {

enum class Packing : int32_t { kRgbd = 0, kRgbdGamma = 1, kRgbp = 2 };

// The RGBD tables, one Float64Array from the JavaScript layer, in this order.
constexpr int32_t kRgbdSteps = 255;        // ((b + 1/2) / 255)^2.2: a byte b counts the steps at or below
constexpr int32_t kRgbdGammaSteps = 255;   // the same raised to 2.2 again
constexpr int32_t kRgbdGammaScales = 256;  // (a / 255)^2.2
constexpr int32_t kRgbdAlphaBounds = 254;  // [254 - a]: the least float32 m > 1 whose gamma-space d is at most a
constexpr int32_t kRgbdTableSize = kRgbdSteps + kRgbdGammaSteps + kRgbdGammaScales + kRgbdAlphaBounds;

// Where an image's texels are: texel (x, y) is the RGB float triple at
// rgb + 3 * (offset + x * stepX + y * stepY), so that a face is turned,
// mirrored or flipped as it is read.
struct TexelWalk {
  const float* rgb = nullptr;
  int64_t offset = 0, stepX = 1, stepY = 0;
};

// Row y of an image `width` texels wide, packed into width * 4 bytes at out.
// tables: kRgbdTableSize doubles for the RGBD packings, unused for RGBP.
void packRow(Packing packing, const double* tables, const TexelWalk& walk, int32_t y, int32_t width, uint8_t* out);

}  // namespace formats
}  // namespace orbisene

#endif  // ORBISENE_FORMATS_RGBD_H
