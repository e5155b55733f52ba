// One face of a cube map rendered from an equirectangular map.
#ifndef ORBISENE_CUBEMAP_H
#define ORBISENE_CUBEMAP_H

#include <cstdint>

#include "latlong.h"
#include "progress.h"

namespace orbisene {

// Face `face` (0 to 5: the +x, +z, -x, -z, +y and -y faces) of edge
// `size` into `out`, row-major. Refuses an output shorter than the face, then
// a face outside 0 to 5, with one line each.
void renderCubeFace(const LatLongImage& map, int32_t face, int32_t size, float* out, int32_t outBytes,
                    Progress& progress);

// The face pixel by pixel in row-major order, each sampled just before it is
// written; renderCubeFace takes it when out overlaps the map.
void renderCubeFaceInOrder(const LatLongImage& map, int32_t face, int32_t size, float* out);

}  // namespace orbisene

#endif  // ORBISENE_CUBEMAP_H
