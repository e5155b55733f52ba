// Brute-force cosine-weighted diffuse irradiance: every source pixel for every
// output pixel.
#include "diffuse.h"

#include <cmath>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "pool.h"
#include "rowchunks.h"
#include "scratch.h"
#include "sizes.h"

namespace orbisene {

namespace {

// Row weight |sin(thetaJ)|, the same for every output pixel. The angle is
// product then quotient, unlike the table's quotient then product: weights
// and directions may differ in the last bit of the angle.
inline double rowWeight(int32_t j, int32_t height) {
  // Row 0 has angle 0 and so weight 0; with a height of 4, row 2 lies at half of pi and has weight
  // 1.
  const float thetaJ = (static_cast<float>(j) * kPi) / static_cast<float>(height);
  return std::fabs(std::sin(static_cast<double>(thetaJ)));
}

// Filled through rowWeight itself, so code that reads the table and code that computes a weight on
// the spot use identical doubles.
void buildRowWeights(int32_t height, double* weights) {
  for (int32_t j = 0; j < height; ++j) weights[j] = rowWeight(j, height);
}

// Divides the sums by the collected weight over two pi and then by pi. The weight is rounded to
// float before it is widened again, and scale is applied in float after the narrowing; moving
// either rounding step would change last bits of the output.
inline Rgb finishPixel(double sr, double sg, double sb, float w, float scale) {
  const float norm = static_cast<float>(static_cast<double>(w) / kTwoPiWide);
  const double normWide = static_cast<double>(norm);
  return Rgb{static_cast<float>((sr / normWide) / kPiWide) * scale,
             static_cast<float>((sg / normWide) / kPiWide) * scale,
             static_cast<float>((sb / normWide) / kPiWide) * scale};
}

// One output pixel, one source pixel at a time in pixel order; reads the
// pixels as they are at that moment, as an in-place call needs. weightOf(j)
// gives row j's weight.
template <typename RowWeightOf>
Rgb irradianceScalar(const float* directions, const float* pixels, int32_t width, int32_t height, int64_t pixel,
                     float scale, RowWeightOf weightOf) {
  const float nx = directions[pixel * 3 + 0];
  const float ny = directions[pixel * 3 + 1];
  const float nz = directions[pixel * 3 + 2];
  double sr = 0.0;
  double sg = 0.0;
  double sb = 0.0;
  float w = 0.0f;
  for (int32_t j = 0; j < height; ++j) {
    const double wJ = weightOf(j);
    const int64_t rowStart = static_cast<int64_t>(j) * width;
    for (int32_t i = 0; i < width; ++i) {
      const float* d = directions + (rowStart + i) * 3;
      const float* p = pixels + (rowStart + i) * 3;
      const float c = (nx * d[0] + ny * d[1]) + nz * d[2];
      if (static_cast<double>(c) > 0.0) {
        const double cw = static_cast<double>(c);
        sr = sr + (static_cast<double>(p[0]) * cw) * wJ;
        sg = sg + (static_cast<double>(p[1]) * cw) * wJ;
        sb = sb + (static_cast<double>(p[2]) * cw) * wJ;
        w = static_cast<float>(static_cast<double>(w) + wJ);
      }
    }
  }
  return finishPixel(sr, sg, sb, w, scale);
}

}  // namespace

Rgb irradianceAt(const LatLongImage& image, const float* directions, int32_t x, int32_t y, float scale) {
  const int32_t h = image.height;
  return irradianceScalar(directions, image.pixels, image.width, h, static_cast<int64_t>(y) * image.width + x, scale,
                          [h](int32_t j) { return rowWeight(j, h); });
}

namespace {

// One source pixel as the lane kernels read it: its direction and its
// channels already widened to double.
struct SourcePixel {
  // The fourth entry of both arrays is filler that no kernel reads. One pixel takes 16 + 32 = 48
  // bytes, so a 256 x 128 map needs 1572864 bytes in this form.
  float d[4];
  double p[4];
};

// Several output pixels side by side, one per SIMD lane, each lane with its
// own sums in the order of irradianceScalar. A lane whose cosine is not
// positive adds +0: the sums start at +0 and can never become -0, so adding
// +0 leaves them as they are (a NaN stays the same NaN), and W + 0 rounds back
// to W. A source pixel that no lane sees skips the additions altogether.
constexpr int kMaxLanes = 8;

// Not initialised: a kernel writes only as many entries as it has lanes, so callers may read no
// further than that.
struct LaneSums {
  double r[kMaxLanes];
  double g[kMaxLanes];
  double b[kMaxLanes];
  float w[kMaxLanes];
};

#if defined(__x86_64__) || defined(__i386__)

__attribute__((target("avx2"))) void sumLanesAvx2(const float* n, const SourcePixel* src, const double* rowWeights,
                                                  int32_t width, int32_t height, LaneSums* out) {
  const __m256 nx = _mm256_loadu_ps(n);
  const __m256 ny = _mm256_loadu_ps(n + kMaxLanes);
  const __m256 nz = _mm256_loadu_ps(n + 2 * kMaxLanes);
  const __m256 zero = _mm256_setzero_ps();
  const __m256d zeroD = _mm256_setzero_pd();
  __m256d r0 = zeroD, r1 = zeroD, g0 = zeroD, g1 = zeroD, b0 = zeroD, b1 = zeroD;
  __m128 w0 = _mm_setzero_ps(), w1 = _mm_setzero_ps();
  const SourcePixel* s = src;
  for (int32_t j = 0; j < height; ++j) {
    const __m256d wj = _mm256_set1_pd(rowWeights[j]);
    for (int32_t i = 0; i < width; ++i, ++s) {
      const __m256 c = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(nx, _mm256_broadcast_ss(&s->d[0])),
                                                   _mm256_mul_ps(ny, _mm256_broadcast_ss(&s->d[1]))),
                                     _mm256_mul_ps(nz, _mm256_broadcast_ss(&s->d[2])));
      if (_mm256_movemask_ps(_mm256_cmp_ps(c, zero, _CMP_GT_OQ)) == 0) continue;
      const __m256d c0 = _mm256_cvtps_pd(_mm256_castps256_ps128(c));
      const __m256d c1 = _mm256_cvtps_pd(_mm256_extractf128_ps(c, 1));
      const __m256d m0 = _mm256_cmp_pd(c0, zeroD, _CMP_GT_OQ);
      const __m256d m1 = _mm256_cmp_pd(c1, zeroD, _CMP_GT_OQ);
      const __m256d pr = _mm256_broadcast_sd(&s->p[0]);
      const __m256d pg = _mm256_broadcast_sd(&s->p[1]);
      const __m256d pb = _mm256_broadcast_sd(&s->p[2]);
      r0 = _mm256_add_pd(r0, _mm256_and_pd(m0, _mm256_mul_pd(_mm256_mul_pd(pr, c0), wj)));
      r1 = _mm256_add_pd(r1, _mm256_and_pd(m1, _mm256_mul_pd(_mm256_mul_pd(pr, c1), wj)));
      g0 = _mm256_add_pd(g0, _mm256_and_pd(m0, _mm256_mul_pd(_mm256_mul_pd(pg, c0), wj)));
      g1 = _mm256_add_pd(g1, _mm256_and_pd(m1, _mm256_mul_pd(_mm256_mul_pd(pg, c1), wj)));
      b0 = _mm256_add_pd(b0, _mm256_and_pd(m0, _mm256_mul_pd(_mm256_mul_pd(pb, c0), wj)));
      b1 = _mm256_add_pd(b1, _mm256_and_pd(m1, _mm256_mul_pd(_mm256_mul_pd(pb, c1), wj)));
      w0 = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(w0), _mm256_and_pd(m0, wj)));
      w1 = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(w1), _mm256_and_pd(m1, wj)));
    }
  }
  _mm256_storeu_pd(out->r, r0);
  _mm256_storeu_pd(out->r + 4, r1);
  _mm256_storeu_pd(out->g, g0);
  _mm256_storeu_pd(out->g + 4, g1);
  _mm256_storeu_pd(out->b, b0);
  _mm256_storeu_pd(out->b + 4, b1);
  _mm_storeu_ps(out->w, w0);
  _mm_storeu_ps(out->w + 4, w1);
}

