// A tile's colour indices with AVX2, one byte a pixel, for the loops that decode tiles (the
// layers' decoded tiles and sprites, render_tile). Only for AVX2 builds.
#pragma once

#include "core/cpu_features.hpp"

#ifdef PIXMURAL_AVX2
#include <cstdint>

#include "core/tile_format.hpp"

namespace pixmural {

// Four rows of a tile's colour indices, one byte a pixel, from `bytes` (the tile's 16 bytes in
// both 128-bit lanes): each row's plane byte is repeated over its eight pixels (`low_rows`
// picks the low plane's byte of each row, `high_rows` the high plane's) and one bit kept per
// pixel, bit 7 - x for pixel x. The low plane's kept bit becomes 1 by a minimum; the high
// plane's becomes 2 as `two` signed by it (pixel 0 holds -2, since its bit, 0x80, reads as
// negative).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i four_rows_avx2(__m256i bytes, __m256i low_rows,
                                                                        __m256i high_rows) {
    const __m256i pixel_bit = _mm256_set1_epi64x(static_cast<long long>(0x0102040810204080u));
    const __m256i two = _mm256_set1_epi64x(static_cast<long long>(0x02020202020202FEu));
    const __m256i low =
        _mm256_min_epu8(_mm256_and_si256(_mm256_shuffle_epi8(bytes, low_rows), pixel_bit), _mm256_set1_epi8(1));
    const __m256i high = _mm256_sign_epi8(two, _mm256_and_si256(_mm256_shuffle_epi8(bytes, high_rows), pixel_bit));
    return _mm256_add_epi8(low, high);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i four_rows_avx2(__m256i bytes, __m256i rows) {
    return four_rows_avx2(bytes, rows, _mm256_add_epi8(rows, _mm256_set1_epi8(tile_size)));
}

// Rows 0-3 (lo) and 4-7 (hi) of a tile's colour indices.
[[gnu::target("avx2"), gnu::always_inline]] inline void decode_rows_avx2(const std::uint8_t* tile, __m256i& lo,
                                                                         __m256i& hi) {
    const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tile)));
    lo = four_rows_avx2(bytes, _mm256_setr_epi64x(0x0000000000000000, 0x0101010101010101, 0x0202020202020202,
                                                  0x0303030303030303));
    hi = four_rows_avx2(bytes, _mm256_setr_epi64x(0x0404040404040404, 0x0505050505050505, 0x0606060606060606,
                                                  0x0707070707070707));
}

}  // namespace pixmural
#endif
