// GGX prefilter: the module's kernel on one thread and with the pool, against
// the straightforward evaluation, in the same run.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../csrc/raw/print.h"
#include "bench_util.h"
#include "pool.h"
#include "prefilter.h"
#include "reference/filters.h"

namespace {

void workload(int width, int height, float roughness) {
  const std::vector<float> in = bench::hdrMap(width, height);
  std::vector<float> out(in.size());
  const int32_t bytes = static_cast<int32_t>(in.size() * 4);
  // Printed as the raw function prints, like the straightforward one.
  orbisene::PrintedProgress printed;
  auto fast = [&] {
    orbisene::prefilterSpecular(in.data(), width, height, roughness, out.data(), bytes, bytes, printed);
  };
  auto ref = [&] { orbisene_ref::prefilterSpecular(in.data(), width, height, roughness, out.data(), bytes, bytes); };
  // One untimed single-thread run sizes the number of timed runs.
  orbisene::setThreadLimit(1);
  const double estimate = bench::medianMs(1, fast);
  const int runs = bench::runsFor(2.0 * estimate);
  bench::Result r;
  r.function = "prefilter";
  r.workload =
      std::to_string(width) + "x" + std::to_string(height) + " roughness " + std::to_string(roughness).substr(0, 4);
  r.items = static_cast<double>(width) * height * 1024.0;
  r.unit = "samples";
  bench::timeAndPrint(r, runs, ref, fast);
}

}  // namespace

int main() {
  workload(256, 128, 0.5f);
  workload(512, 256, 0.5f);
  return 0;
}
