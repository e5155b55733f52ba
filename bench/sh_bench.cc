// calcSH9 on a 2048 x 1024 map: projection, matrices and rendering, as the
// handler runs them, against the straightforward evaluation (which clears the
// map first). Every run starts from a fresh copy of the map (not timed): the
// call overwrites it.
#include <chrono>
#include <cstring>
#include <vector>

#include "bench_util.h"
#include "irradiance.h"
#include "latlong.h"
#include "pool.h"
#include "reference/filters.h"
#include "reference/sphere.h"
#include "sh.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void calcReference(std::vector<float>& map, int w, int h, float* sh, float* mat) {
  orbisene_ref::LatLongImage image(map.data(), w, h);
  if (!image.projectSH9(sh, 108)) return;
  orbisene_ref::SH9Coefficients c;
  std::memcpy(static_cast<void*>(&c), sh, sizeof c);
  if (!orbisene_ref::buildIrradianceMatrices(c, mat, 192)) return;
  std::memset(map.data(), 0, map.size() * sizeof(float));
  orbisene_ref::IrradianceMatrices m;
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
    orbisene::LatLongImage image(work.data(), w, h);
    orbisene::QuietProgress quiet;
    orbisene::projectAndRenderSH9(image, sh, 108, mat, 192, quiet);
  };
  auto reference = [&] { calcReference(work, w, h, sh, mat); };
  // Interleaved runs, so that a change of load on the machine touches all
  // three alike.
  std::vector<double> ref, one, pool;
  auto timed = [&](int threads, const auto& call, std::vector<double>& into) {
    orbisene::setThreadLimit(threads);
    std::memcpy(work.data(), source.data(), source.size() * sizeof(float));
    const auto start = std::chrono::steady_clock::now();
    call();
    into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  };
  std::vector<double> warm;
  timed(0, fast, warm);
  for (int k = 0; k < 15; ++k) {
    if (k % 3 == 0) timed(1, reference, ref);
    timed(1, fast, one);
    timed(0, fast, pool);
  }
  orbisene::setThreadLimit(0);
  bench::Result r;
  r.function = "calcSH9";
  r.workload = "2048x1024";
  r.items = static_cast<double>(w) * h;
  r.unit = "pixels";
  r.referenceMs = median(ref);
  r.fastMs = median(one);
  r.poolMs = median(pool);
  bench::print(r);
  return 0;
}
