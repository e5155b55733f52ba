// All the cubes of a bake from one map in one call: the pyramid is built
// once, then each cube is the mirror-sharp footprint (roughness 0), the GGX
// level of its roughness, or the irradiance (E / pi).
#ifndef ORBISENE_FILTER_CUBES_H
#define ORBISENE_FILTER_CUBES_H

#include <cstdint>

#include "../core/progress.h"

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

// rgb: width x height texels, finite and non-negative (the caller replaces
// bad values first). Progress counts the cubes' rows together. False when
// memory cannot be had or the caller stopped the call.
bool filterCubes(const float* rgb, int32_t width, int32_t height, CubeJob* jobs, int32_t jobCount, Progress& progress);

}  // namespace filter
}  // namespace orbisene

#endif  // ORBISENE_FILTER_CUBES_H
