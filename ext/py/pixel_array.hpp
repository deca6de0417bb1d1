// Pixel arrays: the argument check, the strided view acquired through the buffer protocol and
// validated as a two-dimensional array of native 4-byte unsigned integers, bounds-checked
// element access, and the check that an array is still laid out as it was when its view was
// taken, made once no more Python code can run in the call.
#pragma once

#include <Python.h>

#include <cstdint>

#include "core/pixel_geometry.hpp"
#include "py/numpy_api.hpp"
#include "py/process_state.hpp"

namespace pixmural {

enum class Access { read, write };

namespace detail {

bool check_array_argument_general(PyObject* object, const char* parameter, bool allow_none);

// NumPy's internal flag for arrays that warn on their first write (results of
// broadcast_arrays, for one); a writable export issues that warning, which runs Python code.
constexpr unsigned numpy_warn_on_write = 1u << 31;
static_assert(NPY_BYTE_ORDER == NPY_LITTLE_ENDIAN, "pixel arrays are read as little-endian uint32");

}  // namespace detail

// Passes numpy.ndarray and its subclasses, and None where `allow_none`; TypeError naming
// `parameter` otherwise.
inline bool check_array_argument(PyObject* object, const char* parameter, bool allow_none = true) {
    return Py_IS_TYPE(object, reinterpret_cast<PyTypeObject*>(process_state.ndarray_type)) ||
           detail::check_array_argument_general(object, parameter, allow_none);
}

// Stores `pixels` (row-major, `columns` to a row) into the top-left corner of `destination`
// pixel by pixel, each with a bounds check: a destination smaller than the block keeps the
// pixels before the first one outside it, and IndexError "Out of bounds on buffer access
// (axis N)" is set.
bool store_block_checked(const PixelGeometry& destination, const std::uint32_t* pixels, int rows,
                         int columns);

// Where a NumPy array's own fields put its memory (and, for a written array, whether it is
// writable), for telling whether Python code changed it.
struct ArrayLayout {
    const void* data;
    int dimensions;
    npy_intp shape[2];
    npy_intp strides[2];
    bool writeable;  // recorded for written arrays only

    static ArrayLayout of(PyArrayObject* array, Access access) {
        ArrayLayout layout{};
        layout.data = PyArray_DATA(array);
        layout.dimensions = PyArray_NDIM(array);
        if (layout.dimensions == 2) {
            for (int axis = 0; axis < 2; ++axis) {
                layout.shape[axis] = PyArray_DIM(array, axis);
                layout.strides[axis] = PyArray_STRIDE(array, axis);
            }
        }
        layout.writeable = access == Access::write && PyArray_ISWRITEABLE(array);
        return layout;
    }
    bool operator==(const ArrayLayout&) const = default;
};

namespace detail {

// The geometry from the fields of a NumPy array that NumPy's own buffer export would accept
// as a pixel array without a word: two dimensions, native uint32, writable where written, no
// write warning. For an object of NumPy's own array type such an export runs no Python code
// and gives exactly these fields. `usual_descr`, where given, is NumPy's own uint32
// descriptor, which nearly every such array shares: it is told by its address.
inline bool pixel_array_layout(PyArrayObject* array, Access access, PixelGeometry& geometry,
                               const PyArray_Descr* usual_descr = nullptr) {
    const PyArray_Descr* descr = PyArray_DESCR(array);
    const auto flags = static_cast<unsigned>(PyArray_FLAGS(array));
    const unsigned required = access == Access::write ? NPY_ARRAY_WRITEABLE : 0;
    if (PyArray_NDIM(array) != 2 || (flags & (numpy_warn_on_write | required)) != required ||
        (descr != usual_descr &&
         (descr->type_num != NPY_UINT32 || (descr->byteorder != '=' && descr->byteorder != '<')))) {
        return false;
    }
    const npy_intp* shape = PyArray_DIMS(array);
    const npy_intp* strides = PyArray_STRIDES(array);
    geometry = {static_cast<std::byte*>(PyArray_DATA(array)), shape[0], shape[1], strides[0], strides[1]};
    return true;
}

// The field path: pixel_array_layout for an object of NumPy's own array type; anything else
// (subclasses included) takes the buffer protocol, with its checks and messages.
inline bool pixel_array_fields(PyObject* object, Access access, PixelGeometry& geometry) {
    return Py_IS_TYPE(object, &PyArray_Type) &&
           pixel_array_layout(reinterpret_cast<PyArrayObject*>(object), access, geometry);
}

}  // namespace detail

// What tells the usual pixel array with two comparisons, taken once NumPy is imported:
// NumPy's own array type where numpy.ndarray is that type (as it is unless numpy.ndarray was
// replaced before the import; null otherwise), so that an object of that type passes
// check_array_argument and a view of it takes the field path, and NumPy's uint32 descriptor.
struct ExactArrays {
    PyTypeObject* type;
    const PyArray_Descr* uint32_descr;

