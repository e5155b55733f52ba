// The workers behind the six script functions, free of any script-engine type so
// that they can be tested natively.
#ifndef ORBISENE_FILTERS_H
#define ORBISENE_FILTERS_H

#include <cstdint>

#include "progress.h"
#include "sphere.h"

namespace orbisene {

// Analytic test light: a cap about the +y pole and one lobe on the horizon.
float testLight(float theta, float phi);

class TestLightSource final : public SphereSource {
 public:
  Rgb sampleAngles(float theta, float phi) const override;
  Rgb sampleDirection(float x, float y, float z) const override;
  bool isAnalytic() const override { return true; }
};

// GGX sampler state, shared by the whole module; see prefilter.cc.
extern float ggxAlpha2;
float radicalInverse(uint32_t i);
const Vec3& importanceSampleGGX(const float xi[2], const Vec3& normal);
Rgb prefilterDirection(const Vec3& direction, const SphereSource& source);

// Each kernel has a form that prints the raw module's lines and one that
// reports to a Progress (and stops when it asks to).
void prefilterSpecular(const float* input, int32_t width, int32_t height, float roughness, float* output,
                       int32_t outputBytes, int32_t inputBytes);
void prefilterSpecular(const float* input, int32_t width, int32_t height, float roughness, float* output,
                       int32_t outputBytes, int32_t inputBytes, Progress& progress);

void convolveDiffuse(const float* input, int32_t width, int32_t height, float* output, int32_t outputBytes, float scale,
                     int32_t inputBytes);
void convolveDiffuse(const float* input, int32_t width, int32_t height, float* output, int32_t outputBytes, float scale,
                     int32_t inputBytes, Progress& progress);
// Tests only: runs convolveDiffuse's lanes with kernel 0 (one lane, portable),
// 1 (SSE2) or 2 (AVX2, only where the processor has it); -1 picks by the
// processor again.
void setDiffuseLaneKernelForTesting(int kernel);

void downsampleHalf(const float* input, int32_t width, int32_t height, float* output, int32_t outBytes,
                    int32_t inBytes);

// Real spherical-harmonic normalisations, all positive (no Condon-Shortley sign).
constexpr double K0 = 0.28209479177387814;
constexpr double K1 = 0.4886025119029199;
constexpr double K2 = 1.0925484305920792;
constexpr double K20 = 0.31539156525252005;
constexpr double K22 = 0.5462742152960396;

double shBasis(int32_t l, int32_t m, double theta, double phi);
bool buildIrradianceMatrices(const SH9Coefficients& coefficients, void* out, int32_t byteLength);

// Byte count of a width x height map: false when it exceeds int32. A negative
// product (a negative size) keeps its literal, wrapped int32 value.
bool mapBytes(int32_t width, int32_t height, int32_t* bytes);

// The checks of prefilter and prefilterDiff, in order: the map's byte count
// fits int32, the output holds it, and the input holds it when there are
// pixels to read. Prints the first failure's line; *needed is the count.
bool checkFilterSizes(int32_t width, int32_t height, int32_t outputBytes, int32_t inputBytes, int32_t* needed);
bool checkFilterSizes(int32_t width, int32_t height, int32_t outputBytes, int32_t inputBytes, int32_t* needed,
                      Progress& progress);

}  // namespace orbisene

#endif  // ORBISENE_FILTERS_H
