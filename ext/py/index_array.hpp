// Index arrays: two-dimensional NumPy arrays of integers (tile numbers, colour sets, flips,
// sprite rows), any strides, read from the array's own fields. They are only read and their
// fields are read without an export, so taking them runs no Python code.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>

#include "py/numpy_api.hpp"

namespace pixmural {

enum class IndexDtype {
    uint8_or_uint16,  // tile numbers
    uint8,            // colour sets, flips
    signed_integer,   // sprite rows: int8 to int64
};

// An element of type T at `element`, read through memcpy: arrays need not be aligned.
template <class T>
inline T load_element(const std::byte* element) {
    T value;
    std::memcpy(&value, element, sizeof value);
    return value;
}

struct IndexGrid {
    const std::byte* data;
    npy_intp rows, columns, row_stride, column_stride;
    int item_size;
    bool is_signed;

    const std::byte* element(npy_intp row, npy_intp column) const {
        return data + row * row_stride + column * column_stride;
    }

    // Element (row, column) of any of the integer types, widened.
    std::int64_t at(npy_intp row, npy_intp column) const {
        const std::byte* address = element(row, column);
        switch (item_size) {
            case 1:
                return is_signed ? load_element<std::int8_t>(address) : load_element<std::uint8_t>(address);
            case 2:
                return is_signed ? load_element<std::int16_t>(address) : load_element<std::uint16_t>(address);
            case 4: return load_element<std::int32_t>(address);
            default: return load_element<std::int64_t>(address);
        }
    }
};

// TypeError naming `parameter` unless `object` is a NumPy array (or subclass).
bool check_index_argument(PyObject* object, const char* parameter);

// The grid of an object that passed check_index_argument: ValueError naming `parameter` unless
// it has two dimensions and an element type of `dtype` in the machine's byte order.
bool read_index_grid(PyObject* object, const char* parameter, IndexDtype dtype, IndexGrid& grid);

}  // namespace pixmural