// Baseline: four lanes with SSE2, which every x86-64 has.
void sumLanesSse2(const float* n, const SourcePixel* src, const double* rowWeights, int32_t width, int32_t height,
                  LaneSums* out) {
  const __m128 nx = _mm_loadu_ps(n);
  const __m128 ny = _mm_loadu_ps(n + kMaxLanes);
  const __m128 nz = _mm_loadu_ps(n + 2 * kMaxLanes);
  const __m128 zero = _mm_setzero_ps();
  const __m128d zeroD = _mm_setzero_pd();
  __m128d r0 = zeroD, r1 = zeroD, g0 = zeroD, g1 = zeroD, b0 = zeroD, b1 = zeroD;
  __m128 w = _mm_setzero_ps();
  const SourcePixel* s = src;
  for (int32_t j = 0; j < height; ++j) {
    const __m128d wj = _mm_set1_pd(rowWeights[j]);
    for (int32_t i = 0; i < width; ++i, ++s) {
      const __m128 c =
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, _mm_set1_ps(s->d[0])), _mm_mul_ps(ny, _mm_set1_ps(s->d[1]))),
                     _mm_mul_ps(nz, _mm_set1_ps(s->d[2])));
      if (_mm_movemask_ps(_mm_cmpgt_ps(c, zero)) == 0) continue;
      const __m128d c0 = _mm_cvtps_pd(c);
      const __m128d c1 = _mm_cvtps_pd(_mm_movehl_ps(c, c));
      const __m128d m0 = _mm_cmpgt_pd(c0, zeroD);
      const __m128d m1 = _mm_cmpgt_pd(c1, zeroD);
      const __m128d pr = _mm_set1_pd(s->p[0]);
      const __m128d pg = _mm_set1_pd(s->p[1]);
      const __m128d pb = _mm_set1_pd(s->p[2]);
      r0 = _mm_add_pd(r0, _mm_and_pd(m0, _mm_mul_pd(_mm_mul_pd(pr, c0), wj)));
      r1 = _mm_add_pd(r1, _mm_and_pd(m1, _mm_mul_pd(_mm_mul_pd(pr, c1), wj)));
      g0 = _mm_add_pd(g0, _mm_and_pd(m0, _mm_mul_pd(_mm_mul_pd(pg, c0), wj)));
      g1 = _mm_add_pd(g1, _mm_and_pd(m1, _mm_mul_pd(_mm_mul_pd(pg, c1), wj)));
      b0 = _mm_add_pd(b0, _mm_and_pd(m0, _mm_mul_pd(_mm_mul_pd(pb, c0), wj)));
      b1 = _mm_add_pd(b1, _mm_and_pd(m1, _mm_mul_pd(_mm_mul_pd(pb, c1), wj)));
      const __m128 wLow = _mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(w), _mm_and_pd(m0, wj)));
      const __m128 wHigh = _mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(w, w)), _mm_and_pd(m1, wj)));
      w = _mm_movelh_ps(wLow, wHigh);
    }
  }
  _mm_storeu_pd(out->r, r0);
  _mm_storeu_pd(out->r + 2, r1);
  _mm_storeu_pd(out->g, g0);
  _mm_storeu_pd(out->g + 2, g1);
  _mm_storeu_pd(out->b, b0);
  _mm_storeu_pd(out->b + 2, b1);
  _mm_storeu_ps(out->w, w);
}

