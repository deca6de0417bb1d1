// A tile's colour indices on 16-byte vectors and by table, one byte a pixel, for the portable
// loops that decode tiles (the tile codec, the layers' decoded tiles): rows 0-3 on vectors
// (each plane byte unpacked to its eight pixels, two rows a vector) and rows 4-7 by table
// (spread_bits), so that the vector units and the load and integer units share each tile.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/pixel_loops.hpp"
#include "core/tile_format.hpp"

namespace pixmural {

using u8x16 = std::uint8_t __attribute__((vector_size(16)));

// Each pixel's bit in its row's plane byte, for two rows: pixel x holds bit 7 - x.
inline constexpr u8x16 tile_pixel_bit = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01,
                                         0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

// Colour indices of two rows from `low` and `high`, whose bytes 0-7 hold the low and high
// plane bytes of the first row and bytes 8-15 those of the second. The high plane's mask of
// -1s is turned into 2s; subtracting the low plane's -1s adds 1.
[[gnu::always_inline]] inline u8x16 two_tile_rows(u8x16 low, u8x16 high) {
    const auto low_set = reinterpret_cast<u8x16>((low & tile_pixel_bit) == tile_pixel_bit);
    const auto high_set = reinterpret_cast<u8x16>((high & tile_pixel_bit) == tile_pixel_bit);
    return (high_set & 2) - low_set;
}

// Rows 0-3 of a tile's colour indices, rows 0 and 1 in rows[0], 2 and 3 in rows[1]: each of
// the rows' plane bytes repeated over eight bytes by unpacking with itself (bytes, then pairs,
// then quadruples), which SSE2 and NEON both do without a byte shuffle.
[[gnu::always_inline]] inline void decode_rows_0_to_3(const std::uint8_t* tile, u8x16 rows[2]) {
    u8x16 bytes;
    std::memcpy(&bytes, tile, sizeof bytes);
    const u8x16 low = __builtin_shufflevector(bytes, bytes, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    const u8x16 high =
        __builtin_shufflevector(bytes, bytes, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
    const u8x16 low4 = __builtin_shufflevector(low, low, 0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7);
    const u8x16 high4 = __builtin_shufflevector(high, high, 0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7);
    const auto rows_0_1 = [](u8x16 v) {
        return __builtin_shufflevector(v, v, 0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7);
    };
    const auto rows_2_3 = [](u8x16 v) {
        return __builtin_shufflevector(v, v, 8, 9, 10, 11, 8, 9, 10, 11, 12, 13, 14, 15, 12, 13, 14, 15);
    };
    rows[0] = two_tile_rows(rows_0_1(low4), rows_0_1(high4));
    rows[1] = two_tile_rows(rows_2_3(low4), rows_2_3(high4));
}

// Rows 4-7 of a tile's colour indices, row 4 + i in rows[i]. The low plane's bytes come from
// one load and shifts, the high plane's from loads, which shares the work between the load and
// the integer units.
[[gnu::always_inline]] inline void decode_rows_4_to_7(const std::uint8_t* tile, std::uint64_t rows[4]) {
    std::uint32_t low_plane;
    std::memcpy(&low_plane, tile + 4, sizeof low_plane);
    for (int i = 0; i < 4; ++i) {
        rows[i] = spread_bits[(low_plane >> (8 * i)) & 0xFF] | spread_high_bits[tile[4 + i + tile_size]];
    }
}

}  // namespace pixmural
