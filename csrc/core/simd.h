// Lanes for kernels whose every lane is an independent IEEE computation: the
// same operations in the same order give the same bits at any width, so the
// width is picked at run time. Only add, multiply, divide and compare are
// used in lanes (no fused multiply-add: the wide path enables AVX2 alone).
#ifndef ORBISENE_SIMD_H
#define ORBISENE_SIMD_H

#include <atomic>

namespace orbisene {

typedef double Doubles2 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));
typedef float Floats4 __attribute__((vector_size(16)));
typedef float Floats8 __attribute__((vector_size(32)));

// Set by native tests only, to run the baseline lanes on a machine that has
// the wide ones.
inline std::atomic<bool> narrowLanesOnly{false};

#if defined(__x86_64__) && defined(__GNUC__)
#define ORBISENE_WIDE_LANES 1
#define ORBISENE_TARGET_AVX2 __attribute__((target("avx2")))
inline bool cpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has && !narrowLanesOnly.load(std::memory_order_relaxed);
}
#else
#define ORBISENE_WIDE_LANES 0
#define ORBISENE_TARGET_AVX2
inline bool cpuHasAvx2() { return false; }
#endif

#define ORBISENE_INLINE inline __attribute__((always_inline))

}  // namespace orbisene

#endif  // ORBISENE_SIMD_H
