// Helpers shared by the native tests: float bits and bit-for-bit comparisons,
// the maps the tests feed to the kernels, and the capped address space of the
// low-memory death tests. The raw binding's printer (PrintedProgress) comes
// with them: the kernels' reports are compared as the raw functions print them.
#ifndef ORBISENE_TEST_UTIL_H_
#define ORBISENE_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../../csrc/raw/print.h"
#include "pool.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORBISENE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORBISENE_TEST_ASAN 1
#endif
#endif

namespace orbisene_test {

// Address space this process has mapped, in bytes.
inline long mappedBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  statm >> pages;
  return pages * sysconf(_SC_PAGESIZE);
}

// Caps the address space at what is mapped now plus `extra` bytes, so that
// larger allocations fail as they would on a machine out of memory. For the
// children of death tests only: the cap cannot be lifted again. Not under
// AddressSanitizer, whose shadow memory does not fit under such a cap.
inline bool capAddressSpace(long extra) {
  const rlim_t limit = static_cast<rlim_t>(mappedBytes() + extra);
  const struct rlimit lim = {limit, limit};
  return setrlimit(RLIMIT_AS, &lim) == 0;
}

// Death tests of a process with the pool's threads running.
inline void useThreadsafeDeathTests() {
#ifdef GTEST_FLAG_SET
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#else
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
#endif
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

inline uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Same bits, or NaN on both sides.
inline bool sameFloat(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return bitsOf(a) == bitsOf(b);
}

// The n floats agree bit for bit (NaN payloads aside); else names the first
// that does not.
inline ::testing::AssertionResult sameFloats(const float* a, const float* b, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    if (!sameFloat(a[k], b[k])) {
      return ::testing::AssertionFailure() << "float " << k << " (pixel " << k / 3 << "): " << a[k] << " vs " << b[k];
    }
  }
  return ::testing::AssertionSuccess();
}

// Index of the first float whose bits differ (NaN payloads aside), or -1; 0
// when the lengths differ.
inline int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t k = 0; k < a.size(); ++k) {
    if (!sameFloat(a[k], b[k])) return static_cast<int64_t>(k);
  }
  return -1;
}

// Every float drawn uniformly from [lo, hi).
inline std::vector<float> uniformMap(int width, int height, uint32_t seed, float lo, float hi) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> px(static_cast<size_t>(width) * height * 3);
  for (float& v : px) v = dist(gen);
  return px;
}

// A dim sky in [0, 2) with one float in a hundred a bright spot up to 800,
// drawn from rng, which the caller may go on using.
inline std::vector<float> brightSpotsMap(int width, int height, std::mt19937& rng) {
  std::uniform_real_distribution<float> dim(0.0f, 2.0f), any(0.0f, 1.0f);
  std::vector<float> px(static_cast<size_t>(width) * height * 3);
  for (float& v : px) v = any(rng) < 0.01f ? 800.0f * any(rng) : dim(rng);
  return px;
}

// A dim sky in [0, 2), one float in a hundred a very bright spot up to 5e4,
// and up to negativeShare of them slightly negative, down to -negativeDepth.
inline std::vector<float> hdrSkyMap(int width, int height, uint32_t seed, float negativeShare, float negativeDepth) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> px(static_cast<size_t>(width) * height * 3);
  for (float& v : px) {
    const float pick = unit(rng);
    v = pick < 0.01f ? 5e4f * unit(rng) : (pick < negativeShare ? -negativeDepth * unit(rng) : 2.0f * unit(rng));
  }
  return px;
}

// Writes each of the values over a float picked at random from seed.
inline void scatter(std::vector<float>& px, std::initializer_list<float> values, uint32_t seed) {
  std::mt19937 rng(seed);
  for (float s : values) px[rng() % px.size()] = s;
}

// Suites run once per thread limit (1, or 0 for the whole pool).
class ThreadLimitTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { orbisene::setThreadLimit(GetParam()); }
  void TearDown() override { orbisene::setThreadLimit(0); }
};

inline const char* threadsName(int limit) { return limit == 1 ? "One" : "Pool"; }

inline std::string threadsParamName(const ::testing::TestParamInfo<int>& p) { return threadsName(p.param); }

}  // namespace orbisene_test

#endif  // ORBISENE_TEST_UTIL_H_
