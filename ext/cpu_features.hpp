// Which build of the hottest loops the CPU can run. Loops with an AVX2 build beside the
// portable one pick one of the two when the module is loaded. PIXMURAL_PORTABLE_LOOPS leaves
// the AVX2 builds out (the sanitizer build uses it, so both builds are tested on machines
// that have AVX2).
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(PIXMURAL_PORTABLE_LOOPS)
#define PIXMURAL_AVX2 1
#include <immintrin.h>

namespace pixmural {

inline bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}  // namespace pixmural
#endif
