// test1 on 2048 x 1024 against the straightforward fill, and nextlevel on
// 4096 x 2048 against a memcpy of the map it reads.
#include <cstring>
#include <vector>

#include "bench_util.h"
#include "latlong.h"
#include "nextlevel.h"
#include "pool.h"
#include "reference/filters.h"
#include "reference/sphere.h"
#include "testlight.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  {
    const int w = 2048, h = 1024;
    std::vector<float> map(static_cast<size_t>(w) * h * 3, 0.0f);
    auto fast = [&] {
      orbisene::LatLongImage image(map.data(), w, h);
      orbisene::fillFromSource(image, orbisene::TestLightSource());
    };
    auto reference = [&] {
      orbisene_ref::LatLongImage image(map.data(), w, h);
      image.fillFromSource(orbisene_ref::TestLightSource());
    };
    bench::Result r;
    r.function = "test1";
    r.workload = "2048x1024";
    r.items = static_cast<double>(w) * h;
    r.unit = "pixels";
    // Interleaved runs, so that a change of load on the machine touches all
    // three alike.
    std::vector<double> ref, one, pool;
    fast();
    for (int k = 0; k < 9; ++k) {
      orbisene::setThreadLimit(1);
      ref.push_back(bench::medianMs(1, reference));
      one.push_back(bench::medianMs(3, fast));
      orbisene::setThreadLimit(0);
      pool.push_back(bench::medianMs(5, fast));
    }
    r.referenceMs = median(ref);
    r.fastMs = median(one);
    r.poolMs = median(pool);
    bench::print(r);
  }
  {
    const int w = 4096, h = 2048;
    const std::vector<float> in = bench::hdrMap(w, h);
    std::vector<float> out(in.size() / 4), copy(in.size());
    const int32_t inBytes = static_cast<int32_t>(in.size() * 4);
    const int32_t outBytes = static_cast<int32_t>(out.size() * 4);
    orbisene::QuietProgress quiet;
    auto fast = [&] { orbisene::downsampleHalf(in.data(), w, h, out.data(), outBytes, inBytes, quiet); };
    auto memcpyMap = [&] { std::memcpy(copy.data(), in.data(), in.size() * sizeof(float)); };
    fast();
    memcpyMap();
    bench::Result r;
    r.function = "nextlevel";
    r.workload = "4096x2048";
    r.items = static_cast<double>(inBytes);
    r.unit = "bytes";
    r.reference = "memcpy";
    // Interleaved, so that both see the same state of the machine.
    std::vector<double> a, b;
    for (int k = 0; k < 5; ++k) {
      a.push_back(bench::medianMs(3, fast));
      b.push_back(bench::medianMs(3, memcpyMap));
    }
    r.fastMs = median(a);
    r.referenceMs = median(b);
    bench::print(r);
    // The straightforward loop beside it, for the record.
    std::vector<float> refOut(out.size());
    bench::Result s = r;
    s.workload = "4096x2048 vs straightforward";
    s.reference = "straightforward";
    s.referenceMs =
        bench::medianMs(9, [&] { orbisene_ref::downsampleHalf(in.data(), w, h, refOut.data(), outBytes, inBytes); });
    bench::print(s);
  }
  return 0;
}
