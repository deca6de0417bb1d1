// Whole layers of tiles: tiles decoded once into colour indices, then drawn cell by cell onto
// a pixel array, flipped, clipped and with colour index 0 transparent. Plain C++ on pointers
// and strides, no Python objects and no allocation; callers prove every index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/color_set.hpp"
#include "core/pixel_geometry.hpp"
#include "core/pixel_loops.hpp"
#include "core/tile_format.hpp"

namespace pixmural {

// A tile's colour indices (0-3), one byte a pixel: byte x of rows[y] is pixel (y, x), and
// mirrored holds the rows mirrored left to right.
struct DecodedTile {
    std::uint64_t rows[tile_size];
    std::uint64_t mirrored[tile_size];
};

void decode_tile_indices(const std::uint8_t tile[tile_bytes], DecodedTile& decoded);

// One cell of a tile map: which decoded tile, colour set and flips.
struct MapCell {
    std::uint32_t tile;
    std::uint8_t set;
    std::uint8_t flips;
};

// A block of map cells, row-major, whose cell (0, 0) has its top-left pixel at destination
// (top, left); cell (r, c) is at (top + 8r, left + 8c). Cells are clipped to the destination.
struct MapBlock {
    const MapCell* cells;  // cell (r, c) is cells[r * pitch + c]
    std::ptrdiff_t pitch;
    std::ptrdiff_t rows, columns;
    std::ptrdiff_t top, left;
    const DecodedTile* tiles;
    const ColorSetPixels* sets;
};

struct Sprite {
    DecodedTile tile;
    ColorSetPixels set;
    std::int64_t row, column;
    std::uint8_t flips;
};

// The loops with a build for each CPU; `cell_loops` is the one chosen at load time.
struct CellLoops {
    // Draws the cells in row-major order, each row by row.
    void (*draw_map_block)(const PixelGeometry& destination, const MapBlock& block);
    // Draws the sprites in order, so a later sprite covers an earlier one.
    void (*draw_sprite_list)(const PixelGeometry& destination, const Sprite* sprites, std::size_t count);
};
extern const CellLoops cell_loops;

}  // namespace pixmural
