// GGX specular prefiltering; see prefilter.h.
#include "prefilter.h"

#include <cmath>
#include <cstdint>

#include "bits.h"
#include "latlong.h"
#include "lookup.h"
#include "pool.h"
#include "rowchunks.h"
#include "scratch.h"
#include "sizes.h"

namespace orbisene {

float ggxAlpha2(float roughness) {
  const float alpha = roughness * roughness;
  return alpha * alpha;
}

float radicalInverse(uint32_t i) { return static_cast<float>(reverseBits(i)) * 2.3283064e-10f; }

namespace {

// The half vector of sample (xi0, xi1) about +z.
inline Vec3 localHalfVector(float xi0, float xi1, float alpha2) {
  const float phi = xi0 * kTwoPi;
  const float cosTheta = std::sqrt((1.0f - xi1) / ((alpha2 - 1.0f) * xi1 + 1.0f));
  const float sinTheta = std::sqrt(1.0f - cosTheta * cosTheta);
  return Vec3{std::cos(phi) * sinTheta, std::sin(phi) * sinTheta, cosTheta};
}

// The sampler's tangent frame about n. It is chosen on z although the maps'
// pole is y; a NaN picks +x.
inline void tangentFrame(const Vec3& n, Vec3& up, Vec3& t, Vec3& b) {
  up = std::fabs(n.z) < 0.99989998f ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{1.0f, 0.0f, 0.0f};
  t = normalize(up.y * n.z - up.z * n.y, up.z * n.x - up.x * n.z, up.x * n.y - up.y * n.x);
  b = Vec3{n.y * t.z - n.z * t.y, n.z * t.x - n.x * t.z, n.x * t.y - n.y * t.x};
}

}  // namespace

Vec3 importanceSampleGGX(const float xi[2], const Vec3& n, float alpha2) {
  const Vec3 h = localHalfVector(xi[0], xi[1], alpha2);
  Vec3 up, t, b;
  tangentFrame(n, up, t, b);
  return Vec3{(t.x * h.x + b.x * h.y) + n.x * h.z, (t.y * h.x + b.y * h.y) + n.y * h.z,
              (t.z * h.x + b.z * h.y) + n.z * h.z};
}

Rgb prefilterDirection(const Vec3& direction, const SphereSource& source, float alpha2) {
  const Vec3 n = direction;
  const Vec3 v = direction;
  float sumR = 0.0f;
  float sumG = 0.0f;
  float sumB = 0.0f;
  float weight = 0.0f;
  for (uint32_t i = 0; i < 1024; ++i) {
    const float xi[2] = {static_cast<float>(i) * 0.0009765625f, radicalInverse(i)};
    const Vec3 h = importanceSampleGGX(xi, n, alpha2);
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

namespace {

constexpr int kSamples = 1024;

// The sampler's tangent-space half vectors: they depend only on the sample
// index and alpha2, so one call computes them once, with the sampler's own
// operations in its order.
struct LocalHalfVectors {
  float x[kSamples];
  float y[kSamples];
  float z[kSamples];
};

void buildLocalHalfVectors(float alpha2, LocalHalfVectors* h) {
  for (uint32_t i = 0; i < kSamples; ++i) {
    const Vec3 v = localHalfVector(static_cast<float>(i) * 0.0009765625f, radicalInverse(i), alpha2);
    h->x[i] = v.x;
    h->y[i] = v.y;
    h->z[i] = v.z;
  }
}

// True when every value is finite and at most 1e30 in magnitude. Then a
// bilinear lookup (two differences, products with weights in [0, 1] and sums)
// stays below 1e31 and is finite, so a sample of weight 0 adds s * 0 = +-0;
// the sums start at +0 and are never -0, and adding +-0 to them changes
// nothing, so such a sample's lookup can be skipped.
bool boundedMap(const float* p, int64_t count) {
  bool ok = true;
  for (int64_t k = 0; k < count; ++k) ok &= std::fabs(p[k]) <= 1e30f;  // NaN fails too
  return ok;
}

// prefilterDirection for an image source, with the half vectors from the table
// and the tangent frame once per pixel; every value is formed by the same
// operations in the same order as importanceSampleGGX and prefilterDirection.
Rgb prefilterPixel(const Vec3& direction, const LatLongImage& image, const LocalHalfVectors& lh, bool skipZeroWeights) {
  const Vec3 n = direction;
  const Vec3 v = direction;
  Vec3 up, t, b;
  tangentFrame(n, up, t, b);

  // Light directions and weights of all samples first: elementwise, so the
  // compiler may run them in SIMD lanes without changing a bit.
  alignas(64) float lx[kSamples];
  alignas(64) float ly[kSamples];
  alignas(64) float lz[kSamples];
  alignas(64) float w[kSamples];
  for (int i = 0; i < kSamples; ++i) {
    const float hx = (t.x * lh.x[i] + b.x * lh.y[i]) + n.x * lh.z[i];
    const float hy = (t.y * lh.x[i] + b.y * lh.y[i]) + n.y * lh.z[i];
    const float hz = (t.z * lh.x[i] + b.z * lh.y[i]) + n.z * lh.z[i];
    const float d = (hx * v.x + hy * v.y) + hz * v.z;
    const float x = hx * (2.0f * d) - v.x;
    const float y = hy * (2.0f * d) - v.y;
    const float z = hz * (2.0f * d) - v.z;
    float nDotL = (n.x * x + n.y * y) + n.z * z;
    nDotL = nDotL < 0.0f ? 0.0f : nDotL;
    lx[i] = x;
    ly[i] = y;
    lz[i] = z;
    w[i] = nDotL;
  }

  float sumR = 0.0f;
  float sumG = 0.0f;
  float sumB = 0.0f;
  float weight = 0.0f;
  for (int i = 0; i < kSamples; ++i) {
    const float nDotL = w[i];
    if (skipZeroWeights && nDotL == 0.0f) continue;
    const Rgb s = directionAt(image.pixels, image.width, image.height, lx[i], ly[i], lz[i]);
    sumR = sumR + s.r * nDotL;
    sumG = sumG + s.g * nDotL;
    sumB = sumB + s.b * nDotL;
    weight = weight + nDotL;
  }
  return Rgb{sumR / weight, sumG / weight, sumB / weight};
}

}  // namespace

void prefilterSpecular(const float* input, int32_t width, int32_t height, float roughness, float* output,
                       int32_t outputBytes, int32_t inputBytes, Progress& progress) {
  int32_t needed = 0;
  if (!checkFilterSizes(width, height, outputBytes, inputBytes, &needed, progress)) return;
  // The view only reads; the cast lets it share the image type with the
  // functions that write their map in place.
  LatLongImage image(const_cast<float*>(input), width, height);
  const float alpha2 = ggxAlpha2(roughness);
  const float du = 1.0f / static_cast<float>(width);
  const float dv = 1.0f / static_cast<float>(height);
  const bool pixelsExist = width > 0 && height > 0;
  // Without room for the tables, every pixel takes the plain sampler: the
  // same operations, so the same bits.
  Scratch<LocalHalfVectors> halfVectors(pixelsExist ? 1 : 0);
  const LocalHalfVectors* lh = pixelsExist && halfVectors.ok() ? halfVectors.data() : nullptr;
  if (lh != nullptr) buildLocalHalfVectors(alpha2, halfVectors.data());
  // An output that shares memory with the input is read again by later
  // pixels, so it keeps the one-thread order and looks up every sample: the
  // values it has written need not be bounded.
  const int64_t mapSize = static_cast<int64_t>(needed);
  const bool inPlace = overlaps(input, mapSize, output, mapSize);
  const bool skipZeroWeights = pixelsExist && !inPlace && boundedMap(input, mapSize / 4);
  // Running float32 sums, not y / height: for sizes that are not powers of two
  // they drift in the low bits, and the output follows them. announce runs in
  // row order, so it carries the row sum and hands each row its value; the
  // column sums restart on every row, so one table of them serves all rows.
  Scratch<float> angleTable(pixelsExist ? static_cast<size_t>(height) + 2u * width : 0);
  float* angles = pixelsExist && angleTable.ok() ? angleTable.data() : nullptr;
  float* rowV = angles;
  float* cosPhi = angles != nullptr ? angles + height : nullptr;
  float* sinPhi = angles != nullptr ? cosPhi + width : nullptr;
  if (angles != nullptr) {
    float u = 0.0f;
    for (int32_t x = 0; x < width; ++x) {
      const float phi = ((u - 0.5f) * 2.0f) * kPi;
      cosPhi[x] = std::cos(phi);
      sinPhi[x] = std::sin(phi);
      u = u + du;
    }
  }
  const bool parallel = !inPlace && angles != nullptr && static_cast<int64_t>(width) * height >= 64;
  const RowChunks chunks = rowChunks(height, width, parallel);
  float vRunning = 0.0f;
  float vCurrent = 0.0f;
  auto announce = [&](int32_t k) {
    if (!chunks.startsRow(k)) return;
    const int32_t y = chunks.row(k);
    progress.row(y, height);
    if (rowV != nullptr) rowV[y] = vRunning;
    vCurrent = vRunning;
    vRunning = vRunning + dv;
  };
  // A stop skips the rows not yet begun; announce still runs, so the row
  // values stay those of the full call for the rows that were computed.
  auto compute = [&](int32_t k) {
    if (width <= 0 || progress.stopRequested()) return;
    const int32_t y = chunks.row(k);
    const float v = rowV != nullptr ? rowV[y] : vCurrent;
    const float theta = v * kPi;
    const float sinTheta = std::sin(theta);
    const float cosTheta = std::cos(theta);
    float u = 0.0f;
    float* row = output + static_cast<int64_t>(y) * width * 3;
    for (int32_t x = chunks.first(k); x < chunks.end(k); ++x) {
      Vec3 direction;
      if (cosPhi != nullptr) {
        direction = Vec3{cosPhi[x] * sinTheta, cosTheta, sinPhi[x] * sinTheta};
      } else {
        const float phi = ((u - 0.5f) * 2.0f) * kPi;
        direction = Vec3{std::cos(phi) * sinTheta, cosTheta, std::sin(phi) * sinTheta};
        u = u + du;
      }
      const Rgb c = lh != nullptr ? prefilterPixel(direction, image, *lh, skipZeroWeights)
                                  : prefilterDirection(direction, image, alpha2);
      row[x * 3 + 0] = c.r;
      row[x * 3 + 1] = c.g;
      row[x * 3 + 2] = c.b;
    }
  };
  runRows(height * chunks.perRow, parallel, announce, compute);
  progress.line("complete!\n");
}

}  // namespace orbisene
