// The two whole-tile calls of tilepx with AVX2, for the common call: an 8x8 tile rendered into
// the corner of rows of adjacent pixels, and an 8x8 source of adjacent-pixel rows copied
// transparently to a place wholly inside such a destination. Plain C++ on pointers; callers
// prove the bounds with the predicates here. Only for AVX2 builds.
#pragma once

#include "core/cpu_features.hpp"

#ifdef PIXMURAL_AVX2
#include <cstddef>
#include <cstdint>

#include "core/color_set.hpp"
#include "core/pixel_geometry.hpp"
#include "core/tile_decode_avx2.hpp"
#include "core/tile_format.hpp"

namespace pixmural {

inline constexpr std::ptrdiff_t adjacent_pixels = sizeof(std::uint32_t);

// Whether render_tile_rows_avx2 may draw into `destination`: at least 8x8, rows of adjacent
// pixels.
inline bool holds_tile_rows(const PixelGeometry& destination) {
    return destination.rows >= tile_size && destination.columns >= tile_size &&
           destination.column_stride == adjacent_pixels;
}

// The tile's pixels into the top-left 8x8 corner of `destination` (holds_tile_rows), row by
// row: a row is its eight colour indices widened to lanes that pick their pixel from the
// colour set's four, repeated in both 128-bit halves.
[[gnu::target("avx2"), gnu::always_inline]] inline void render_tile_rows_avx2(
    const std::uint8_t* tile, const ColorSetPixels& set, const PixelGeometry& destination) {
    const __m256i pixels_of_index =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(set.pixel_of_index)));
    __m256i lo, hi;
    decode_rows_avx2(tile, lo, hi);
    const __m128i rows[4] = {_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1),
                             _mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1)};
    std::byte* out = destination.data;
    const std::ptrdiff_t row_stride = destination.row_stride;
#pragma GCC unroll 4
    for (int pair = 0; pair < 4; ++pair, out += 2 * row_stride) {
        const __m256i upper = _mm256_permutevar8x32_epi32(pixels_of_index, _mm256_cvtepu8_epi32(rows[pair]));
        const __m256i lower =
            _mm256_permutevar8x32_epi32(pixels_of_index, _mm256_cvtepu8_epi32(_mm_srli_si128(rows[pair], 8)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), upper);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + row_stride), lower);
    }
}

// Whether blit_tile_avx2 may copy `source` to (row, column) of `destination`: an 8x8 source
// and a destination both of adjacent-pixel rows, the source wholly inside the destination
// there, and no byte shared by the two (a destination's rows may overlap each other: they go
// in order).
inline bool is_tile_blit(const PixelGeometry& source, const PixelGeometry& destination, std::ptrdiff_t row,
                         std::ptrdiff_t column) {
    if (source.rows != tile_size || source.columns != tile_size || source.column_stride != adjacent_pixels ||
        destination.column_stride != adjacent_pixels || row < 0 || column < 0 ||
        row > destination.rows - tile_size || column > destination.columns - tile_size) {
        return false;
    }
    constexpr std::ptrdiff_t last_row = tile_size - 1, row_bytes = tile_size * adjacent_pixels;
    const std::byte* from = source.data;
    const std::byte* to = destination.at(row, column);
    const std::ptrdiff_t from_span = last_row * source.row_stride,
                         to_span = last_row * destination.row_stride;
    const std::byte* from_first = from + (from_span < 0 ? from_span : 0);
    const std::byte* from_end = from + (from_span > 0 ? from_span : 0) + row_bytes;
    const std::byte* to_first = to + (to_span < 0 ? to_span : 0);
    const std::byte* to_end = to + (to_span > 0 ? to_span : 0) + row_bytes;
    return from_end <= to_first || to_end <= from_first;
}

// The non-zero pixels of `source` to (row, column) of `destination` (is_tile_blit), row by
// row, each a vector of eight.
[[gnu::target("avx2"), gnu::always_inline]] inline void blit_tile_avx2(const PixelGeometry& source,
                                                                       const PixelGeometry& destination,
                                                                       std::ptrdiff_t row,
                                                                       std::ptrdiff_t column) {
    const std::byte* from = source.data;
    std::byte* to = destination.at(row, column);
    const std::ptrdiff_t from_row = source.row_stride, to_row = destination.row_stride;
#pragma GCC unroll 8
    for (int y = 0; y < tile_size; ++y, from += from_row, to += to_row) {
        const __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m256i under = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to));
        const __m256i transparent = _mm256_cmpeq_epi32(value, _mm256_setzero_si256());
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_blendv_epi8(value, under, transparent));
    }
}

}  // namespace pixmural
#endif
