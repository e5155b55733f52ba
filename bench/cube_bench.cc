// getCubmap: all six 512-pixel faces of a 2048 x 1024 map.
#include <vector>

#include "bench_util.h"
#include "pool.h"
#include "reference/sphere.h"
#include "cubemap.h"
#include "latlong.h"

// Times the rendering of six cube faces from one synthetic map, by the module's kernel and by the
// reference, and prints a single result line. Both closures write every face into the same buffer,
// so each face overwrites the last and only the time is kept.
int main() {
  const int w = 2048, h = 1024, size = 512;
  std::vector<float> map = bench::hdrMap(w, h);
  std::vector<float> face(static_cast<size_t>(size) * size * 3);
  const int32_t bytes = size * size * 12;
  auto fast = [&] {
    const orbisene::LatLongImage image(map.data(), w, h);
    orbisene::QuietProgress quiet;
    for (int f = 0; f < 6; ++f) orbisene::renderCubeFace(image, f, size, face.data(), bytes, quiet);
  };
  auto reference = [&] {
    orbisene_ref::LatLongImage image(map.data(), w, h);
    for (int f = 0; f < 6; ++f) image.renderCubeFace(f, size, face.data(), bytes);
  };
  bench::Result r;
  r.function = "getCubmap";
  r.workload = "6 faces of 512 from 2048x1024";
  r.items = 6.0 * size * size;
  r.unit = "samples";
  // Interleaved runs, so that a change of load on the machine touches all
  // three alike.
  std::vector<double> ref, one, pool;
  // One untimed call keeps cold-start costs out of the first timed round.
  fast();
  for (int k = 0; k < 9; ++k) {
    orbisene::setThreadLimit(1);
    ref.push_back(bench::medianMs(1, reference));
    one.push_back(bench::medianMs(1, fast));
    orbisene::setThreadLimit(0);
    // Each entry is already a median of three calls, so nine rounds make 27 pooled calls against
    // nine single-threaded ones.
    pool.push_back(bench::medianMs(3, fast));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  r.referenceMs = median(ref);
  r.fastMs = median(one);
  r.poolMs = median(pool);
  bench::print(r);
  return 0;
}
