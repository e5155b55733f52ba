// Maps made from other maps for files and previews: the lat-long map of a
// cube (bit for bit the JavaScript cubeToLatLong of lib/api/filter.js, from
// the sines and cosines the caller computed with Math.sin and Math.cos), the
// bilinear resize of the contact sheet's tiles (lib/bake/previews.js) and an
// area-weighted reduction for previews.
#ifndef ORBISENE_FORMATS_RESAMPLE_H
#define ORBISENE_FORMATS_RESAMPLE_H

#include <cstdint>

namespace orbisene {
namespace formats {

// Six faces of n x n float RGB in GL order (+X, -X, +Y, -Y, +Z, -Z).
struct CubeView {
  const float* faces[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  int32_t n = 0;
};

// Row y of a lat-long map of the cube, `width` texels into out (float RGB):
// st, ct the sine and cosine of the row's polar angle pi (y + 1/2) / height,
// cosPhi[x], sinPhi[x] those of column x's azimuth -pi + 2 pi (x + 1/2) /
// width. Bilinear within the face each texel centre falls on, held at the
// face's edge texels.
void cubeToLatLongRow(const CubeView& cube, int32_t width, double st, double ct, const double* cosPhi,
                      const double* sinPhi, float* out);

// The source texels of a bilinear sample: rows y0, y1 and columns x0, x1 of
// a w x h map and the weights between them, for output texel (x, y) of ow x oh.
struct BilinearTaps {
  int32_t x0, x1, y0, y1;
  double tx, ty;
};
BilinearTaps bilinearTaps(int32_t w, int32_t h, int32_t ow, int32_t oh, int32_t x, int32_t y);

// The bilinear mix of four texels a (x0, y0), b (x1, y0), c (x0, y1), d (x1, y1).
void bilinearMix(const BilinearTaps& t, const float* a, const float* b, const float* c, const float* d, float* out);

// Texel (x, y) of the ow x oh bilinear resize of a w x h float RGB map.
void bilinearTexel(const float* map, int32_t w, int32_t h, int32_t ow, int32_t oh, int32_t x, int32_t y, float* out);

// The source rows [*first, *end) that row y of an oh-row reduction of h rows covers.
void areaRows(int32_t h, int32_t oh, int32_t y, int32_t* first, int32_t* end);

// Row y of the ow x oh reduction of a w x h float RGB map (ow <= w, oh <= h):
// each texel the mean of the source area it covers, partial texels by their
// share. An integer factor gives the plain mean of k x k texels. rows holds
// the source rows from `first` on (at least those areaRows names).
void areaRow(const float* rows, int32_t first, int32_t w, int32_t h, int32_t ow, int32_t oh, int32_t y, float* out);

}  // namespace formats
}  // namespace orbisene

#endif  // ORBISENE_FORMATS_RESAMPLE_H
