// The map averaged over rectangles of its own azimuth-polar parametrisation:
// the mirror-sharp levels of layouts that are themselves equirectangular
// (PlayCanvas's environment atlas), each texel the exact mean of the map
// over its patch of directions.
#ifndef ORBISENE_FILTER_PATCHES_H
#define ORBISENE_FILTER_PATCHES_H

#include <cstdint>

#include "../core/progress.h"

namespace orbisene {
namespace filter {

// A grid of columns x rows patches in the map's normalised coordinates
// (u = (azimuth + pi) / 2 pi, v = polar angle / pi): patch (i, j) spans
// u in [u0 + i du, u0 + (i + 1) du] (wrapping) and v in [v0 + j dv,
// v0 + (j + 1) dv]. v below 0 or above 1 continues over the pole (the
// direction at -v or 2 - v, half a turn round), so v0 >= -1 and
// v0 + rows dv <= 2; du and dv are positive and du is at most 1.
struct PatchGrid {
  int32_t columns;
  int32_t rows;
  double u0, du, v0, dv;
  float* out;  // 3 columns rows floats, row 0 first
};

// True when the grid's numbers keep to the bounds above.
bool validPatchGrid(const PatchGrid& grid);

// rgb: width x height texels, finite and non-negative, texel (x, y) the
// radiance of u in [x, x + 1] / width, v in [y, y + 1] / height. Each output
// texel is the integral of that radiance over its patch divided by the
// patch's solid angle, in double. Progress counts the rows of all grids.
// False when the caller stopped the call or a grid is not valid.
bool averagePatches(const float* rgb, int32_t width, int32_t height, const PatchGrid* grids, int32_t count,
                    Progress& progress);

}  // namespace filter
}  // namespace orbisene

#endif  // ORBISENE_FILTER_PATCHES_H
