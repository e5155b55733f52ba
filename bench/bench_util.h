// Shared helpers of the native benchmarks. Each bench/*_bench.cc is its own
// program that times the module's kernels against the straightforward
// evaluation in the same run and prints one JSON line per workload; scripts/bench.js
// gathers the lines into a table. A benchmark measures; it never fails on a time.
#ifndef ORBISENE_BENCH_UTIL_H
#define ORBISENE_BENCH_UTIL_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pool.h"

namespace bench {

// Median wall time of `runs` calls, in milliseconds.
inline double medianMs(int runs, const std::function<void()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    const auto stop = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// An HDR-like map: mostly dim sky with a few very bright spots.
inline std::vector<float> hdrMap(int width, int height, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dim(0.0f, 2.0f);
  std::uniform_real_distribution<float> any(0.0f, 1.0f);
  std::vector<float> px(static_cast<size_t>(width) * height * 3);
  for (float& v : px) v = any(rng) < 0.002f ? 500.0f * any(rng) : dim(rng);
  return px;
}

struct Result {
  std::string function;
  std::string workload;
  double items;        // work items of one call (samples, pixels, bytes)
  std::string unit;    // what an item is
  double fastMs;       // the module's kernel, median
  double referenceMs;  // straightforward evaluation (or a memory copy), median
  std::string reference = "straightforward";
  double poolMs = -1;  // with the thread pool, when measured
};

inline void print(const Result& r);

// Times `runs` calls of each, the straightforward one, the fast one on one
// thread, then on the pool, into r, and prints r.
inline void timeAndPrint(Result& r, int runs, const std::function<void()>& reference,
                         const std::function<void()>& fast) {
  r.referenceMs = medianMs(runs, reference);
  orbisene::setThreadLimit(1);
  r.fastMs = medianMs(runs, fast);
  orbisene::setThreadLimit(0);
  r.poolMs = medianMs(runs, fast);
  print(r);
}

inline void print(const Result& r) {
  std::printf(
      "{\"function\":\"%s\",\"workload\":\"%s\",\"items\":%.0f,\"unit\":\"%s\",\"fast_ms\":%.3f,"
      "\"reference_ms\":%.3f,\"reference\":\"%s\",\"pool_ms\":%.3f}\n",
      r.function.c_str(), r.workload.c_str(), r.items, r.unit.c_str(), r.fastMs, r.referenceMs, r.reference.c_str(),
      r.poolMs);
  std::fflush(stdout);
}

// Runs per workload: a few, fewer when one run is long.
inline int runsFor(double estimateMs) { return estimateMs > 2000 ? 3 : (estimateMs > 200 ? 5 : 9); }

}  // namespace bench

#endif  // ORBISENE_BENCH_UTIL_H
