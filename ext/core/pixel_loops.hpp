// The pixel loops of the tile renderer and the blit: plain C++ on pointers and strides, with
// no Python objects and no allocation. Callers prove the bounds; nothing here checks them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/color_set.hpp"
#include "core/pixel_geometry.hpp"
#include "core/tile_format.hpp"

namespace pixmural {

// Byte x of spread_bits[b] is bit 7 - x of b: a plane's row byte spread to one byte a pixel,
// leftmost pixel first (in the lowest byte).
inline constexpr std::array<std::uint64_t, 256> spread_bits = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned x = 0; x < 8; ++x) {
            table[b] |= static_cast<std::uint64_t>((b >> (7 - x)) & 1) << (8 * x);
        }
    }
    return table;
}();

// The colour indices (0-3) of tile row y, one byte a pixel, leftmost first.
inline std::uint64_t row_color_indices(const std::uint8_t tile[tile_bytes], int y) {
    return spread_bits[tile[y]] | spread_bits[tile[y + tile_size]] << 1;
}

// The 2-bit colour indices occurring in a tile, as a set: bit k is set when index k occurs.
unsigned color_indices_used(const std::uint8_t tile[tile_bytes]);

// Colour index of every pixel, row by row, mapped through the colour set.
void decode_tile(const std::uint8_t tile[tile_bytes], const ColorSetPixels& set,
                 std::uint32_t pixels[tile_size * tile_size]);

// A rectangle of source rows [row_start, row_stop) and columns [column_start, column_stop)
// that lands at destination (row + row_offset, column + column_offset); both arrays hold it.
struct BlitRectangle {
    std::ptrdiff_t row_start, row_stop, column_start, column_stop, row_offset, column_offset;
};

// The loops with a build for each CPU; `pixel_loops` is the one chosen at load time.
struct PixelLoops {
    // decode_tile straight into the top-left 8x8 corner of `destination`, which must have at
    // least 8 rows and 8 columns, row by row.
    void (*render_tile_corner)(const std::uint8_t tile[tile_bytes], const ColorSetPixels& set,
                               const PixelGeometry& destination);
    // Copies the non-zero source pixels of the rectangle, which may be empty (a start not
    // below its stop). The result is that of copying row-major, each source pixel read just
    // before its write, also where the two arrays share memory or the destination's elements
    // share bytes.
    void (*blit_rectangle)(const PixelGeometry& source, const PixelGeometry& destination,
                           const BlitRectangle& rectangle);
};
extern const PixelLoops pixel_loops;

// Whether two different elements of the rows x columns rectangle with these strides may share
// a byte. Conservative: true may be said of a rectangle whose elements do not overlap.
bool may_overlap_itself(std::ptrdiff_t rows, std::ptrdiff_t columns, std::ptrdiff_t row_stride,
                        std::ptrdiff_t column_stride);

}  // namespace pixmural
