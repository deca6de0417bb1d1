// The tile format and the limits that follow from the index types: an 8x8 tile of 2-bit
// colour indices is 16 bytes, the low bit plane's eight row bytes then the high plane's, bit 7
// the leftmost pixel; a colour set is three palette indices (colour indices 1 to 3).
#pragma once

#include <cstddef>

namespace pixmural {

inline constexpr int tile_size = 8;
inline constexpr int tile_bytes = 16;
inline constexpr int color_set_bytes = 3;

// Colour-set numbers of a map are bytes; tile numbers of a map are bytes or 16 bits.
inline constexpr int max_color_sets = 256;
inline constexpr int byte_tile_numbers = 256;
inline constexpr int max_tile_numbers = 65536;

inline constexpr unsigned flip_left_right = 1, flip_top_bottom = 2, flip_bits = 3;

}  // namespace pixmural