    // Null descriptor with an exception set on failure. The descriptor's reference is kept for
    // the life of the process.
    static ExactArrays of_this_process() {
        PyArray_Descr* descr = PyArray_DescrFromType(NPY_UINT32);
        const bool own_type = process_state.ndarray_type == reinterpret_cast<PyObject*>(&PyArray_Type);
        return {own_type ? &PyArray_Type : nullptr, descr};
    }
};

// The geometry of an object of `arrays.type` that a view would take on the field path, read
// the same way: no Python code runs, nothing is held, and false (no exception) sends any
// other object to check_array_argument and PixelView.
inline bool exact_pixel_array(PyObject* object, const ExactArrays& arrays, Access access,
                              PixelGeometry& geometry) {
    return Py_IS_TYPE(object, arrays.type) &&
           detail::pixel_array_layout(reinterpret_cast<PyArrayObject*>(object), access, geometry,
                                      arrays.uint32_descr);
}

class PixelView;
bool acquire_source_and_destination(PyObject* source, PixelView& source_view, PyObject* destination,
                                    PixelView& destination_view);

// A pixel-array view held for one call and released when the object goes out of scope. None
// gives the empty view (no pixels, nothing to release). The geometry is that of the view
// acquired: read from the array's own fields where NumPy's own export would give exactly
// those, from the buffer protocol otherwise.
//
// Python code that runs after a view is taken (another argument's export, a warning hook, a
// thread scheduled meanwhile) may reallocate a NumPy array's memory: resize(refcheck=False)
// does so even while a view of it is exported. So the array's own layout is recorded with the
// view, and `unchanged` compares it again once no more Python code can run in the call.
// Exporters that hand out memory of another object are trusted to keep it alive.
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
    // the view is then empty. Call once per view, or again after a view on the field path,
    // which holds nothing.
    bool acquire(PyObject* object, Access access) {
        return acquire_from_fields(object, access) || acquire_by_export(object, access);
    }

    // Whether a NumPy array's own layout is still the one recorded when the view was taken;
    // RuntimeError naming `parameter` if not.
    bool unchanged(const char* parameter) const {
        return array_ == nullptr || ArrayLayout::of(array_, access_) == recorded() ||
               raise_changed(parameter);
    }

    const PixelGeometry& geometry() const { return geometry_; }

private:
    friend bool acquire_source_and_destination(PyObject*, PixelView&, PyObject*, PixelView&);

    // The view on the field path, where pixel_array_fields allows it; runs no Python code and
    // sets no exception. The fields are the recorded layout.
    bool acquire_from_fields(PyObject* object, Access access) {
        if (!detail::pixel_array_fields(object, access, geometry_)) {
            return false;
        }
        array_ = reinterpret_cast<PyArrayObject*>(object);
        access_ = access;
        from_fields_ = true;
        return true;
    }
    // The view through the buffer protocol, with its checks and messages.
    bool acquire_by_export(PyObject* object, Access access);
    static bool raise_changed(const char* parameter);
    void release();

    ArrayLayout recorded() const {
        if (!from_fields_) {
            return recorded_;
        }
        ArrayLayout fields{};
        fields.data = geometry_.data;
        fields.dimensions = 2;
        fields.shape[0] = geometry_.rows;
        fields.shape[1] = geometry_.columns;
        fields.strides[0] = geometry_.row_stride;
        fields.strides[1] = geometry_.column_stride;
        fields.writeable = access_ == Access::write;
        return fields;
    }

    // Only what the destructor and `unchanged` read before any acquire is initialised here:
    // these objects are made on every call, and acquire sets the rest.
    Py_buffer buffer_;  // filled by the exporter; meaningful only while held_
    bool held_ = false;
    bool from_fields_ = false;
    PyArrayObject* array_ = nullptr;  // borrowed: the NumPy array whose layout was recorded
    Access access_;
    PixelGeometry geometry_;
    ArrayLayout recorded_;  // of views taken through the buffer protocol
};

namespace detail {
bool acquire_source_and_destination_by_export(PyObject* source, PixelView& source_view, PyObject* destination,
                                              PixelView& destination_view);
}  // namespace detail

// The views of blit's two arrays (errors reported as if the source's were taken first), with
// both layouts still as read once the last Python code of the exports has run: RuntimeError
// otherwise. Two arrays on the field path run no Python code at all. Otherwise an export that
// may run Python code goes first when the other's cannot, so that no layout is read before it.
inline bool acquire_source_and_destination(PyObject* source, PixelView& source_view, PyObject* destination,
                                           PixelView& destination_view) {
    return (source_view.acquire_from_fields(source, Access::read) &&
            destination_view.acquire_from_fields(destination, Access::write)) ||
           detail::acquire_source_and_destination_by_export(source, source_view, destination,
                                                            destination_view);
}

}  // namespace pixmural
