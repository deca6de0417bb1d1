// Index arrays: two-dimensional NumPy arrays of integers (tile numbers, colour sets, flips,
// sprite rows), any strides, read from the array's own fields. They are only read and their
// fields are read without an export, so taking them runs no Python code.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>

#include "core/palette.hpp"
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

// An integer array of up to three dimensions of any integer type and byte order, any strides
// (colour indices to encode, one tile or a stack of them).
struct IntegerArray {
    static constexpr int max_dimensions = 3;
    const std::byte* data;
    int dimensions;
    npy_intp shape[max_dimensions];
    npy_intp strides[max_dimensions];
    int item_size;
    bool is_signed;
    bool swapped;  // not in the machine's byte order

    // Whether every element is a single byte in a row, row-major.
    bool contiguous_bytes() const {
        npy_intp stride = 1;
        for (int axis = dimensions; axis-- > 0;) {
            if (shape[axis] != 1 && strides[axis] != stride) {
                return false;
            }
            stride *= shape[axis];
        }
        return item_size == 1;
    }

    // The element at byte offset `offset` from data, widened; `negative` says whether it is
    // below 0, and then `value` is its two's-complement bits.
    std::uint64_t at(npy_intp offset, bool& negative) const {
        const std::byte* address = data + offset;
        std::uint64_t value = 0;
        switch (item_size) {
            case 1: value = load_element<std::uint8_t>(address); break;
            case 2: {
                const auto raw = load_element<std::uint16_t>(address);
                value = swapped ? __builtin_bswap16(raw) : raw;
                break;
            }
            case 4: {
                const auto raw = load_element<std::uint32_t>(address);
                value = swapped ? __builtin_bswap32(raw) : raw;
                break;
            }
            default: {
                const auto raw = load_element<std::uint64_t>(address);
                value = swapped ? __builtin_bswap64(raw) : raw;
                break;
            }
        }
        const int sign_bit = 8 * item_size - 1;
        negative = is_signed && ((value >> sign_bit) & 1) != 0;
        if (negative && item_size < 8) {
            value |= ~std::uint64_t{0} << sign_bit;  // sign-extended
        }
        return value;
    }
};

// "int32" for numpy.int32: the scalar type's name without its module.
const char* dtype_name(const PyArray_Descr* descr);

// The 64 pixels of a palette argument (a NumPy array that passed check_index_argument), in
// place of the master palette's colours: ValueError unless it is one-dimensional, of 64 native
// uint32, any strides. Runs no Python code.
bool read_palette(PyObject* object, std::uint32_t (&pixels)[palette_size]);

// TypeError naming `parameter` unless `object` is a NumPy array (or subclass).
bool check_index_argument(PyObject* object, const char* parameter);

// The grid of an object that passed check_index_argument: ValueError naming `parameter` unless
// it has two dimensions and an element type of `dtype` in the machine's byte order.
bool read_index_grid(PyObject* object, const char* parameter, IndexDtype dtype, IndexGrid& grid);

// The integer array of an object that passed check_index_argument: TypeError naming
// `parameter` unless its element type is an integer type (bool is not), ValueError unless it
// has at most IntegerArray::max_dimensions dimensions.
bool read_integer_array(PyObject* object, const char* parameter, IntegerArray& array);

}  // namespace pixmural
