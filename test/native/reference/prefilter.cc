// Oracle copy: the straightforward evaluation, kept unchanged while csrc/ gets faster.
// GGX specular prefiltering: 1024 Hammersley samples per output pixel.
#include <cmath>
#include <cstdint>

#include "filters.h"
#include "print.h"
#include "sphere.h"

namespace orbisene_ref {

// The roughness reaches the sampler only through ggxAlpha2, set by each
// prefilter run before its first sample. The scratch vectors are per thread so
// that concurrent samplers never see each other's values.
float ggxAlpha2 = 0.0f;
thread_local Vec3 ggxLocalH{0.0f, 0.0f, 0.0f};
thread_local Vec3 ggxUp{0.0f, 0.0f, 0.0f};
thread_local Vec3 ggxTangent{0.0f, 0.0f, 0.0f};
thread_local Vec3 ggxBitangent{0.0f, 0.0f, 0.0f};
thread_local Vec3 ggxSampleH{0.0f, 0.0f, 0.0f};

float radicalInverse(uint32_t i) {
  i = (i << 16) | (i >> 16);
  i = ((i & 0x55555555u) << 1) | ((i & 0xAAAAAAAAu) >> 1);
  i = ((i & 0x33333333u) << 2) | ((i & 0xCCCCCCCCu) >> 2);
  i = ((i & 0x0F0F0F0Fu) << 4) | ((i & 0xF0F0F0F0u) >> 4);
  i = ((i & 0x00FF00FFu) << 8) | ((i & 0xFF00FF00u) >> 8);
  return static_cast<float>(i) * 2.3283064e-10f;
}

const Vec3& importanceSampleGGX(const float xi[2], const Vec3& n) {
  const float phi = xi[0] * kTwoPi;
  const float cosTheta = std::sqrt((1.0f - xi[1]) / ((ggxAlpha2 - 1.0f) * xi[1] + 1.0f));
  const float sinTheta = std::sqrt(1.0f - cosTheta * cosTheta);
  ggxLocalH = Vec3{std::cos(phi) * sinTheta, std::sin(phi) * sinTheta, cosTheta};
  // The frame is chosen on z although the maps' pole is y; a NaN picks +x.
  ggxUp = std::fabs(n.z) < 0.99989998f ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{1.0f, 0.0f, 0.0f};
  const Vec3& up = ggxUp;
  ggxTangent = normalize(up.y * n.z - up.z * n.y, up.z * n.x - up.x * n.z, up.x * n.y - up.y * n.x);
  const Vec3& t = ggxTangent;
  ggxBitangent = Vec3{n.y * t.z - n.z * t.y, n.z * t.x - n.x * t.z, n.x * t.y - n.y * t.x};
  const Vec3& b = ggxBitangent;
  const Vec3& h = ggxLocalH;
  ggxSampleH = Vec3{(t.x * h.x + b.x * h.y) + n.x * h.z, (t.y * h.x + b.y * h.y) + n.y * h.z,
                    (t.z * h.x + b.z * h.y) + n.z * h.z};
  return ggxSampleH;
}

Rgb prefilterDirection(const Vec3& direction, const SphereSource& source) {
  const Vec3 n = direction;
  const Vec3 v = direction;
  float sumR = 0.0f;
  float sumG = 0.0f;
  float sumB = 0.0f;
  float weight = 0.0f;
  for (uint32_t i = 0; i < 1024; ++i) {
    const float xi[2] = {static_cast<float>(i) * 0.0009765625f, radicalInverse(i)};
    const Vec3 h = importanceSampleGGX(xi, n);
    const float d = (h.x * v.x + h.y * v.y) + h.z * v.z;
    const float l[3] = {h.x * (2.0f * d) - v.x, h.y * (2.0f * d) - v.y, h.z * (2.0f * d) - v.z};
    float nDotL = (n.x * l[0] + n.y * l[1]) + n.z * l[2];
    if (nDotL < 0.0f) nDotL = 0.0f;
    // Every sample is looked up, also those of weight 0: a NaN lookup must
    // still reach the sums.
    const Rgb s = source.sampleDirection(l[0], l[1], l[2]);
    sumR = sumR + s.r * nDotL;
    sumG = sumG + s.g * nDotL;
    sumB = sumB + s.b * nDotL;
    weight = weight + nDotL;
  }
  return Rgb{sumR / weight, sumG / weight, sumB / weight};
}

void prefilterSpecular(const float* input, int32_t width, int32_t height, float roughness, float* output,
                       int32_t outputBytes, int32_t inputBytes) {
  int32_t needed = 0;
  if (!mapBytes(width, height, &needed)) {
    say("map size %d x %d too large! should be at most 2147483647 bytes \n", width, height);
    return;
  }
  if (outputBytes < needed) {
    say("out buffer size [%d] too small! should %d \n", outputBytes, needed);
    return;
  }
  const int32_t inputNeeded = (width > 0 && height > 0) ? needed : 0;
  if (inputBytes < inputNeeded) {
    say("in buffer size [%d] too small! should %d \n", inputBytes, inputNeeded);
    return;
  }
  // The view only reads; the cast lets it share the image type with the
  // functions that write their map in place.
  LatLongImage image(const_cast<float*>(input), width, height);
  const float alpha = roughness * roughness;
  ggxAlpha2 = alpha * alpha;
  const float du = 1.0f / static_cast<float>(width);
  const float dv = 1.0f / static_cast<float>(height);
  // Running float32 sums, not y / height: for sizes that are not powers of two
  // they drift in the low bits, and the output follows them.
  float v = 0.0f;
  for (int32_t y = 0; y < height; ++y) {
    say("y=%d %f%%\n", y, static_cast<double>((static_cast<float>(y) * 100.0f) / static_cast<float>(height)));
    if (width > 0) {
      const float theta = v * kPi;
      const float sinTheta = std::sin(theta);
      const float cosTheta = std::cos(theta);
      float u = 0.0f;
      float* row = output + static_cast<int64_t>(y) * width * 3;
      for (int32_t x = 0; x < width; ++x) {
        const float phi = ((u - 0.5f) * 2.0f) * kPi;
        const Vec3 direction{std::cos(phi) * sinTheta, cosTheta, std::sin(phi) * sinTheta};
        const Rgb c = prefilterDirection(direction, image);
        row[x * 3 + 0] = c.r;
        row[x * 3 + 1] = c.g;
        row[x * 3 + 2] = c.b;
        u = u + du;
      }
    }
    v = v + dv;
  }
  say("complete!\n");
}

}  // namespace orbisene_ref
