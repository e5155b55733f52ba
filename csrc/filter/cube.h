// Cube faces in the KTX / OpenGL cube-map layout: faces +X, -X, +Y, -Y, +Z, -Z,
// texel (i, j) of a face of size S at face coordinates
// s = (2i + 1) / S - 1, t = (2j + 1) / S - 1 (its centre), row j = 0 first.
// The cube-map convention is left-handed: the texel shows the map's direction
// (-x, y, z) of the GL direction (x, y, z), which is how three.js samples a
// cube texture (it mirrors x), so a cube shows what the map shows.
#ifndef ORBISENE_FILTER_CUBE_H
#define ORBISENE_FILTER_CUBE_H

#include <cstdint>

#include "../core/progress.h"
#include "../core/scratch.h"
#include "evaluate.h"
#include "pyramid.h"

namespace orbisene {
namespace filter {

// The map direction of texel (i, j) of `face`, not normalised: the face
// plane point, with the largest component +-1.
void cubeTexelVector(int32_t face, int32_t size, double s, double t, double out[3]);

// Unit directions of all 6 x size x size texel centres, face after face,
// rows in order: 18 size^2 floats.
void cubeDirections(int32_t size, float* out);

// Unit directions of the texel centres of a width x height equirectangular map.
void latLongDirections(int32_t width, int32_t height, float* out);

// A filter (evaluate.h) at every texel centre of a cube of `size`, into out
// (18 size^2 floats). Directions go to the filter in 4 x 4 blocks of a face,
// neighbours that share their texels.
bool filterCube(const Pyramid& pyramid, Weighting weighting, float roughness, int32_t size, float* out,
                Progress& progress, int64_t* pairs = nullptr);

// filterCube in pieces, for several cubes in one filterDirectionsTogether:
// the texel directions in the order it filters them, room for their results
// and the results put back in texel order.
class CubeTexels {
 public:
  // False when memory cannot be had.
  bool prepare(int32_t size);
  // The list to filter, weighted as `weighting` at `roughness`.
  DirectionList list(Weighting weighting, float roughness, int64_t* pairs);
  // The results into out (18 size^2 floats) in texel order.
  void scatter(float* out) const;

 private:
  Scratch<float> dirs_, blocked_;
  Scratch<int64_t> order_;
  int64_t count_ = 0;
};

// The map averaged over each cube texel's footprint (solid-angle weighted
// sub-samples of the bilinear map, texel centres at ((x + 1/2) / w,
// (y + 1/2) / h), azimuth wrapping): the mirror-sharp level 0. out receives
// 18 size^2 floats.
// False when the caller stopped the call or memory cannot be had.
bool resampleCube(const float* rgb, int32_t width, int32_t height, int32_t size, float* out, Progress& progress);
// The same from a map already split.
bool resampleCube(const BrightSplit& split, int32_t size, float* out, Progress& progress);

}  // namespace filter
}  // namespace orbisene

#endif  // ORBISENE_FILTER_CUBE_H
