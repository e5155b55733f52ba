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

}  // namespace filter
}  // namespace orbisene

#endif  // ORBISENE_FILTER_EVALUATE_H
