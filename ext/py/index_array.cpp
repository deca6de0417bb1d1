// Index arrays: the type, dimension and element-type checks with the messages callers see.
#include "py/index_array.hpp"

#include <cstring>

#include "py/messages.hpp"

namespace pixmural {
namespace {

// The %s takes a description that read_palette composes first, because its wording depends on the
// number of dimensions.
constexpr const char* palette_error = "palette must be a one-dimensional array of 64 uint32, not %s";

constexpr const char* dimensions_error = "%s must have 2 dimensions, not %d";
constexpr const char* dtype_error = "%s must be an array of %s, not %.200s";
constexpr const char* integer_dtype_error = "%s must be an array of integers, not %.200s";
constexpr const char* too_many_dimensions_error = "%s must have at most %d dimensions, not %d";
constexpr const char* byte_order_error = "%s must be in the machine's byte order";

const char* describe(IndexDtype dtype) {
    switch (dtype) {
        case IndexDtype::uint8_or_uint16: return "uint8 or uint16";
        case IndexDtype::uint8: return "uint8";
        case IndexDtype::signed_integer: return "signed integers (int8 to int64)";
    }
    // Reached only by a value outside the enumerators; the empty string still gives the %s in
    // dtype_error something to print.
    return "";
}

bool accepts(IndexDtype dtype, int type_num) {
    switch (dtype) {
        case IndexDtype::uint8_or_uint16: return type_num == NPY_UINT8 || type_num == NPY_UINT16;
        case IndexDtype::uint8: return type_num == NPY_UINT8;
        case IndexDtype::signed_integer:
            // NumPy gives long and long long separate type numbers even where both are 64 bits
            // wide, so leaving one out would refuse some int64 arrays.
            return type_num == NPY_BYTE || type_num == NPY_SHORT || type_num == NPY_INT ||
                   type_num == NPY_LONG || type_num == NPY_LONGLONG;
    }
    return false;
}

}  // namespace

// Keeps what follows the last dot of the scalar type's name: "numpy.uint16" gives "uint16", and a
// name without a dot is returned whole. The result points into the type's own string, so nothing
// is to be freed.
const char* dtype_name(const PyArray_Descr* descr) {
    const char* name = descr->typeobj->tp_name;
    const char* dot = std::strrchr(name, '.');
    return dot == nullptr ? name : dot + 1;
}

bool check_index_argument(PyObject* object, const char* parameter) {
    // The read functions below cast their object to an array without testing it, so this check has
    // to come first.
    return PyArray_Check(object) || raise_not_ndarray(object, parameter);
}

// Writes `grid` only after all checks have passed; on failure it is left as it was and a
// ValueError is set.
bool read_index_grid(PyObject* object, const char* parameter, IndexDtype dtype, IndexGrid& grid) {
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) != 2) {
        PyErr_Format(PyExc_ValueError, dimensions_error, parameter, PyArray_NDIM(array));
        return false;
    }
    const PyArray_Descr* descr = PyArray_DESCR(array);
    if (!accepts(dtype, descr->type_num)) {
        PyErr_Format(PyExc_ValueError, dtype_error, parameter, describe(dtype), dtype_name(descr));
        return false;
    }
    // Single-byte elements have byte order '|', so they pass whatever the machine.
    if (descr->byteorder == '>') {
        PyErr_Format(PyExc_ValueError, byte_order_error, parameter);
        return false;
    }
    // The grid borrows the array's memory without taking a reference, so the array must outlive
    // it. Strides are in bytes and may be negative, as in a reversed view.
    grid = {static_cast<const std::byte*>(PyArray_DATA(array)),
            PyArray_DIM(array, 0),
            PyArray_DIM(array, 1),
            PyArray_STRIDE(array, 0),
            PyArray_STRIDE(array, 1),
            static_cast<int>(PyArray_ITEMSIZE(array)),
            dtype == IndexDtype::signed_integer};
    return true;
}

// Takes signed and unsigned integers of any width, but not bool, which NumPy does not count among
// its integer types.
bool read_integer_array(PyObject* object, const char* parameter, IntegerArray& integers) {
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    const PyArray_Descr* descr = PyArray_DESCR(array);
    if (!PyTypeNum_ISINTEGER(descr->type_num)) {
        PyErr_Format(PyExc_TypeError, integer_dtype_error, parameter, dtype_name(descr));
        return false;
    }
    const int dimensions = PyArray_NDIM(array);
    // Must precede the loop, which writes one shape and one stride entry per axis.
    if (dimensions > IntegerArray::max_dimensions) {
        PyErr_Format(PyExc_ValueError, too_many_dimensions_error, parameter, IntegerArray::max_dimensions,
                     dimensions);
        return false;
    }
    integers.data = static_cast<const std::byte*>(PyArray_DATA(array));
    integers.dimensions = dimensions;
    // Entries from `dimensions` on are not written; a zero-dimensional array writes none.
    for (int axis = 0; axis < dimensions; ++axis) {
        integers.shape[axis] = PyArray_DIM(array, axis);
        integers.strides[axis] = PyArray_STRIDE(array, axis);
    }
    integers.item_size = static_cast<int>(PyArray_ITEMSIZE(array));
    integers.is_signed = PyTypeNum_ISSIGNED(descr->type_num);
    // Big-endian data is recorded here rather than refused as in read_index_grid, so whoever loads
    // the elements must heed this flag.
    integers.swapped = descr->byteorder == '>';
    return true;
}

bool read_palette(PyObject* object, std::uint32_t (&pixels)[palette_size]) {
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    const PyArray_Descr* descr = PyArray_DESCR(array);
    // The dimension count is tested first, so that a zero-dimensional array is never asked for the
    // length of axis 0.
    if (PyArray_NDIM(array) != 1 || PyArray_DIM(array, 0) != static_cast<npy_intp>(palette_size) ||
        descr->type_num != NPY_UINT32 || descr->byteorder == '>') {
        char text[120];
        if (PyArray_NDIM(array) == 1) {
            // 64 big-endian elements read "64 big-endian uint32"; without the prefix the message
            // would refuse exactly what it asks for.
            PyOS_snprintf(text, sizeof text, "%zd %s%s", static_cast<Py_ssize_t>(PyArray_DIM(array, 0)),
                          descr->byteorder == '>' ? "big-endian " : "", dtype_name(descr));
        } else {
            PyOS_snprintf(text, sizeof text, "a %d-dimensional array of %s", PyArray_NDIM(array), dtype_name(descr));
        }
        PyErr_Format(PyExc_ValueError, palette_error, text);
        return false;
    }
    const auto* data = static_cast<const std::byte*>(PyArray_DATA(array));
    const npy_intp stride = PyArray_STRIDE(array, 0);
    for (unsigned k = 0; k < palette_size; ++k) {
        // Stepping by the stride copies views correctly: for a reversed palette with stride -4,
        // element 63 is read 252 bytes before `data`.
        pixels[k] = load_element<std::uint32_t>(data + static_cast<npy_intp>(k) * stride);
    }
    return true;
}

}  // namespace pixmural
