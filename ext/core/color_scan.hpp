// The split's first pass, the colour scan: each 8x8 cell's colours (at most four besides
// transparent) as palette indices, with a 64-bit mask of the pixels of each (bit 8y + x is
// pixel (y, x)); and the palette index of a pixel value, through a hash of the palette's pixel
// values (the master palette's or a given one).
#pragma once

#include <array>
#include <cstdint>

#include "core/bit_count.hpp"
#include "core/palette.hpp"
#include "core/pixel_geometry.hpp"
#include "core/tile_split.hpp"

namespace pixmural::split {

inline constexpr int cell_size = tile_size;

// The palette index reported for a colour that several entries give: 0x0F if it is one of
// them, else 0x30 if it is one of them, else the lowest (0x0F for the master palette's blacks,
// 0x30 for its whites), the indices the files of other tools use.
inline constexpr std::array<unsigned, 2> preferred_indices = {0x0F, 0x30};

// Pixel values to palette indices for one palette of 64 non-zero pixel values: a hash table
// with linear probing (collision-free for the master palette and nearly every other), and the
// preferred index of each entry's colour.
struct PaletteLookup {
    static constexpr int bits = 10;
    static constexpr unsigned slots = 1u << bits;
    std::uint32_t multiplier = 0;
    std::array<std::uint32_t, slots> pixel{};  // 0 in empty slots, which end a probe
    std::array<std::uint8_t, slots> index{};
    std::array<std::uint8_t, palette_size> preferred{};

    constexpr unsigned slot(std::uint32_t value) const { return (value * multiplier) >> (32 - bits); }

    // The preferred palette index of pixel value `value`; -1 for a value that is no entry's
    // (0, the transparent pixel, included).
    constexpr int index_of(std::uint32_t value) const {
        for (unsigned s = slot(value);; s = (s + 1) % slots) {
            if (pixel[s] == value) {
                return value != 0 ? index[s] : -1;
            }
            if (pixel[s] == 0) {
                return -1;
            }
        }
    }

    // The lookup of `palette`, whose 64 values are all non-zero.
    static constexpr PaletteLookup of(const std::array<std::uint32_t, palette_size>& palette) {
        PaletteLookup lookup;
        for (unsigned i = 0; i < palette_size; ++i) {
            unsigned chosen = 0;
            while (palette[chosen] != palette[i]) {
                ++chosen;
            }
            for (unsigned preferred : {preferred_indices[1], preferred_indices[0]}) {
                if (palette[preferred] == palette[i]) {
                    chosen = preferred;
                }
            }
            lookup.preferred[i] = static_cast<std::uint8_t>(chosen);
        }
        // The first of a few multipliers that places every value in its own slot; where none
        // does, the last, whose collisions the probe resolves.
        constexpr int tries = 256;
        for (int t = 0; t < tries; ++t) {
            lookup.multiplier = 0x9E3779B1u + 2u * static_cast<std::uint32_t>(t);
            lookup.pixel.fill(0);
            bool collision = false;
            for (unsigned i = 0; i < palette_size; ++i) {
                unsigned s = lookup.slot(palette[i]);
                while (lookup.pixel[s] != 0 && lookup.pixel[s] != palette[i]) {
                    collision = true;
                    s = (s + 1) % slots;
                }
                lookup.pixel[s] = palette[i];
                lookup.index[s] = lookup.preferred[i];
            }
            if (!collision) {
                break;
            }
        }
        return lookup;
    }
};

inline constexpr std::array<std::uint32_t, palette_size> master_pixels = [] {
    std::array<std::uint32_t, palette_size> pixels{};
    for (unsigned i = 0; i < palette_size; ++i) {
        pixels[i] = opaque_alpha | master_palette[i];
    }
    return pixels;
}();

inline constexpr PaletteLookup master_lookup = PaletteLookup::of(master_pixels);

// A cell's colours (palette indices, the preferred one of each colour) and their pixel masks; transparent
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

// Every cell of `picture` (rows and columns multiples of 8) into `cells`, row-major, its
// colours those of `palette`: false with `failure` filled at the first pixel that is no palette colour or the first cell with a
// fifth colour. Where the cells' rows are contiguous, a row's eight pixels are compared with
// each colour met so far at once, on vectors.
bool scan_cells(const PixelGeometry& picture, const PaletteLookup& palette, CellColors* cells,
                SplitFailure& failure);

}  // namespace pixmural::split
