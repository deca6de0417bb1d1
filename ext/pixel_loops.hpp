// The pixel loops of the tile renderer and the blit: plain C++ on pointers and strides, with
// no Python objects and no allocation. Callers prove the bounds; nothing here checks them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pixel_geometry.hpp"

namespace pixmural {

constexpr int tile_size = 8;
constexpr int tile_bytes = 16;  // low plane rows 0-7, then high plane rows 0-7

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

// Colour index of every pixel, row by row, mapped through `pixel_of_index`.
void decode_tile(const std::uint8_t tile[tile_bytes], const std::uint32_t pixel_of_index[4],
                 std::uint32_t pixels[tile_size * tile_size]);

// decode_tile straight into the top-left 8x8 corner of `destination`, which must have at
// least 8 rows and 8 columns, row by row. (A pointer: the build for the CPU is chosen at load
// time.)
extern void (*const render_tile_corner)(const std::uint8_t tile[tile_bytes],
                                        const std::uint32_t pixel_of_index[4],
                                        const PixelGeometry& destination);

// A rectangle of source rows [row_start, row_stop) and columns [column_start, column_stop)
// that lands at destination (row + row_offset, column + column_offset); both arrays hold it.
struct BlitRectangle {
    std::ptrdiff_t row_start, row_stop, column_start, column_stop, row_offset, column_offset;
};

// Copies the non-zero source pixels of the rectangle, which may be empty (a start not below
// its stop). The result is that of copying row-major, each source pixel read just before its
// write, also where the two arrays share memory or the destination's elements share bytes.
extern void (*const blit_rectangle)(const PixelGeometry& source, const PixelGeometry& destination,
                                    const BlitRectangle& rectangle);

// Whether two different elements of the rows x columns rectangle with these strides may share
// a byte. Conservative: true may be said of a rectangle whose elements do not overlap.
bool may_overlap_itself(std::ptrdiff_t rows, std::ptrdiff_t columns, std::ptrdiff_t row_stride,
                        std::ptrdiff_t column_stride);

}  // namespace pixmural
