#pragma once

// Hot loops compiled for several x86-64 levels and chosen by the processor they run on, so that a
// wheel built for generic x86-64 still uses AVX2 or AVX-512 where the processor has them.
//
// Only arithmetic that rounds alike at every vector width belongs in such code: additions,
// multiplications, divisions and comparisons. The whole build passes -ffp-contract=off, so no level
// fuses a multiply and an add. The choice needs GCC on x86-64 with glibc (ifunc for target_clones,
// and the level names in __builtin_cpu_supports, which clang 14 does not know) and is off under
// AddressSanitizer and ThreadSanitizer: there, and in clang builds, every level is the generic one.

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define LIBTRQ_CPU_DISPATCH 1
/// A function compiled once per level, the loader picking the widest the processor runs.
#define LIBTRQ_WIDEST_VECTORS [[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]]
/// A function compiled for one level, for code that chooses among its versions itself.
#define LIBTRQ_FOR_X86_64_V3 [[gnu::target("arch=x86-64-v3")]]
#define LIBTRQ_FOR_X86_64_V4 [[gnu::target("arch=x86-64-v4")]]
#else
#define LIBTRQ_CPU_DISPATCH 0
#define LIBTRQ_WIDEST_VECTORS
#endif

namespace libtrq::simd {

/// The x86-64 levels a dispatched loop is compiled for, narrowest first.
enum class VectorLevel : std::uint8_t {
  kGeneric,   ///< SSE2, what every x86-64 processor runs
  kX86_64V3,  ///< AVX2 (x86-64-v3)
  kX86_64V4,  ///< AVX-512 (x86-64-v4)
};

/// The widest level this processor runs; kGeneric where the choice is off.
inline VectorLevel widestVectorLevel() noexcept {
#if LIBTRQ_CPU_DISPATCH
  __builtin_cpu_init();  // may run from a static initialiser, before libgcc's own
  if (__builtin_cpu_supports("x86-64-v4")) {
    return VectorLevel::kX86_64V4;
  }
  if (__builtin_cpu_supports("x86-64-v3")) {
    return VectorLevel::kX86_64V3;
  }
#endif
  return VectorLevel::kGeneric;
}

/// Name of a level, for messages and test names.
inline const char* vectorLevelName(VectorLevel level) noexcept {
  switch (level) {
    case VectorLevel::kX86_64V4:
      return "x86-64-v4";
    case VectorLevel::kX86_64V3:
      return "x86-64-v3";
    case VectorLevel::kGeneric:
      break;
  }
  return "generic";
}

}  // namespace libtrq::simd
