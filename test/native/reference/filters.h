// Oracle copy: the straightforward evaluation, kept unchanged while csrc/ gets faster.
// The workers behind the six script functions, free of any script-engine type so
// that they can be tested natively.
#ifndef ORBISENE_REF_FILTERS_H
#define ORBISENE_REF_FILTERS_H

#include <cstdint>

#include "sphere.h"

namespace orbisene_ref {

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

void prefilterSpecular(const float* input, int32_t width, int32_t height, float roughness, float* output,
                       int32_t outputBytes, int32_t inputBytes);

void convolveDiffuse(const float* input, int32_t width, int32_t height, float* output, int32_t outputBytes, float scale,
                     int32_t inputBytes);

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

// Byte count of a width x height map: false when it does not fit int32. A
// negative product (a negative size) keeps its literal value.
bool mapBytes(int32_t width, int32_t height, int32_t* bytes);

}  // namespace orbisene_ref

#endif  // ORBISENE_REF_FILTERS_H
