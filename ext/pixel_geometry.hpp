// Where the pixels of a two-dimensional array of uint32 are in memory. Plain C++: the pixel
// loops work on this and know nothing of Python.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixmural {

// Element (row, column) is the uint32 at data + row * row_stride + column * column_stride;
// strides are in bytes and may be negative or zero.
struct PixelGeometry {
    std::byte* data = nullptr;
    std::ptrdiff_t rows = 0;
    std::ptrdiff_t columns = 0;
    std::ptrdiff_t row_stride = 0;
    std::ptrdiff_t column_stride = 0;

    std::uint32_t* at(std::ptrdiff_t row, std::ptrdiff_t column) const {
        return reinterpret_cast<std::uint32_t*>(data + row * row_stride + column * column_stride);
    }
};

}  // namespace pixmural
