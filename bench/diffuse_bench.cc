// Diffuse convolution: the module's kernel on one thread and with the pool,
// against the straightforward evaluation, in the same run.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "../csrc/raw/print.h"
#include "diffuse.h"
#include "pool.h"
#include "reference/filters.h"

namespace {

void workload(int width, int height) {
  const std::vector<float> in = bench::hdrMap(width, height);
  std::vector<float> out(in.size());
  const int32_t bytes = static_cast<int32_t>(in.size() * 4);
  orbisene::PrintedProgress printed;
  auto fast = [&] { orbisene::convolveDiffuse(in.data(), width, height, out.data(), bytes, 1.0f, bytes, printed); };
  auto ref = [&] { orbisene_ref::convolveDiffuse(in.data(), width, height, out.data(), bytes, 1.0f, bytes); };
  const double estimate = bench::medianMs(1, ref);
  const int runs = bench::runsFor(estimate);
  bench::Result r;
  r.function = "prefilterDiff";
  r.workload = std::to_string(width) + "x" + std::to_string(height);
  const double pixels = static_cast<double>(width) * height;
  r.items = pixels * pixels;
  r.unit = "pixel pairs";
  bench::timeAndPrint(r, runs, ref, fast);
}

}  // namespace

int main() {
  workload(64, 32);
  workload(128, 64);
  // The smallest size at which the pool's speed-up is the measure.
  workload(256, 128);
  return 0;
}
