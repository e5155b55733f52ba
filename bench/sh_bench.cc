// calcSH9 on a 2048 x 1024 map: projection, matrices, clear and rendering, as
// the handler runs them, against the straightforward evaluation.
#include <chrono>
#include <cstring>
#include <vector>

#include "bench_util.h"
#include "filters.h"
#include "pool.h"
#include "reference/filters.h"
#include "reference/sphere.h"
#include "sphere.h"

namespace {

// Median of runs, each on a fresh copy of the map (the copy is not timed):
// the call overwrites its input.
template <typename F>
double medianOnCopy(int runs, const std::vector<float>& source, std::vector<float>& work, F call) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    std::memcpy(work.data(), source.data(), source.size() * sizeof(float));
    const auto start = std::chrono::steady_clock::now();
    call();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

template <typename Image, typename Coefficients, typename Matrices, typename Build>
void calcSH9(std::vector<float>& map, int w, int h, float* sh, float* mat, Build build) {
  Image image(map.data(), w, h);
  if (!image.projectSH9(sh, 108)) return;
  Coefficients c;
  std::memcpy(static_cast<void*>(&c), sh, sizeof c);
  if (!build(c, mat, 192)) return;
  std::memset(map.data(), 0, map.size() * sizeof(float));
  Matrices m;
  std::memcpy(static_cast<void*>(&m), mat, sizeof m);
  image.renderFromIrradianceMatrices(m);
}

}  // namespace

int main() {
  const int w = 2048, h = 1024;
  const std::vector<float> source = bench::hdrMap(w, h);
  std::vector<float> work(source.size());
  float sh[27], mat[48];
  auto fast = [&] {
    calcSH9<orbisene::LatLongImage, orbisene::SH9Coefficients, orbisene::IrradianceMatrices>(
        work, w, h, sh, mat, orbisene::buildIrradianceMatrices);
  };
  auto reference = [&] {
    calcSH9<orbisene_ref::LatLongImage, orbisene_ref::SH9Coefficients, orbisene_ref::IrradianceMatrices>(
        work, w, h, sh, mat, orbisene_ref::buildIrradianceMatrices);
  };
  bench::Result r;
  r.function = "calcSH9";
  r.workload = "2048x1024";
  r.items = static_cast<double>(w) * h;
  r.unit = "pixels";
  r.referenceMs = medianOnCopy(3, source, work, reference);
  orbisene::setThreadLimit(1);
  r.fastMs = medianOnCopy(15, source, work, fast);
  orbisene::setThreadLimit(0);
  medianOnCopy(3, source, work, fast);  // wakes the pool
  r.poolMs = medianOnCopy(15, source, work, fast);
  bench::print(r);
  return 0;
}
