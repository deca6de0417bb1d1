// A picture of palette colours turned into what draws it back: a tile bank, a map of tile
// numbers, a colour set and flips for each cell, and the colour sets. Plain C++ on a pixel
// geometry; the caller turns a failure into its message. Apart from what it returns, the only
// memory it touches is the picture, which it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/pixel_geometry.hpp"
#include "core/tile_format.hpp"

namespace pixmural {

struct SplitRequest {
    PixelGeometry picture;  // rows and columns positive multiples of 8; only read
    // 64 non-zero pixel values the picture's pixels are matched against, palette index p being
    // palette[p]; null for the master palette's opaque colours.
    const std::uint32_t* palette = nullptr;
    // The palette index shown by colour index 0, or -1 to find one: the colour in every cell of
    // four colours that covers the most pixels (one outside the given sets, where there is
    // one), or the most common colour where no colour is in all of them.
    int background = -1;
    // Given colour sets, `color_sets` of them, 3 palette indices (0 to 63) each; null to find them.
    const std::uint8_t* colors = nullptr;
    std::size_t color_sets = 0;
    bool mirror = false;  // tiles equal up to mirroring stored once
    int area = 1;         // the cells of each area x area block share a colour set: 1 or 2
    bool sheet = false;   // one tile per cell, in row-major order
    std::size_t max_tiles = max_tile_numbers;  // at most max_tile_numbers
    std::size_t max_sets = max_color_sets;     // at most max_color_sets
};

enum class SplitFault {
    none,
    not_palette_color,  // the pixel at (row, column) is `pixel`
    too_many_colors,    // the cell at (row, column) has the five `colors` and maybe more
    no_background,      // the cell at (row, column) has the four `colors`, none the background
    too_many_area_colors,  // the area at (row, column) has the `colors` (more than 3) besides the background
    area_fits_no_set,   // the area at (row, column) has the `colors` besides the background, in no given set
    too_many_sets,      // `needed` sets (more, if `at_least`) against the limit
    too_many_tiles,     // `needed` tiles against the limit
};

struct SplitFailure {
    SplitFault fault = SplitFault::none;
    std::ptrdiff_t row = 0, column = 0;  // pixel, cell or area (in cells), as the fault says
    std::uint32_t pixel = 0;
    std::uint8_t colors[8] = {};  // palette indices, the preferred one of each colour
    int color_count = 0;
    int background = 0;
    std::size_t needed = 0;
    bool at_least = false;
};

struct SplitResult {
    std::vector<std::uint8_t> rom;      // 16 bytes a tile
    std::vector<std::uint16_t> tiles;   // a tile number per cell, row-major
    std::vector<std::uint8_t> sets;     // a colour set per cell
    std::vector<std::uint8_t> flips;    // per cell: bit 0 mirrored left-right, bit 1 top-bottom
    std::vector<std::uint8_t> colors;   // 3 palette indices a set
    int background = 0;
};

// The tables of a split that grow with the picture, one element per cell or per area.
enum class SplitTable {
    cell_colors,  // each cell's colours and their pixel masks
    cell_items,   // each cell's item and colour set
    areas,        // each area's colours and colour set
    map,          // the map's tile numbers and flips
};

// What split_picture throws when it cannot have the memory for one of those tables: `bytes`
// for `count` elements of `table`.
struct SplitOutOfMemory {
    SplitTable table;
    std::size_t count;
    unsigned __int128 bytes;
};

// The palette index of each pixel value that is a master-palette colour, the preferred one of
// those that give it (core/color_scan.hpp); -1 for any other value (0, the transparent pixel,
// included).
int palette_index_of(std::uint32_t pixel);

// True with `result` filled, or false with `failure` filled. Throws SplitOutOfMemory when a
// table that grows with the picture cannot be had, std::bad_alloc when memory runs out for
// anything else (the items, the distinct tiles, the bank).
bool split_picture(const SplitRequest& request, SplitResult& result, SplitFailure& failure);

}  // namespace pixmural