#endif

// The portable form of the same lanes, one after the other.
void sumLanesPlain(const float* n, const SourcePixel* src, const double* rowWeights, int32_t width, int32_t height,
                   int lanes, LaneSums* out) {
  for (int l = 0; l < lanes; ++l) {
    const float nx = n[l];
    const float ny = n[kMaxLanes + l];
    const float nz = n[2 * kMaxLanes + l];
    double sr = 0.0;
    double sg = 0.0;
    double sb = 0.0;
    float w = 0.0f;
    const SourcePixel* s = src;
    for (int32_t j = 0; j < height; ++j) {
      const double wJ = rowWeights[j];
      for (int32_t i = 0; i < width; ++i, ++s) {
        const float c = (nx * s->d[0] + ny * s->d[1]) + nz * s->d[2];
        if (static_cast<double>(c) > 0.0) {
          const double cw = static_cast<double>(c);
          sr = sr + (s->p[0] * cw) * wJ;
          sg = sg + (s->p[1] * cw) * wJ;
          sb = sb + (s->p[2] * cw) * wJ;
          w = static_cast<float>(static_cast<double>(w) + wJ);
        }
      }
    }
    out->r[l] = sr;
    out->g[l] = sg;
    out->b[l] = sb;
    out->w[l] = w;
  }
}

