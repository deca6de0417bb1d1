// The split's first pass, the colour scan: each 8x8 cell's colours (at most four besides
// transparent) as palette indices, with a 64-bit mask of the pixels of each (bit 8y + x is
// pixel (y, x)); and the palette index of a pixel value, through a perfect hash of the opaque
// palette pixels.
#pragma once

#include <array>
#include <cstdint>

#include "core/bit_count.hpp"
#include "core/palette.hpp"
#include "core/pixel_geometry.hpp"
#include "core/tile_split.hpp"

namespace pixmural::split {

inline constexpr int cell_size = tile_size;

// The lowest palette index of each palette entry's colour.
inline constexpr std::array<std::uint8_t, palette_size> lowest_index = [] {
    std::array<std::uint8_t, palette_size> lowest{};
    for (unsigned i = 0; i < palette_size; ++i) {
        unsigned j = 0;
        while (master_palette[j] != master_palette[i]) {
            ++j;
        }
        lowest[i] = static_cast<std::uint8_t>(j);
    }
    return lowest;
}();

// A cell's colours (palette indices, lowest of each colour) and their pixel masks; transparent
// pixels are in none.
struct CellColors {
    std::uint64_t mask[4];
    std::uint8_t color[4];
    int count;

    std::uint64_t color_bits() const {
        std::uint64_t bits = 0;
        for (int k = 0; k < count; ++k) {
            bits |= bit_mask(color[k]);
        }
        return bits;
    }
};

// Every cell of `picture` (rows and columns multiples of 8) into `cells`, row-major: false with
// `failure` filled at the first pixel that is no palette colour or the first cell with a
// fifth colour. AVX2 where the cells' rows are contiguous: a row's eight pixels are compared
// with each colour met so far at once.
bool scan_cells(const PixelGeometry& picture, CellColors* cells, SplitFailure& failure);

}  // namespace pixmural::split
