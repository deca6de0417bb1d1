// The AVX2 build of the two whole-tile calls of tilepx (core/whole_tile.hpp says what they do
// and has their predicates and portable build). Only for AVX2 builds.
#pragma once

#include "core/cpu_features.hpp"
#include "core/whole_tile.hpp"

#ifdef PIXMURAL_AVX2
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/color_set.hpp"
#include "core/palette.hpp"
#include "core/pixel_geometry.hpp"
#include "core/tile_format.hpp"

namespace pixmural {

namespace detail {

// palette_pixel of every palette index, so that a colour set is three loads.
inline constexpr std::array<std::uint32_t, palette_size> opaque_palette = [] {
    std::array<std::uint32_t, palette_size> pixels{};
    for (unsigned index = 0; index < palette_size; ++index) {
        pixels[index] = opaque_alpha | master_palette[index];
    }
    return pixels;
}();

// The address of row `y` of rows `stride` bytes apart from `first`, where `triple` is three
// strides: rows 0-3 from `first`, rows 4-7 from `fifth` (row 4), each one address mode away.
template <int y, class Byte>
[[gnu::always_inline]] inline Byte* tile_row(Byte* first, Byte* fifth, std::ptrdiff_t stride,
                                             std::ptrdiff_t triple) {
    Byte* base = y < 4 ? first : fifth;
    constexpr int step = y % 4;
    return step == 0 ? base : step == 1 ? base + stride : step == 2 ? base + 2 * stride : base + triple;
}

// Each tile row's two plane bytes as one 16-bit word with their bits interleaved, in both
// 128-bit halves: bit 2i is bit i of the low plane's byte, bit 2i + 1 that of the high
// plane's, so pixel x's colour index is the word's bits 14 - 2x and 15 - 2x. A byte is spread
// a nibble at a time, through a table of each nibble's bits moved to the even places. The
// tile is loaded into both halves, so no step crosses them.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i interleaved_rows_avx2(const std::uint8_t* tile) {
    const __m256i spread = _mm256_setr_epi8(0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15, 0x40, 0x41, 0x44,
                                            0x45, 0x50, 0x51, 0x54, 0x55, 0x00, 0x01, 0x04, 0x05, 0x10, 0x11,
                                            0x14, 0x15, 0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tile)));
    const __m256i low_nibbles = _mm256_shuffle_epi8(spread, _mm256_and_si256(bytes, nibble));
    const __m256i high_nibbles = _mm256_shuffle_epi8(spread, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
    const __m256i low_plane = _mm256_unpacklo_epi8(low_nibbles, high_nibbles);   // bytes 0-7 spread to words
    const __m256i high_plane = _mm256_unpackhi_epi8(low_nibbles, high_nibbles);  // bytes 8-15
    return _mm256_or_si256(low_plane, _mm256_add_epi16(high_plane, high_plane));
}

// The colour set's four pixels in both 128-bit halves: 0, then the opaque pixels of the three
// palette indices at `set` (each below palette_size), each broadcast from the table and
// blended into its lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i color_set_pixels_avx2(const std::uint8_t* set) {
    const __m256i first = _mm256_set1_epi32(static_cast<int>(opaque_palette[set[0]]));
    const __m256i second = _mm256_set1_epi32(static_cast<int>(opaque_palette[set[1]]));
    const __m256i third = _mm256_set1_epi32(static_cast<int>(opaque_palette[set[2]]));
    const __m256i with_first = _mm256_blend_epi32(_mm256_setzero_si256(), first, 0x22);
    return _mm256_blend_epi32(_mm256_blend_epi32(with_first, second, 0x44), third, 0x88);
}

// Rows 2 * pair and 2 * pair + 1: the pair's two words (dword `pair` of `words`, in both
// 128-bit halves) in every lane, shifted so that each lane's low two bits are its pixel's
// colour index. The permute reads three bits, and the colour set's four pixels are in both
// halves of `pixels_of_index`, so the bit above the index does not matter.
template <int pair>
[[gnu::target("avx2"), gnu::always_inline]] inline void store_row_pair_avx2(__m256i words, __m256i pixels_of_index,
                                                                          std::byte* upper, std::byte* lower) {
    const __m256i both = _mm256_shuffle_epi32(words, pair * 0x55);
    const __m256i upper_shifts = _mm256_setr_epi32(14, 12, 10, 8, 6, 4, 2, 0);
    const __m256i lower_shifts = _mm256_setr_epi32(30, 28, 26, 24, 22, 20, 18, 16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(upper),
                        _mm256_permutevar8x32_epi32(pixels_of_index, _mm256_srlv_epi32(both, upper_shifts)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lower),
                        _mm256_permutevar8x32_epi32(pixels_of_index, _mm256_srlv_epi32(both, lower_shifts)));
}

