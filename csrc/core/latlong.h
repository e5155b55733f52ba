// The equirectangular image: a view over caller-owned pixels that every filter
// reads its input through, and the table of its pixels' directions.
#ifndef ORBISENE_LATLONG_H
#define ORBISENE_LATLONG_H

#include <cstdint>

#include "scratch.h"
#include "sphere.h"

namespace orbisene {

// Relies on width, height >= 1, width*height pixels behind `pixels` and
// width*height*3 < 2^31 whenever it is sampled: callers check these first.
class LatLongImage final : public SphereSource {
 public:
  LatLongImage(float* pixels, int32_t width, int32_t height) : pixels(pixels), width(width), height(height) {}

  Rgb sampleAngles(float theta, float phi) const override;
  Rgb sampleDirection(float x, float y, float z) const override;
  bool isAnalytic() const override { return false; }

  Rgb sampleBilinear(float u, float v) const;

  float* pixels;
  int32_t width;
  int32_t height;
};

// The unit direction of every pixel of a width x height grid, three floats a
// pixel in row-major order, into `table`. False, with `table` empty, when the
// grid's pixel count is negative or beyond int32 or the memory cannot be had.
bool buildDirectionTable(int32_t width, int32_t height, Scratch<float>& table);

}  // namespace orbisene

#endif  // ORBISENE_LATLONG_H