// The numeric values 0, 1 and 2 are what setDiffuseLaneKernelForTesting accepts, so the order must
// stay.
enum class LaneKernel { kPlain, kSse2, kAvx2 };

LaneKernel pickLaneKernel(Lanes lanes) {
#if defined(__x86_64__) || defined(__i386__)
  if (lanes == Lanes::kOne) return LaneKernel::kPlain;
  const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && lanes != Lanes::kNarrow ? LaneKernel::kAvx2 : LaneKernel::kSse2;
#else
  (void)lanes;
  return LaneKernel::kPlain;
#endif
}

// Must agree with the number of entries sumLanes fills for the same kernel, since convolveDiffuse
// steps through a row by this count.
int lanesOf(LaneKernel k) { return k == LaneKernel::kAvx2 ? 8 : (k == LaneKernel::kSse2 ? 4 : 1); }

void sumLanes(LaneKernel k, const float* n, const SourcePixel* src, const double* rowWeights, int32_t width,
              int32_t height, LaneSums* out) {
  switch (k) {
#if defined(__x86_64__) || defined(__i386__)
    case LaneKernel::kAvx2:
      sumLanesAvx2(n, src, rowWeights, width, height, out);
      return;
    case LaneKernel::kSse2:
      sumLanesSse2(n, src, rowWeights, width, height, out);
      return;
#endif
    default:
      // One lane, matching lanesOf for kPlain.
      sumLanesPlain(n, src, rowWeights, width, height, 1, out);
      return;
  }
}

// Strictly greater, so a NaN never becomes a maximum; folding rows' maxima in
// any grouping then gives the same value as one pass.
inline void foldMax(const Rgb& v, float* m) {
  if (v.r > m[0]) m[0] = v.r;
  if (v.g > m[1]) m[1] = v.g;
  if (v.b > m[2]) m[2] = v.b;
}

}  // namespace

