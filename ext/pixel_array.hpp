// Pixel arrays: the argument check, the strided view acquired through the buffer protocol and
// validated as a two-dimensional array of native 4-byte unsigned integers, and bounds-checked
// element access.
#pragma once

#include <Python.h>

#include "numpy_api.hpp"
#include "pixel_geometry.hpp"

namespace pixmural {

// The numpy.ndarray type, set once at module start-up.
extern PyObject* ndarray_type;

bool check_array_argument_general(PyObject* object, const char* parameter, bool allow_none);

// Passes numpy.ndarray and its subclasses, and None where `allow_none`; TypeError naming
// `parameter` otherwise.
inline bool check_array_argument(PyObject* object, const char* parameter, bool allow_none = true) {
    return Py_IS_TYPE(object, reinterpret_cast<PyTypeObject*>(ndarray_type)) ||
           check_array_argument_general(object, parameter, allow_none);
}

// Address of element (row, column), or null with IndexError set. Negative indices are out of
// range; the column is checked first.
std::byte* checked_element(const PixelGeometry& geometry, Py_ssize_t row, Py_ssize_t column);

enum class Access { read, write };

// NumPy's internal flag for arrays that warn on their first write (results of
// broadcast_arrays, for one); their export issues that warning, so they take the buffer protocol.
constexpr unsigned numpy_warn_on_write = 1u << 31;
static_assert(NPY_BYTE_ORDER == NPY_LITTLE_ENDIAN, "pixel arrays are read as little-endian uint32");

// The geometry straight from an exact numpy.ndarray that its own buffer export would accept
// as a pixel array without a word: two dimensions, native uint32, writable where written, no
// write warning. Such an export runs no Python code and gives exactly these fields; anything
// else (subclasses included) takes the buffer protocol, with its checks and messages.
inline bool plain_pixel_array(PyObject* object, Access access, PixelGeometry& geometry) {
    if (!Py_IS_TYPE(object, reinterpret_cast<PyTypeObject*>(ndarray_type))) {
        return false;
    }
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    const PyArray_Descr* descr = PyArray_DESCR(array);
    const auto flags = static_cast<unsigned>(PyArray_FLAGS(array));
    if (PyArray_NDIM(array) != 2 || descr->type_num != NPY_UINT32 ||
        (descr->byteorder != '=' && descr->byteorder != '<') || (flags & numpy_warn_on_write) != 0 ||
        (access == Access::write && (flags & NPY_ARRAY_WRITEABLE) == 0)) {
        return false;
    }
    const npy_intp* shape = PyArray_DIMS(array);
    const npy_intp* strides = PyArray_STRIDES(array);
    geometry = {static_cast<std::byte*>(PyArray_DATA(array)), shape[0], shape[1], strides[0], strides[1]};
    return true;
}

// A buffer view held for one call and released when the object goes out of scope. None gives
// the empty view (no pixels, nothing to release). The geometry comes from the view actually
// acquired, never from the object's own attributes.
class PixelView {
public:
    PixelView() = default;
    PixelView(const PixelView&) = delete;
    PixelView& operator=(const PixelView&) = delete;
    ~PixelView() {
        if (held_) {
            release();
        }
    }

    // False with an exception set if the exporter refuses or the view is not a pixel array;
    // the view is then empty. Call once per view.
    bool acquire(PyObject* object, Access access) {
        return plain_pixel_array(object, access, geometry_) || acquire_general(object, access);
    }

    const PixelGeometry& geometry() const { return geometry_; }

private:
    bool acquire_general(PyObject* object, Access access);
    void release();

    Py_buffer buffer_;  // filled by the exporter; meaningful only while held_
    bool held_ = false;
    PixelGeometry geometry_;  // set by acquire
};

}  // namespace pixmural
