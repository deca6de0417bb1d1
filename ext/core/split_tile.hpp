// A tile as the split works on it: two 64-bit bit planes in the pixel scan's layout, compared,
// hashed, mirrored and stored as the tile format's 16 bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/flat_map.hpp"

namespace pixmural::split {

// A tile as two 64-bit planes in the scan's layout: bit 8y + x of `low` is bit 0 of pixel
// (y, x)'s colour index, of `high` bit 1.
struct Tile {
    std::uint64_t low, high;
    bool operator==(const Tile&) const = default;
    bool operator<(const Tile& other) const { return low != other.low ? low < other.low : high < other.high; }
};

inline std::size_t hash(const Tile& tile) {
    return static_cast<std::size_t>(hash_word(tile.low ^ hash_word(tile.high)));
}

// Each row byte's bits in reverse order: a row mirrored left-right in the scan's layout.
inline std::uint64_t mirror_left_right(std::uint64_t rows) {
    rows = ((rows >> 1) & 0x5555555555555555u) | ((rows & 0x5555555555555555u) << 1);
    rows = ((rows >> 2) & 0x3333333333333333u) | ((rows & 0x3333333333333333u) << 2);
    return ((rows >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((rows & 0x0F0F0F0F0F0F0F0Fu) << 4);
}

inline Tile flipped(const Tile& tile, unsigned flips) {
    Tile result = tile;
    if ((flips & 1) != 0) {
        result = {mirror_left_right(result.low), mirror_left_right(result.high)};
    }
    if ((flips & 2) != 0) {
        result = {__builtin_bswap64(result.low), __builtin_bswap64(result.high)};
    }
    return result;
}

// The least of a tile's four mirror images, and which flips make it from the tile.
inline Tile least_image(const Tile& tile, unsigned& flips) {
    Tile least = tile;
    flips = 0;
    for (unsigned f = 1; f < 4; ++f) {
        const Tile image = flipped(tile, f);
        if (image < least) {
            least = image;
            flips = f;
        }
    }
    return least;
}

// Bit 8y + x of `rows` to bit 7 - x of byte y: the scan's layout to plane bytes.
inline void store_planes(const Tile& tile, std::uint8_t* out) {
    const std::uint64_t low = mirror_left_right(tile.low), high = mirror_left_right(tile.high);
    std::memcpy(out, &low, sizeof low);
    std::memcpy(out + 8, &high, sizeof high);
}

}  // namespace pixmural::split
