// GGX specular prefiltering: 1024 Hammersley samples of the GGX lobe per
// output pixel.
#ifndef ORBISENE_PREFILTER_H
#define ORBISENE_PREFILTER_H

#include <cstdint>

#include "progress.h"
#include "sphere.h"

namespace orbisene {

// alpha^2 of the lobe of a roughness: (roughness^2)^2 in float32.
float ggxAlpha2(float roughness);

// Hammersley's second coordinate of sample i: its bits reversed, over 2^32.
float radicalInverse(uint32_t i);

// The half vector of sample xi about `normal`, for a lobe of alpha2.
Vec3 importanceSampleGGX(const float xi[2], const Vec3& normal, float alpha2);

// The prefiltered radiance along `direction` (normal and view at once), the
// nDotL-weighted mean of the 1024 samples.
Rgb prefilterDirection(const Vec3& direction, const SphereSource& source, float alpha2);

// Every pixel of a width x height map (checked first, see checkFilterSizes),
// reporting each row before it and "complete!\n" at the end.
void prefilterSpecular(const float* input, int32_t width, int32_t height, float roughness, float* output,
                       int32_t outputBytes, int32_t inputBytes, Progress& progress);

}  // namespace orbisene

#endif  // ORBISENE_PREFILTER_H
