// The split-sum BRDF table that renderers pair with a prefiltered map.
#ifndef ORBISENE_BRDF_H
#define ORBISENE_BRDF_H

#include <cstdint>

#include "progress.h"

namespace orbisene {

// GGX with the Schlick-GGX geometry term (k = roughness^2 / 2) integrated with
// `samples` Hammersley points: scale and bias of F0 at n.v = (i + 0.5) / size
// (column i) and perceptual roughness (j + 0.5) / size (row j, row 0 first).
// out holds size * size * 2 floats (scale, bias per texel). Every value is
// formed in double, in the order of the JavaScript table (lib/api/brdf.js), and
// rounded to float32 once at the end. Rows go to the pool; a stop leaves the
// rows not begun unwritten.
void brdfTable(int32_t size, int32_t samples, float* out, Progress& progress);

}  // namespace orbisene

#endif  // ORBISENE_BRDF_H
