// Brute-force cosine-weighted diffuse irradiance: every source pixel for every
// output pixel.
#ifndef ORBISENE_DIFFUSE_H
#define ORBISENE_DIFFUSE_H

#include <cstdint>

#include "latlong.h"
#include "progress.h"
#include "simd.h"
#include "sphere.h"

namespace orbisene {

// Every pixel of a width x height map (checked first, see checkFilterSizes),
// times scale, reporting each row before it and the maxima of the result at
// the end. A map whose direction table cannot be had is refused with one
// line after row 0's, with nothing written.
void convolveDiffuse(const float* input, int32_t width, int32_t height, float* output, int32_t outputBytes, float scale,
                     int32_t inputBytes, Progress& progress, Lanes lanes = Lanes::kByProcessor);

// The irradiance of pixel (x, y) of `image`, one source pixel at a time in
// pixel order, with `directions` the image's direction table
// (buildDirectionTable).
Rgb irradianceAt(const LatLongImage& image, const float* directions, int32_t x, int32_t y, float scale);

}  // namespace orbisene

#endif  // ORBISENE_DIFFUSE_H
