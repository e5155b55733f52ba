// Lanes for kernels whose every lane is an independent IEEE computation: the
// same operations in the same order give the same bits at any width, so the
// width is picked at run time. Only add, multiply, divide and compare are
// used in lanes (no fused multiply-add: the wide path enables AVX2 alone).
#ifndef ORBISENE_SIMD_H
#define ORBISENE_SIMD_H

namespace orbisene {

typedef double Doubles2 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));
typedef float Floats4 __attribute__((vector_size(16)));
typedef float Floats8 __attribute__((vector_size(32)));

// The lanes a kernel computes in. Every choice gives the same bits; callers
// want kByProcessor, the widest the processor has. kOne is the portable loop
// of kernels that have one (the others run kNarrow for it); kWide falls back
// to kNarrow on a processor without AVX2.
enum class Lanes { kByProcessor, kOne, kNarrow, kWide };

#if defined(__x86_64__) && defined(__GNUC__)
#define ORBISENE_WIDE_LANES 1
#define ORBISENE_TARGET_AVX2 __attribute__((target("avx2")))
inline bool cpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#else
#define ORBISENE_WIDE_LANES 0
#define ORBISENE_TARGET_AVX2
inline bool cpuHasAvx2() { return false; }
#endif

// Whether a kernel with narrow and wide (AVX2) lanes takes the wide ones.
inline bool wideLanes(Lanes lanes) { return (lanes == Lanes::kByProcessor || lanes == Lanes::kWide) && cpuHasAvx2(); }

#define ORBISENE_INLINE inline __attribute__((always_inline))

}  // namespace orbisene

#endif  // ORBISENE_SIMD_H
