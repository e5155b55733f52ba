// Kernels whose tables cannot be allocated take their plain path and give the
// same bits; a failed allocation never reaches the host as an abort. Each case
// runs in a death test's child whose address space is capped just above what
// it has mapped.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "irradiance.h"
#include "latlong.h"
#include "pool.h"
#include "reference/filters.h"
#include "reference/sphere.h"
#include "sh.h"
#include "testlight.h"
#include "test_util.h"

namespace orbisene {
namespace {

using namespace orbisene_test;

// Wide and two rows: the per-column tables are many times the headroom left.
constexpr int32_t kWidth = 1 << 18;
constexpr int32_t kHeight = 2;

struct Case {
  const char* name;
  long headroom;      // bytes the child may still map
  size_t tableBytes;  // an allocation that must fail under the cap
  // Before the cap: the straightforward result into `expected`, and the
  // kernel's input into `actual`, sized for its result (nothing may be
  // allocated under the cap but by the kernel).
  std::function<void(std::vector<float>& expected, std::vector<float>& actual)> before;
  std::function<void(std::vector<float>& actual)> kernel;
};

constexpr size_t kMapFloats = static_cast<size_t>(kWidth) * kHeight * 3;

std::vector<float> skyMap() { return uniformMap(kWidth, kHeight, 7, 0.0f, 4.0f); }

IrradianceMatrices someMatrices() {
  IrradianceMatrices m{};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  for (auto& channel : m.m) {
    for (float& e : channel) e = d(rng);
  }
  return m;
}

[[noreturn]] void runUnderCap(const Case& c) {
  std::vector<float> expected, actual;
  c.before(expected, actual);
  poolThreads();  // the pool's threads exist before the cap
  if (!capAddressSpace(c.headroom)) std::_Exit(3);
  void* probe = std::malloc(c.tableBytes);
  if (probe != nullptr) std::_Exit(4);  // the cap does not bite: the case would prove nothing
  c.kernel(actual);
  std::_Exit(expected.size() == actual.size() && firstDifference(expected, actual) < 0 ? 0 : 1);
}

// The map followed by its 27 coefficients.
void projectionBefore(std::vector<float>& expected, std::vector<float>& actual) {
  expected = skyMap();
  expected.resize(kMapFloats + 27, -7.0f);
  actual = expected;
  orbisene_ref::LatLongImage(expected.data(), kWidth, kHeight).projectSH9(expected.data() + kMapFloats, 108);
}

void projectionKernel(std::vector<float>& actual) {
  QuietProgress quiet;
  projectSH9(LatLongImage(actual.data(), kWidth, kHeight), actual.data() + kMapFloats, 108, quiet);
}

TEST(LowMemoryDeathTest, KernelsWithoutTheirTablesGiveTheSameBits) {
#ifdef ORBISENE_TEST_ASAN
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit a capped address space";
#else
  useThreadsafeDeathTests();
  const size_t columnDoubles = static_cast<size_t>(kWidth) * sizeof(double);
  const size_t columnFloats = static_cast<size_t>(kWidth) * sizeof(float);
  const Case cases[] = {
      {"SH projection without its angle tables", 1L << 20, 2 * columnDoubles, projectionBefore, projectionKernel},
      // The angles (two doubles a column) fit, the lane factors (twelve) do not.
      {"SH projection without its lane tables", 6L << 20, 4 * columnDoubles, projectionBefore, projectionKernel},
      {"rendering without its column angles", 256L << 10, columnFloats,
       [](std::vector<float>& expected, std::vector<float>& actual) {
         expected = skyMap();
         actual = expected;
         orbisene_ref::IrradianceMatrices m;
         const IrradianceMatrices ours = someMatrices();
         std::memcpy(static_cast<void*>(&m), &ours, sizeof m);
         orbisene_ref::LatLongImage(expected.data(), kWidth, kHeight).renderFromIrradianceMatrices(m);
       },
       [](std::vector<float>& actual) {
         LatLongImage image(actual.data(), kWidth, kHeight);
         renderFromIrradianceMatrices(image, someMatrices());
       }},
      {"test light without its column table", 256L << 10, columnFloats,
       [](std::vector<float>& expected, std::vector<float>& actual) {
         expected.assign(kMapFloats, -7.0f);
         actual = expected;
         const orbisene_ref::TestLightSource light;
         orbisene_ref::LatLongImage(expected.data(), kWidth, kHeight).fillFromSource(light);
       },
       [](std::vector<float>& actual) {
         LatLongImage image(actual.data(), kWidth, kHeight);
         fillFromSource(image, TestLightSource());
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(runUnderCap(c), testing::ExitedWithCode(0), "") << c.name;
  }
#endif
}

}  // namespace
}  // namespace orbisene
