// Sprites drawn straight from the caller's table of (row, column, tile, set, flips) rows or
// 4-byte records, 8 or 16 tall, and the quick check of such a table that comes before. Plain C++ on pointers and strides, no
// Python objects and no allocation. Both builds have these loops as fast walks: with
// PIXMURAL_LOOPS=exact the pointers are null and the layers take the checked list of sprites
// (cell_loops.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pixel_geometry.hpp"
#include "core/tile_format.hpp"

namespace pixmural {

// A checked sprite list as its caller holds it: `count` rows of (row, column, tile, set, flips),
// signed integers of `item_size` bytes at any strides; every tile inside the bank, every colour
// set inside the colour sets and made of palette indices.
//
// Or `count` 4-byte records (`records`): byte 0 the row above the sprite, byte 1 its tile (with
// height 16 the pair (t & 0xFE) + 256 (t & 1)), byte 2 bits 0-1 its set, bit 5 behind the map
// and bits 6-7 its flip bits, byte 3 its column. Sprites of `height` 16 are a tile above the
// next, mirrored top to bottom as a whole. Every sprite is drawn `at_row`, `at_column` further
// (sums that fit 64 bits), and from the last to the first where `reversed`.
//
// Where `coverage` is not null (one byte a pixel of the destination, adjacent bytes, rows
// `coverage_row` apart, sharing no memory with it; only for destinations at least 8 wide), a
// sprite behind the map (flips bit sprite_table_behind of a table row) is not drawn where the
// coverage is non-zero: where `reversed`, so that the first sprite is on top, such a pixel gets
// the destination's pixel from before the call back, kept in `saved` (saved_pixels(height)
// pixels for each sprite behind the map); otherwise it is left as it is.
struct SpriteTable {
    const std::byte* data;
    std::ptrdiff_t count, row_stride, column_stride;
    int item_size;
    std::ptrdiff_t color_sets;  // the colour sets wholly inside the caller's colours
    bool records = false;
    int height = 8;
    std::int64_t at_row = 0, at_column = 0;
    bool reversed = false;
    const std::byte* coverage = nullptr;
    std::ptrdiff_t coverage_row = 0;
    std::uint32_t* saved = nullptr;
};
inline constexpr unsigned sprite_table_behind = 4;
inline constexpr std::size_t saved_pixels(int height) { return static_cast<std::size_t>(height) * tile_size; }

// The rows of a table of int32 sprites whose rows are 5 adjacent elements, one after the
// other (a C-contiguous (n, 5) int32 array): the layout the quick check reads as vectors.
inline constexpr std::ptrdiff_t packed_sprite_fields = 5;

struct SpriteTableLoops {
    // Whether every one of `count` packed int32 sprites has a tile below `tiles` (at least 1),
    // a colour set below `color_sets` (at least 1) and flips of the two flip bits only; the
    // rows and columns may be anything.
    bool (*packed_in_range)(const std::byte* sprites, std::ptrdiff_t count, std::int64_t tiles,
                            std::int64_t color_sets);
    // Draws the checked sprites of `table` in order, so a later sprite covers an earlier one,
    // tile bytes from `tiles` (tile 0) and colour sets from `colors` (three palette indices
    // each); only for destinations whose rows are adjacent pixels and that share no memory with
    // the table, the tiles or the colour sets.
    void (*draw)(const PixelGeometry& destination, const SpriteTable& table, const std::uint8_t* tiles,
                 const std::uint8_t* colors);
};
extern const SpriteTableLoops sprite_table_loops;

}  // namespace pixmural
