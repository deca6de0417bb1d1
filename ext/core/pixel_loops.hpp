// The pixel loops of the tile renderer and the blit: plain C++ on pointers and strides, with
// no Python objects and no allocation. Callers prove the bounds; nothing here checks them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// spread_bits shifted to bit 1 of each byte: the high plane's share of a row's colour indices.
inline constexpr std::array<std::uint64_t, 256> spread_high_bits = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        table[b] = spread_bits[b] << 1;
    }
    return table;
}();

// The colour indices (0-3) of tile row y, one byte a pixel, leftmost first.
inline std::uint64_t row_color_indices(const std::uint8_t tile[tile_bytes], int y) {
    return spread_bits[tile[y]] | spread_high_bits[tile[y + tile_size]];
}

// Four pixels: the portable loops are written on 16-byte vectors, which SSE2 and NEON both
// have (a 32-byte GCC vector is split into scalar code on a target without 32-byte vectors).
using u32x4 = std::uint32_t __attribute__((vector_size(16)));

// The eight pixels of a tile row, as two u32x4 halves. A lane's mask is all ones where its bit
// is set in a plane byte; with colour index 0 mapping to 0, the pixel is
// (low & pixel 1) ^ (high & pixel 2) ^ (low & high & (pixel 1 ^ pixel 2 ^ pixel 3)).
struct RowDecoder {
    static constexpr u32x4 left_bits = {0x80, 0x40, 0x20, 0x10}, right_bits = {0x08, 0x04, 0x02, 0x01};
    u32x4 index_1, index_2, index_123;

    [[gnu::always_inline]] explicit RowDecoder(const ColorSetPixels& set)
        : index_1(u32x4{} + set.pixel_of_index[1]),
          index_2(u32x4{} + set.pixel_of_index[2]),
          index_123(u32x4{} + (set.pixel_of_index[1] ^ set.pixel_of_index[2] ^ set.pixel_of_index[3])) {}

    [[gnu::always_inline]] u32x4 half(u32x4 lower, u32x4 higher, u32x4 bits) const {
        const auto lower_bit = reinterpret_cast<u32x4>((lower & bits) == bits);
        const auto higher_bit = reinterpret_cast<u32x4>((higher & bits) == bits);
        return (lower_bit & index_1) ^ (higher_bit & index_2) ^ (lower_bit & higher_bit & index_123);
    }

    // The row of plane bytes `lower_value` and `higher_value` to the eight pixels at `out`.
    [[gnu::always_inline]] void row(std::uint8_t lower_value, std::uint8_t higher_value, void* out) const {
        const u32x4 lower = u32x4{} + lower_value, higher = u32x4{} + higher_value;
        const u32x4 left = half(lower, higher, left_bits), right = half(lower, higher, right_bits);
        std::memcpy(out, &left, sizeof left);
        std::memcpy(static_cast<std::byte*>(out) + sizeof left, &right, sizeof right);
    }
};

// Source pixel where it is non-zero, destination pixel elsewhere, for a V-sized block of
// adjacent pixels (a GCC vector of uint32). Applying it twice to a pixel gives the same result,
// so blocks may overlap each other (never source and destination).
template <class V>
[[gnu::always_inline]] inline void select_block(const std::byte* from, std::byte* to) {
    V value, under;
    std::memcpy(&value, from, sizeof value);
    std::memcpy(&under, to, sizeof under);
    value |= under & reinterpret_cast<V>(value == 0);
    std::memcpy(to, &value, sizeof value);
}

// select_block over the `bytes` bytes (a multiple of sizeof(V)) from `from` to `to`.
template <class V, std::ptrdiff_t bytes>
[[gnu::always_inline]] inline void select_blocks(const std::byte* from, std::byte* to) {
    static_assert(bytes % sizeof(V) == 0);
    for (std::ptrdiff_t j = 0; j < bytes; j += sizeof(V)) {
        select_block<V>(from + j, to + j);
    }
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