// Row y of the blit: the source's pixel where it is non-zero, the destination's elsewhere.
template <int y>
[[gnu::target("avx2"), gnu::always_inline]] inline void copy_tile_row_avx2(
    const std::byte* from, const std::byte* from_fifth, std::ptrdiff_t from_stride, std::ptrdiff_t from_triple,
    std::byte* to, std::byte* to_fifth, std::ptrdiff_t to_stride, std::ptrdiff_t to_triple) {
    const std::byte* from_row = tile_row<y>(from, from_fifth, from_stride, from_triple);
    std::byte* to_row = tile_row<y>(to, to_fifth, to_stride, to_triple);
    const __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from_row));
    const __m256i under = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to_row));
    const __m256i transparent = _mm256_cmpeq_epi32(value, _mm256_setzero_si256());
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to_row), _mm256_blendv_epi8(value, under, transparent));
}

}  // namespace detail

// The tile's pixels with the colour set of the three palette indices at `set` (each below
// palette_size) into the top-left 8x8 corner of `destination` (holds_tile_rows).
// Not always_inline, since the builds of tilepx's calls name it as a template argument in
// code without AVX2; inlined where they are built with AVX2.
[[gnu::target("avx2")]] inline void render_tile_rows_avx2(const std::uint8_t* tile, const std::uint8_t* set,
                                                         const PixelGeometry& destination) {
    const __m256i pixels_of_index = detail::color_set_pixels_avx2(set);
    const __m256i words = detail::interleaved_rows_avx2(tile);
    std::byte* first = destination.data;
    const std::ptrdiff_t stride = destination.row_stride, triple = 3 * stride;
    std::byte* fifth = first + 4 * stride;
    using detail::tile_row;
    detail::store_row_pair_avx2<0>(words, pixels_of_index, tile_row<0>(first, fifth, stride, triple),
                                   tile_row<1>(first, fifth, stride, triple));
    detail::store_row_pair_avx2<1>(words, pixels_of_index, tile_row<2>(first, fifth, stride, triple),
                                   tile_row<3>(first, fifth, stride, triple));
    detail::store_row_pair_avx2<2>(words, pixels_of_index, tile_row<4>(first, fifth, stride, triple),
                                   tile_row<5>(first, fifth, stride, triple));
    detail::store_row_pair_avx2<3>(words, pixels_of_index, tile_row<6>(first, fifth, stride, triple),
                                   tile_row<7>(first, fifth, stride, triple));
}

// The non-zero pixels of the 8x8 pixels at `from` (rows `from_stride` bytes apart) to `to`
// (rows `to_stride` apart), as is_tile_blit allows, row by row, each a vector of eight.
// Not always_inline, as render_tile_rows_avx2.
[[gnu::target("avx2")]] inline void blit_tile_avx2(const std::byte* from, std::ptrdiff_t from_stride,
                                                  std::byte* to, std::ptrdiff_t to_stride) {
    const std::ptrdiff_t from_triple = 3 * from_stride, to_triple = 3 * to_stride;
    const std::byte* from_fifth = from + 4 * from_stride;
    std::byte* to_fifth = to + 4 * to_stride;
    detail::copy_tile_row_avx2<0>(from, from_fifth, from_stride, from_triple, to, to_fifth, to_stride, to_triple);
    detail::copy_tile_row_avx2<1>(from, from_fifth, from_stride, from_triple, to, to_fifth, to_stride, to_triple);
    detail::copy_tile_row_avx2<2>(from, from_fifth, from_stride, from_triple, to, to_fifth, to_stride, to_triple);
    detail::copy_tile_row_avx2<3>(from, from_fifth, from_stride, from_triple, to, to_fifth, to_stride, to_triple);
    detail::copy_tile_row_avx2<4>(from, from_fifth, from_stride, from_triple, to, to_fifth, to_stride, to_triple);
    detail::copy_tile_row_avx2<5>(from, from_fifth, from_stride, from_triple, to, to_fifth, to_stride, to_triple);
    detail::copy_tile_row_avx2<6>(from, from_fifth, from_stride, from_triple, to, to_fifth, to_stride, to_triple);
    detail::copy_tile_row_avx2<7>(from, from_fifth, from_stride, from_triple, to, to_fifth, to_stride, to_triple);
}

}  // namespace pixmural
#endif
