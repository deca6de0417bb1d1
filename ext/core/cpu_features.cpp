// The run-time choice, made once, between the AVX2 and the portable builds of every loop that
// has both (the pixel and cell loops, the tile codec, the split's colour scan, the sprite
// table), and whether the builds take their fast walks.
#include "core/cpu_features.hpp"

#include <cstdlib>
#include <cstring>

namespace pixmural {
namespace {

bool requested(const char* choice) {
    const char* loops = std::getenv("PIXMURAL_LOOPS");
    return loops != nullptr && std::strcmp(loops, choice) == 0;
}

bool decide() {
#ifdef PIXMURAL_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && !requested("portable");
#else
    return false;
#endif
}

}  // namespace

bool use_avx2() {
    static const bool chosen = decide();
    return chosen;
}

bool use_fast_walks() {
    static const bool chosen = !requested("exact");
    return chosen;
}

}  // namespace pixmural
