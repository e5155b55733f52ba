// The bake's filtering core: the specular levels and the irradiance cube of a
// 1024 x 512 map, one thread and the pool, in texel-lobe pairs (pyramid texels
// summed per output texel). The baseline is the brute-force evaluation that
// the accuracy is measured against, on a 512 x 256 map.
#include <cmath>
#include <cstdio>
#include <vector>

#include "../csrc/filter/cube.h"
#include "../csrc/filter/evaluate.h"
#include "../csrc/filter/pyramid.h"
#include "bench_util.h"
#include "exact/exact.h"
#include "pool.h"
#include "progress.h"

namespace {

// Times the cube filter over a table of workloads and prints one result line for each. Every entry
// gets its own synthetic map, and the pyramid built from it stays outside the timed calls. An
// untimed call yields the pair count, then the filter is timed on one thread and on the pool. The
// brute-force evaluation runs only for entries that ask for it.
struct Workload {
  const char* name;
  int32_t width;
  int32_t size;
  float roughness;
  orbisene::filter::Weighting weighting;
  bool baseline;
};

}  // namespace

int main() {
  using orbisene::filter::Weighting;
  const Workload workloads[] = {
      {"specular face 32 roughness 0.25 from 512x256", 512, 32, 0.25f, Weighting::kSpecular, true},
      {"specular face 128 roughness 0.2 from 1024x512", 1024, 128, 0.2f, Weighting::kSpecular, false},
      {"specular face 64 roughness 0.4 from 1024x512", 1024, 64, 0.4f, Weighting::kSpecular, false},
      {"specular face 16 roughness 0.8 from 1024x512", 1024, 16, 0.8f, Weighting::kSpecular, false},
      {"irradiance face 32 from 1024x512", 1024, 32, 0.0f, Weighting::kIrradiance, false},
  };
  for (const Workload& wl : workloads) {
    const int32_t w = wl.width, h = wl.width / 2;
    std::vector<float> map = bench::hdrMap(w, h);
    orbisene::filter::Pyramid pyramid;
    pyramid.build(map.data(), w, h);
    // Texels over all six faces: an edge of 32 gives 6 * 32 * 32 = 6144, so out holds 18432
    // floats.
    const int32_t count = 6 * wl.size * wl.size;
    std::vector<float> out(static_cast<size_t>(count) * 3);
    orbisene::QuietProgress quiet;
    int64_t pairs = 0;
    auto fast = [&] {
      orbisene::filter::filterCube(pyramid, wl.weighting, wl.roughness, wl.size, out.data(), quiet, &pairs);
    };
    fast();
    bench::Result r;
    r.function = "filter";
    r.workload = wl.name;
    // Copied after the single call above, so the timed runs below cannot change the reported
    // count.
    r.items = static_cast<double>(pairs);
    r.unit = "pairs";
    orbisene_exact::Map exactMap;
    exactMap.width = w;
    exactMap.height = h;
    exactMap.rgb = map;
    const std::vector<double> exactDirs = orbisene_exact::cubeDirections(wl.size);
    auto baseline = [&] {
      if (wl.weighting == Weighting::kSpecular) {
        orbisene_exact::specular(exactMap, wl.roughness, exactDirs);
      } else {
        orbisene_exact::irradiance(exactMap, exactDirs);
      }
    };
    if (wl.baseline) {
      r.reference = "brute force";
      orbisene::setThreadLimit(1);
      r.referenceMs = bench::medianMs(1, baseline);
    } else {
      r.reference = "-";
      // Printed as -1.000, meaning that no reference was timed.
      r.referenceMs = -1;
    }
    // Needed on both paths: without a baseline the limit is still what the previous workload left.
    orbisene::setThreadLimit(1);
    r.fastMs = bench::medianMs(3, fast);
    orbisene::setThreadLimit(0);
    r.poolMs = bench::medianMs(5, fast);
    bench::print(r);
  }
  return 0;
}
