// Which build of the hottest loops runs. A file with an AVX2 build of its loops beside the
// portable one hands both to for_this_cpu once, when the module is loaded:
//   const Loops loops = for_this_cpu<Loops>({portable...}
//   #ifdef PIXMURAL_AVX2
//                                           , {avx2...}
//   #endif
//   );
// PIXMURAL_PORTABLE_LOOPS leaves the AVX2 builds out at compile time (the sanitizer build);
// the environment variable PIXMURAL_LOOPS=portable, read at load, makes the portable builds
// run on a machine with AVX2, so the test suite can exercise both. Some loops also have a fast
// walk that gives the exact walk's result in another order where that cannot be told apart (a
// destination that shares no memory with itself): such a file hands each build as the pair
// {exact, fast} to walks_for_this_cpu. PIXMURAL_LOOPS=exact keeps every build to the exact walk, so the suite can
// compare the two.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(PIXMURAL_PORTABLE_LOOPS)
#define PIXMURAL_AVX2 1
#include <immintrin.h>
#endif

namespace pixmural {

// Whether the AVX2 builds are to run: compiled in, the CPU has AVX2 and PIXMURAL_LOOPS is
// not "portable". Decided on the first call and fixed from then on.
bool use_avx2();

// Whether the fast walks are to run: PIXMURAL_LOOPS is not "exact".
bool use_fast_walks();

// The build of a file's loops that runs: `avx2` where use_avx2 says so, `portable` otherwise.
// A file whose AVX2 build is left out at compile time passes only the portable one.
template <class Loops>
Loops for_this_cpu(const Loops& portable, const Loops& avx2) {
    return use_avx2() ? avx2 : portable;
}

// A build of a file's loops with and without its fast walks.
template <class Loops>
struct WithFastWalks {
    Loops exact, fast;

    const Loops& chosen() const { return use_fast_walks() ? fast : exact; }
};

// for_this_cpu for a file whose builds come with and without their fast walks.
template <class Loops>
Loops walks_for_this_cpu(const WithFastWalks<Loops>& portable, const WithFastWalks<Loops>& avx2) {
    return use_avx2() ? avx2.chosen() : portable.chosen();
}

template <class Loops>
Loops walks_for_this_cpu(const WithFastWalks<Loops>& portable) {
    return portable.chosen();
}

template <class Loops>
Loops for_this_cpu(const Loops& portable) {
    return portable;
}

}  // namespace pixmural
