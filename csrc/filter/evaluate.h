// The filters at a list of directions, each the quadrature of its weight over
// the pyramid: full-resolution texels near the direction, coarser ones taken
// whole (value and first moment) where the weight varies slowly across them.
// No sampling, so no noise; every direction is computed alone, so the result
// does not depend on the threads.
#ifndef ORBISENE_FILTER_EVALUATE_H
#define ORBISENE_FILTER_EVALUATE_H

#include <cstdint>

#include "../core/progress.h"
#include "pyramid.h"

namespace orbisene {
namespace filter {

enum class Weighting {
  kSpecular,    // sum L w domega / sum w domega, w the GGX lobe of the roughness
  kIrradiance,  // sum L max(n.l, 0) domega / pi: E / pi, 1 for a constant map 1
};

// dirs: count unit vectors (x, y, z); out: count RGB triples. Rows of 64
// directions are reported to progress. False when memory cannot be had or
// the caller stopped the call (out is then incomplete). pairs, when given,
// receives the number of texel-direction pairs summed (what benchmarks count).
bool filterDirections(const Pyramid& pyramid, Weighting weighting, float roughness, const float* dirs, int64_t count,
                      float* out, Progress& progress, int64_t* pairs = nullptr);

// One list of directions for filterDirectionsTogether: filterDirections's
// arguments.
struct DirectionList {
  Weighting weighting = Weighting::kSpecular;
  float roughness = 0.0f;
  const float* dirs = nullptr;
  int64_t count = 0;
  float* out = nullptr;
  int64_t* pairs = nullptr;
};

// filterDirections of several lists in one run of the pool, with the same
// rows of each list and so the same results: the lists with the fewest rows
// first, so that a list of a few slow rows (a small cube at a wide lobe)
// runs beside the others instead of leaving the pool idle after them. The
// rows of all lists are reported to progress as one count.
bool filterDirectionsTogether(const Pyramid& pyramid, const DirectionList* lists, int32_t listCount,
                              Progress& progress);

}  // namespace filter
}  // namespace orbisene

#endif  // ORBISENE_FILTER_EVALUATE_H
