// The two whole-tile calls of tilepx, for the common call: an 8x8 tile rendered into the
// corner of rows of adjacent pixels, and an 8x8 source of adjacent-pixel rows copied
// transparently to a place wholly inside such a destination. Plain C++ on pointers; callers
// prove the bounds with the predicates here. This is the portable build, on 16-byte vectors
// (core/pixel_loops.hpp); core/whole_tile_avx2.hpp has the AVX2 build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/color_set.hpp"
#include "core/pixel_geometry.hpp"
#include "core/pixel_loops.hpp"
#include "core/tile_format.hpp"

namespace pixmural {

inline constexpr std::ptrdiff_t adjacent_pixels = sizeof(std::uint32_t);

// Whether render_tile_rows (either build) may draw into `destination`: at least 8x8, rows of
// adjacent pixels.
inline bool holds_tile_rows(const PixelGeometry& destination) {
    return destination.rows >= tile_size && destination.columns >= tile_size &&
           destination.column_stride == adjacent_pixels;
}

// Whether blit_tile (either build) may copy an 8x8 `source` to (row, column) of
// `destination`, and then `target`, the address of that pixel: both arrays of adjacent-pixel
// rows that go down in memory (a stride of 0 too), the source wholly inside the destination
// there, and no byte shared by the two (a destination's rows may overlap each other: they go
// in order).
inline bool is_tile_blit(const PixelGeometry& source, const PixelGeometry& destination, std::uint32_t row,
                         std::uint32_t column, std::byte*& target) {
    if (source.rows != tile_size || source.columns != tile_size || source.column_stride != adjacent_pixels ||
        destination.column_stride != adjacent_pixels || (source.row_stride | destination.row_stride) < 0 ||
        row > destination.rows - tile_size || column > destination.columns - tile_size) {
        return false;
    }
    target = destination.at(row, column);
    // The source's bytes are [from, from + from_span), the destination's [to, to + to_span):
    // they meet where to - from is above -to_span and below from_span, which one unsigned
    // comparison tells.
    constexpr std::uintptr_t last_row = tile_size - 1, row_bytes = tile_size * adjacent_pixels;
    const auto from = reinterpret_cast<std::uintptr_t>(source.data);
    const auto to = reinterpret_cast<std::uintptr_t>(target);
    const std::uintptr_t from_span = last_row * static_cast<std::uintptr_t>(source.row_stride) + row_bytes;
    const std::uintptr_t to_span = last_row * static_cast<std::uintptr_t>(destination.row_stride) + row_bytes;
    return to - from + to_span - 1 >= from_span + to_span - 1;
}

// The tile's pixels with the colour set of the three palette indices at `set` (each below
// palette_size) into the top-left 8x8 corner of `destination` (holds_tile_rows).
[[gnu::always_inline]] inline void render_tile_rows(const std::uint8_t* tile, const std::uint8_t* set,
                                                    const PixelGeometry& destination) {
    // A copy, which the stores cannot change: the loop need not read the tile again after each.
    std::uint8_t planes[tile_bytes];
    std::memcpy(planes, tile, sizeof planes);
    const RowDecoder decoder(ColorSetPixels::of(set));
    std::byte* out = destination.data;
    const std::ptrdiff_t stride = destination.row_stride;
#pragma GCC unroll 8
    for (int y = 0; y < tile_size; ++y, out += stride) {
        decoder.row(planes[y], planes[y + tile_size], out);
    }
}

// The non-zero pixels of the 8x8 pixels at `from` (rows `from_stride` bytes apart) to `to`
// (rows `to_stride` apart), as is_tile_blit allows, row by row.
[[gnu::always_inline]] inline void blit_tile(const std::byte* from, std::ptrdiff_t from_stride, std::byte* to,
                                             std::ptrdiff_t to_stride) {
#pragma GCC unroll 8
    for (int y = 0; y < tile_size; ++y, from += from_stride, to += to_stride) {
        select_blocks<u32x4, tile_size * sizeof(std::uint32_t)>(from, to);
    }
}

}  // namespace pixmural
