// Where the pixels of a two-dimensional array of uint32 are in memory. Plain C++: the pixel
// loops work on this and know nothing of Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pixmural {

// Element (row, column) is the uint32 at data + row * row_stride + column * column_stride;
// strides are in bytes and may be negative, zero, or not a multiple of 4. `PixelGeometry{}` is
// the empty geometry; a plain declaration leaves the fields unset, for the per-call objects
// that set them at once.
struct PixelGeometry {
    std::byte* data;
    std::ptrdiff_t rows;
    std::ptrdiff_t columns;
    std::ptrdiff_t row_stride;
    std::ptrdiff_t column_stride;

    std::byte* at(std::ptrdiff_t row, std::ptrdiff_t column) const {
        return data + row * row_stride + column * column_stride;
    }
};

// Element access without assuming 4-byte alignment.
inline std::uint32_t load_pixel(const std::byte* address) {
    std::uint32_t value;
    std::memcpy(&value, address, sizeof value);
    return value;
}

inline void store_pixel(std::byte* address, std::uint32_t value) {
    std::memcpy(address, &value, sizeof value);
}

}  // namespace pixmural