void convolveDiffuse(const float* input, int32_t width, int32_t height, float* output, int32_t outputBytes, float scale,
                     int32_t inputBytes, Progress& progress, Lanes laneChoice) {
  int32_t needed = 0;
  if (!checkFilterSizes(width, height, outputBytes, inputBytes, &needed, progress)) return;
  const LatLongImage image(const_cast<float*>(input), width, height);
  float maxima[3] = {0.0f, 0.0f, 0.0f};
  auto announce = [&](int32_t y) { progress.row(y, height); };
  if (width <= 0 || height <= 0) {
    // No pixel: progress only, and no direction table.
    runRows(height, false, announce, [](int32_t) {});
  } else {
    Scratch<float> directionTable;
    if (!buildDirectionTable(width, height, directionTable)) {
      // As the first pixel would have found it, after its row's line.
      announce(0);
      failf(progress, "direction table of %d x %d pixels could not be allocated\n", width, height);
      return;
    }
    const int64_t pixelCount = static_cast<int64_t>(width) * height;
    const float* directions = directionTable.data();
    // Without room for the row weights, the chunk maxima or the widened
    // pixels, the one-pixel loop below gives the same bits.
    Scratch<double> rowWeightTable(static_cast<size_t>(height));
    double* rowWeights = rowWeightTable.ok() ? rowWeightTable.data() : nullptr;
    // An output that shares memory with the input is read again by later
    // pixels: one pixel after the other, on the calling thread, reading the
    // pixels as they are then.
    const bool inPlace = overlaps(input, needed, output, needed);
    const LaneKernel kernel = pickLaneKernel(laneChoice);
    const int lanes = lanesOf(kernel);
    // Below about a million inner steps the threads would not pay.
    const bool parallel = !inPlace && pixelCount * pixelCount >= (int64_t{1} << 20);
    const RowChunks chunks = rowChunks(height, (width + lanes - 1) / lanes, parallel);
    const int64_t chunkCount = static_cast<int64_t>(height) * chunks.perRow;
    // Each chunk's own maxima, folded in chunk order afterwards.
    Scratch<float> chunkMaximaTable(3 * static_cast<size_t>(chunkCount));
    float* chunkMaxima = chunkMaximaTable.ok() ? chunkMaximaTable.data() : nullptr;
    Scratch<SourcePixel> sourceTable(!inPlace && rowWeights != nullptr ? static_cast<size_t>(pixelCount) : 0);
    SourcePixel* sources = sourceTable.ok() ? sourceTable.data() : nullptr;
    if (rowWeights == nullptr || chunkMaxima == nullptr || sources == nullptr) {
      if (rowWeights != nullptr) buildRowWeights(height, rowWeights);
      auto compute = [&](int32_t y) {
        if (progress.stopRequested()) return;
        float* row = output + static_cast<int64_t>(y) * width * 3;
        for (int32_t x = 0; x < width; ++x) {
          Rgb result;
          if (rowWeights != nullptr) {
            result = irradianceScalar(directions, input, width, height, static_cast<int64_t>(y) * width + x, scale,
                                      [rowWeights](int32_t j) { return rowWeights[j]; });
          } else {
            result = irradianceAt(image, directions, x, y, scale);
          }
          foldMax(result, maxima);
          row[x * 3 + 0] = result.r;
          row[x * 3 + 1] = result.g;
          row[x * 3 + 2] = result.b;
        }
      };
      runRows(height, false, announce, compute);
    } else {
      buildRowWeights(height, rowWeights);
      for (int64_t k = 0; k < pixelCount; ++k) {
        SourcePixel& s = sources[k];
        s.d[0] = directions[k * 3 + 0];
        s.d[1] = directions[k * 3 + 1];
        s.d[2] = directions[k * 3 + 2];
        s.d[3] = 0.0f;
        s.p[0] = static_cast<double>(input[k * 3 + 0]);
        s.p[1] = static_cast<double>(input[k * 3 + 1]);
        s.p[2] = static_cast<double>(input[k * 3 + 2]);
        s.p[3] = 0.0;
      }
      auto announceChunk = [&](int32_t k) {
        if (chunks.startsRow(k)) announce(chunks.row(k));
      };
      auto compute = [&](int32_t k) {
        const int32_t y = chunks.row(k);
        float* row = output + static_cast<int64_t>(y) * width * 3;
        float* m = chunkMaxima + static_cast<int64_t>(k) * 3;
        m[0] = m[1] = m[2] = 0.0f;
        if (progress.stopRequested()) return;
        const int32_t xEnd = chunks.end(k) * lanes < width ? chunks.end(k) * lanes : width;
        for (int32_t x = chunks.first(k) * lanes; x < xEnd; x += lanes) {
          const int active = (width - x < lanes) ? (width - x) : lanes;
          // Unused lanes look along (0, 0, 0): no positive cosine, nothing read back.
          alignas(32) float n[3 * kMaxLanes] = {};
          for (int l = 0; l < active; ++l) {
            const float* d = directions + (static_cast<int64_t>(y) * width + x + l) * 3;
            n[l] = d[0];
            n[kMaxLanes + l] = d[1];
            n[2 * kMaxLanes + l] = d[2];
          }
          LaneSums sums;
          sumLanes(kernel, n, sources, rowWeights, width, height, &sums);
          for (int l = 0; l < active; ++l) {
            const Rgb result = finishPixel(sums.r[l], sums.g[l], sums.b[l], sums.w[l], scale);
            foldMax(result, m);
            float* px = row + static_cast<int64_t>(x + l) * 3;
            px[0] = result.r;
            px[1] = result.g;
            px[2] = result.b;
          }
        }
      };
      runRows(static_cast<int32_t>(chunkCount), parallel, announceChunk, compute);
      for (int64_t k = 0; k < chunkCount; ++k) {
        const float* m = chunkMaxima + k * 3;
        foldMax(Rgb{m[0], m[1], m[2]}, maxima);
      }
    }
  }
  const float maxR = maxima[0];
  const float maxG = maxima[1];
  const float maxB = maxima[2];
  linef(progress, "complete! max={%f,%f,%f}\n", static_cast<double>(maxR), static_cast<double>(maxG),
        static_cast<double>(maxB));
}

}  // namespace orbisene
