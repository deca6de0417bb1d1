// A colour set as pixels: colour index 0 is the transparent pixel 0, colour indices 1 to 3 are
// the opaque palette colours of the set's three palette indices. Every pixel routine looks
// colours up through this.
#pragma once

#include <cstdint>

#include "core/palette.hpp"

namespace pixmural {

// The opaque pixel of a palette index, which must be below palette_size.
inline std::uint32_t palette_pixel(unsigned palette_index) {
    return opaque_alpha | master_palette[palette_index];
}

inline bool is_palette_index(unsigned value) {
    return value < palette_size;
}

struct ColorSetPixels {
    std::uint32_t pixel_of_index[4];

    // The set of three palette indices at `set`, each below palette_size.
    static ColorSetPixels of(const std::uint8_t set[3]) {
        return {{0, palette_pixel(set[0]), palette_pixel(set[1]), palette_pixel(set[2])}};
    }
};

}  // namespace pixmural
