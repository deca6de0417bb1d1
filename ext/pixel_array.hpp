// Pixel arrays: the argument check, the strided view acquired through the buffer protocol and
// validated as a two-dimensional array of native 4-byte unsigned integers, and bounds-checked
// element access.
#pragma once

#include <Python.h>

#include "pixel_geometry.hpp"

namespace pixmural {

// The numpy.ndarray type, set once at module start-up.
extern PyObject* ndarray_type;

// Passes numpy.ndarray and its subclasses, and None where `allow_none`; TypeError naming
// `parameter` otherwise.
bool check_array_argument(PyObject* object, const char* parameter, bool allow_none = true);

// Address of element (row, column), or null with IndexError set. Negative indices are out of
// range; the column is checked first.
std::byte* checked_element(const PixelGeometry& geometry, Py_ssize_t row, Py_ssize_t column);

enum class Access { read, write };

// A buffer view held for one call and released when the object goes out of scope. None gives
// the empty view (no pixels, nothing to release). The geometry comes from the view actually
// acquired, never from the object's own attributes.
class PixelView {
public:
    PixelView() = default;
    PixelView(const PixelView&) = delete;
    PixelView& operator=(const PixelView&) = delete;
    ~PixelView() { release(); }

    // False with an exception set if the exporter refuses or the view is not a pixel array;
    // the view is then empty.
    bool acquire(PyObject* object, Access access);
    void release();

    const PixelGeometry& geometry() const { return geometry_; }

private:
    Py_buffer buffer_{};
    bool held_ = false;
    PixelGeometry geometry_{};
};

}  // namespace pixmural
