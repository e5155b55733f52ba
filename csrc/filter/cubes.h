// All the cubes of a bake from one map in one call: the pyramid is built
// once, then each cube is the mirror-sharp footprint (roughness 0), the GGX
// level of its roughness, or the irradiance (E / pi); the same filters at
// directions of another layout's texels come from the same pyramid.
#ifndef ORBISENE_FILTER_CUBES_H
#define ORBISENE_FILTER_CUBES_H

#include <cstdint>

#include "../core/progress.h"
#include "patches.h"

namespace orbisene {
namespace filter {

enum class CubeKind { kSpecular, kIrradiance };

struct CubeJob {
  CubeKind kind;
  int32_t size;     // face size, 1 or more
  float roughness;  // for kSpecular; 0 is the footprint of level 0
  float* out;       // 18 size^2 floats: faces +X, -X, +Y, -Y, +Z, -Z in the GL layout (cube.h)
  int64_t pairs;    // set by the call: texel-direction pairs summed
};

// A filter at directions of the caller's, such as the texel centres of an
// engine's own layout. Neighbouring directions should follow one another in
// groups of 16 (as a cube's 4 x 4 blocks do): such a group shares its texels.
struct DirectionJob {
  CubeKind kind;
  float roughness;    // for kSpecular, above 0
  const float* dirs;  // count unit vectors (x, y, z) in the map's axes
  int64_t count;
  float* out;     // 3 count floats
  int64_t pairs;  // set by the call
};

// What a call makes besides cubes: filters at directions, and the map
// averaged over lat-long patches (patches.h).
struct OtherJobs {
  DirectionJob* directions = nullptr;
  int32_t directionCount = 0;
  const PatchGrid* patches = nullptr;
  int32_t patchCount = 0;
};

// rgb: width x height texels, finite and non-negative (the caller replaces
// bad values first). Progress counts the rows of every job together. False
// when memory cannot be had, a patch grid is not valid or the caller stopped
// the call.
bool filterCubes(const float* rgb, int32_t width, int32_t height, CubeJob* jobs, int32_t jobCount, Progress& progress,
                 const OtherJobs& others = OtherJobs());

}  // namespace filter
}  // namespace orbisene

#endif  // ORBISENE_FILTER_CUBES_H
