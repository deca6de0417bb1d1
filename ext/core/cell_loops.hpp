// Whole layers of tiles: tiles decoded once into colour indices, in the orientations the flips
// ask for, then drawn onto a pixel array, clipped and with colour index 0 transparent. Plain
// C++ on pointers and strides, no Python objects and no allocation; callers prove every index
// and hand in the scratch memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/color_set.hpp"
#include "core/pixel_geometry.hpp"
#include "core/pixel_loops.hpp"
#include "core/tile_format.hpp"

namespace pixmural {

struct QuadEntries;  // pixel_pairs.hpp

// Decoded tiles. A tile in one orientation is eight rows of eight colour-index bytes (0-3),
// byte x of row y being pixel (y, x) as drawn; orientation o mirrors left to right where bit 0
// is set and top to bottom where bit 1 is (the flip bits). A table of decoded tiles holds
// `orientations` (1 or 4) of each, slot after slot: orientation o of slot t is entry
// t * orientations + o, the eight rows from rows + 8 * entry.
struct DecodedTiles {
    const std::uint64_t* rows;
    int orientations;
    // Where not null, each row's QuadEntries beside it (row k's at quad_entries[k]), for the
    // portable cell walk.
    const QuadEntries* quad_entries = nullptr;

    std::uint32_t entry(std::uint32_t slot, unsigned flips) const {
        return slot * static_cast<unsigned>(orientations) + flips;
    }
    const std::uint64_t* of(std::uint32_t entry) const { return rows + static_cast<std::size_t>(entry) * tile_size; }
};

// A map cell as the loops take it: bits 0-23 its entry in the decoded tiles, 24-31 its colour
// set.
using PackedCell = std::uint32_t;
inline constexpr PackedCell pack_cell(std::uint32_t entry, std::uint32_t set) { return entry | set << 24; }
inline constexpr std::uint32_t cell_entry(PackedCell cell) { return cell & 0xFFFFFF; }
inline constexpr std::uint32_t cell_set(PackedCell cell) { return cell >> 24; }

// A block of map cells, row-major, whose cell (0, 0) has its top-left pixel at destination
// (top, left); cell (r, c) is at (top + 8r, left + 8c). Every cell reaches into the
// destination; the cells are clipped to it.
struct MapGrids;
struct MapBlock {
    const PackedCell* cells;  // cell (r, c) is cells[r * columns + c]
    std::ptrdiff_t rows, columns;
    std::ptrdiff_t top, left;
    DecodedTiles tiles;
    const ColorSetPixels* sets;  // indexed by cell_set
    // Where not null (draw_map_cell_walk only), the cells are read from the map's own grids
    // instead, and `cells` is not used.
    const MapGrids* grids = nullptr;
};

// A block's cells as the caller's grids of bytes hold them, each from its cell (0, 0) at its
// own strides: cell (r, c) shows tile tiles[r * tile_row + c * tile_column] in orientation
// flips[...] and colour set sets[...]; its entry is tile * orientations + flips. An absent
// grid is one zero byte at strides 0. Only for a destination that shares no memory with the
// grids: they are read while the cells are drawn.
struct MapGrids {
    const std::uint8_t* tiles;
    std::ptrdiff_t tile_row, tile_column;
    const std::uint8_t* sets;
    std::ptrdiff_t set_row, set_column;
    const std::uint8_t* flips;
    std::ptrdiff_t flip_row, flip_column;
};

// A sprite: its eight rows of colour indices as drawn (already flipped), its colour set and
// where its top-left pixel goes.
struct Sprite {
    const std::uint64_t* rows;
    ColorSetPixels set;
    std::int64_t row, column;
};

// The tiles `numbers[k]` (or k where numbers is null) of the bank at `rom`, each with its rows
// and columns swapped, 16 bytes after 16 bytes into `out`: drawing a transposed tile onto a
// transposed view of an array draws the tile onto the array. A transposed tile's flip bits are
// the tile's swapped (swap_flips).
void transpose_tiles(const std::uint8_t* rom, const std::uint32_t* numbers, std::size_t count, std::uint8_t* out);
inline constexpr unsigned swap_flips(unsigned flips) { return (flips & 1) << 1 | (flips & 2) >> 1; }

// The eight rows of a tile's colour indices in the orientation of `flips`.
void decode_oriented(const std::uint8_t tile[tile_bytes], unsigned flips, std::uint64_t rows[tile_size]);

// ---- Maps drawn line by line ----------------------------------------------------------------

// A map's cells read in place from its grids at any strides: tile numbers of `tile_item` bytes
// (1 or 2), colour sets and flips of one byte (an absent grid is one zero byte at strides 0).
struct MapCells {
    const std::byte* tiles;
    std::ptrdiff_t tile_row, tile_column;
    int tile_item;
    const std::uint8_t* sets;
    std::ptrdiff_t set_row, set_column;
    const std::uint8_t* flips;
    std::ptrdiff_t flip_row, flip_column;
    std::ptrdiff_t rows, columns;  // at least one of each
};

// Where a map drawn line by line goes: the destination's elements are `item` bytes (4: pixels,
// 1: palette indices); `coverage`, where not null, gets one byte a pixel (1 where the map's
// colour index is 1-3, 0 where it is 0) at its own strides, for every pixel the map reaches.
struct LineTargets {
    PixelGeometry destination;
    int item;
    std::byte* coverage;
    std::ptrdiff_t coverage_row, coverage_column;
};

// A map placed row by row: destination row y shows map pixel row y - row_at[y], and pixel
// (y, x) the map pixel column x - column_at[y]; with `wrap` both are taken modulo the map's
// size in pixels, so that every destination pixel is reached. Colour index k of colour set s
// is drawn as set_values[4 s + k] (a pixel, or a palette index for 1-byte elements); colour
// index 0 is drawn only with `background`, and leaves the destination's element otherwise.
// Tiles come from `decoded` (a byte map's tiles, entry tile * 4 + flips, decoded_tiles layout)
// or, where it is null, from the 16-byte tiles at `rom`. The two lines are scratch of
// line_cells(width) cells: 8 index bytes and 8 values a cell.
struct MapLines {
    MapCells cells;
    // The destination's rows and columns are those of a larger one from (top, left) on: row y
    // is placed by row_at[top + y] and column_at[top + y], at column left + x.
    std::ptrdiff_t top, left;
    const std::uint8_t* rom;
    const std::uint64_t* decoded;
    const std::int64_t* row_at;
    const std::int64_t* column_at;
    bool wrap;
    bool background;
    bool opaque;  // every value but colour index 0's has its top bit set, and that is 0 (no background)
    const std::uint32_t* set_values;
    std::uint64_t* index_line;
    std::uint32_t* value_line;
    // The destination and coverage are as draw_map_aligned takes them (rows of adjacent elements
    // at least 8 wide that share no memory, a coverage of adjacent bytes apart from them): rows
    // of a cell row may then be drawn together, whole cells at a time.
    bool cells_apart;
};
struct AlignedCells {
    std::ptrdiff_t rows, columns;             // every cell reaches into the destination
    std::ptrdiff_t first_row, first_column;   // the map cell of block cell (0, 0)
    std::ptrdiff_t top, left;                 // its top-left pixel
};
inline constexpr std::size_t line_cells(std::ptrdiff_t width) {
    return static_cast<std::size_t>(width) / tile_size + 2;
}

// ---- Sprites of a frame ---------------------------------------------------------------------

// An 8x8 piece of a sprite as the frame walk draws it: its tile's eight rows of colour indices
// (as decode_tiles gives them) and its flip bits, the value of each colour index (1-3; 0 is
// transparent), where its top-left pixel goes (it reaches into the destination), and whether
// it is behind the map.
struct FrameSprite {
    const std::uint64_t* rows;
    unsigned flips;
    std::uint32_t values[4];
    std::int64_t row, column;
    bool behind;
    std::uint32_t* saved;  // scratch of 64 values where it is behind the map under the first on top
};

// Where the frame walk draws: elements of `item` bytes (4: pixels, 1: palette indices);
// `coverage` (null: nothing covers) one byte a pixel, non-zero where the map covers sprites
// behind it; whether the first sprite listed is on top.
struct SpriteTargets {
    PixelGeometry destination;
    int item;
    const std::byte* coverage;
    std::ptrdiff_t coverage_row, coverage_column;
    bool first_on_top;
};

// The loops with a build for each CPU; `cell_loops` is the one chosen at load time.
struct CellLoops {
    // Decodes `count` tiles into `out`, `orientations` (1 or 4) of each: tile k is the 16 bytes
    // at rom + 16 * numbers[k], or at rom + 16 * k when numbers is null.
    void (*decode_tiles)(const std::uint8_t* rom, const std::uint32_t* numbers, std::size_t count,
                         int orientations, std::uint64_t* out);
    // Draws the cells in the order of the tilepx loop: cell after cell, row-major, each row by
    // row. Any destination.
    void (*draw_map_block)(const PixelGeometry& destination, const MapBlock& block);
    // The same result, each row of a cell drawn whole, also for cells cut by an edge; only for
    // destinations whose rows are adjacent pixels and do not share memory with each other
    // (cell_walk_applies). Null where the exact order is to be used for everything.
    void (*draw_map_cell_walk)(const PixelGeometry& destination, const MapBlock& block);
    // Draws the sprites in order, so a later sprite covers an earlier one.
    void (*draw_sprite_list)(const PixelGeometry& destination, const Sprite* sprites, std::size_t count);
    // Draws a map line by line (MapLines), rows in order and each row's pixels in order.
    void (*draw_map_lines)(const LineTargets& targets, const MapLines& map);
    // The same result, whole cells at a time, for a map placed the same way on every row: the
    // block's cells (i, j) show map cells (first_row + i, first_column + j) taken modulo the
    // map's cells, from destination pixel (top + 8 i, left + 8 j) on, clipped to it. Only for a
    // byte map's decoded tiles, a destination at least 8 wide whose rows are adjacent elements and
    // do not share memory, a coverage (if any) of adjacent bytes apart from it. Null where the
    // exact order is to be used.
    void (*draw_map_aligned)(const LineTargets& targets, const MapLines& map, const AlignedCells& block);
    // Draws the pieces: each piece's pixels of colour index 1-3, except where it is behind the
    // map and the coverage is non-zero. In order, later over earlier; or first_on_top, the first
    // piece with a colour index 1-3 at a pixel decides it (drawn, or where it is covered the
    // destination's element as it was): the pieces are drawn from the last to the first, each
    // covered pixel of a piece behind the map putting back the element kept (in its `saved`)
    // from before.
    void (*draw_frame_sprites)(const SpriteTargets& targets, const FrameSprite* sprites, std::size_t count);
};
extern const CellLoops cell_loops;

// Whether draw_map_cell_walk may draw onto `destination`.
bool cell_walk_applies(const PixelGeometry& destination);

}  // namespace pixmural
