// Oracle copy: the straightforward evaluation, kept unchanged while csrc/ gets faster.
// Brute-force cosine-weighted diffuse irradiance: every source pixel for every
// output pixel.
#include <cmath>
#include <cstdint>

#include "filters.h"
#include "print.h"
#include "sphere.h"

namespace orbisene_ref {

// Sums the map over the hemisphere around the direction of pixel (x, y), weighting each texel by
// its cosine to that direction and by the sine of its row's polar angle. Returns false, with
// result left alone, only when the direction table cannot be built.
bool LatLongImage::irradianceAt(int32_t x, int32_t y, Rgb& result, float scale) {
  // The first call builds the table and later calls reuse it. A failed build leaves the pointer
  // null, so another call would try again.
  if (directions == nullptr) {
    directions = buildDirectionTable(width, height);
    if (directions == nullptr) return false;
  }
  const float* nd = directions + (static_cast<int64_t>(y) * width + x) * 3;
  const float nx = nd[0];
  const float ny = nd[1];
  const float nz = nd[2];
  double sr = 0.0;
  double sg = 0.0;
  double sb = 0.0;
  float w = 0.0f;
  for (int32_t j = 0; j < height; ++j) {
    // Product then quotient, unlike the table's quotient then product: the
    // weights and the directions may differ in the last bit of the angle.
    const float thetaJ = (static_cast<float>(j) * kPi) / static_cast<float>(height);
    // Rows shrink towards the poles: row 0 weighs 0, row 8 of 16 about 1.
    const double wJ = std::fabs(std::sin(static_cast<double>(thetaJ)));
    const int64_t rowStart = static_cast<int64_t>(j) * width;
    for (int32_t i = 0; i < width; ++i) {
      const float* d = directions + (rowStart + i) * 3;
      const float* p = pixels + (rowStart + i) * 3;
      const float c = (nx * d[0] + ny * d[1]) + nz * d[2];
      if (static_cast<double>(c) > 0.0) {
        const double cw = static_cast<double>(c);
        sr = sr + (static_cast<double>(p[0]) * cw) * wJ;
        sg = sg + (static_cast<double>(p[1]) * cw) * wJ;
        sb = sb + (static_cast<double>(p[2]) * cw) * wJ;
        // Adds the sine weight without the cosine, and narrows to float after every addition; a
        // double sum could change the last bits of the result.
        w = static_cast<float>(static_cast<double>(w) + wJ);
      }
    }
  }
  // The sine weights over a hemisphere add up to about 2 pi divided by the solid-angle step, so
  // norm is the inverse of that step and dividing by it turns the sums into integrals. A constant
  // map of 0.5 integrates to 0.5 pi, and the division by pi below brings it back to about 0.5
  // before scale.
  const float norm = static_cast<float>(static_cast<double>(w) / kTwoPiWide);
  const double normWide = static_cast<double>(norm);
  result.r = static_cast<float>((sr / normWide) / kPiWide) * scale;
  result.g = static_cast<float>((sg / normWide) / kPiWide) * scale;
  result.b = static_cast<float>((sb / normWide) / kPiWide) * scale;
  return true;
}

void convolveDiffuse(const float* input, int32_t width, int32_t height, float* output, int32_t outputBytes, float scale,
                     int32_t inputBytes) {
  int32_t needed = 0;
  if (!mapBytes(width, height, &needed)) {
    say("map size %d x %d too large! should be at most 2147483647 bytes \n", width, height);
    return;
  }
  if (outputBytes < needed) {
    say("out buffer size [%d] too small! should %d \n", outputBytes, needed);
    return;
  }
  // Two negative sizes multiply to a positive byte count, yet the loops below would not run, so no
  // input is required then.
  const int32_t inputNeeded = (width > 0 && height > 0) ? needed : 0;
  if (inputBytes < inputNeeded) {
    say("in buffer size [%d] too small! should %d \n", inputBytes, inputNeeded);
    return;
  }
  LatLongImage image(const_cast<float*>(input), width, height);
  float maxR = 0.0f;
  float maxG = 0.0f;
  float maxB = 0.0f;
  for (int32_t y = 0; y < height; ++y) {
    say("y=%d %f%%\n", y, static_cast<double>((static_cast<float>(y) * 100.0f) / static_cast<float>(height)));
    float* row = output + static_cast<int64_t>(y) * width * 3;
    for (int32_t x = 0; x < width; ++x) {
      Rgb result;
      // Only the first pixel can fail here, before anything is written to output, because later
      // pixels find the table in place.
      if (!image.irradianceAt(x, y, result, scale)) {
        say("direction table of %d x %d pixels could not be allocated\n", width, height);
        return;
      }
      // Strictly greater, so a NaN never becomes a maximum.
      if (result.r > maxR) maxR = result.r;
      if (result.g > maxG) maxG = result.g;
      if (result.b > maxB) maxB = result.b;
      row[x * 3 + 0] = result.r;
      row[x * 3 + 1] = result.g;
      row[x * 3 + 2] = result.b;
    }
  }
  say("complete! max={%f,%f,%f}\n", static_cast<double>(maxR), static_cast<double>(maxG), static_cast<double>(maxB));
}

}  // namespace orbisene_ref
