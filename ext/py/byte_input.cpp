// Byte inputs: the checks with the messages callers see, and the contents held from each
// kind's own fields or its own type's export.
#include "py/byte_input.hpp"

#include <cstring>

#include "py/arguments.hpp"
#include "py/numpy_api.hpp"

namespace pixmural {
namespace {

constexpr const char* base_error = "base must not be negative (got %zd)";
constexpr const char* not_bytes_error = "expected bytes, %.200s found";
constexpr const char* memoryview_kind_error =
    "%.200s must be a C-contiguous memoryview of bytes, not of format '%.20s' with %zd-byte items%s";
constexpr const char* array_kind_error =
    "%.200s must be a one-dimensional C-contiguous uint8 array, not %d-dimensional %.200s%s";

// An array whose contents can be read as one run of bytes.
bool is_byte_array(PyArrayObject* array) {
    return PyArray_NDIM(array) == 1 && PyArray_TYPE(array) == NPY_UINT8 && PyArray_IS_C_CONTIGUOUS(array);
}

// A memoryview's export, kept in `view` if its items are bytes and contiguous: ValueError if
// it is released (from the export), or naming `parameter` if not bytes or not contiguous, with
// nothing kept.
bool export_memoryview_bytes(PyObject* object, const char* parameter, Py_buffer& view) {
    if (PyObject_GetBuffer(object, &view, PyBUF_FULL_RO) < 0) {
        return false;
    }
    const char* format = view.format == nullptr ? "B" : view.format;
    const bool bytes = view.itemsize == 1 && (std::strcmp(format, "B") == 0 || std::strcmp(format, "b") == 0 ||
                                              std::strcmp(format, "c") == 0);
    const bool contiguous = PyBuffer_IsContiguous(&view, 'C') != 0;
    if (bytes && contiguous) {
        return true;
    }
    PyErr_Format(PyExc_ValueError, memoryview_kind_error, parameter, format, view.itemsize,
                 bytes ? " (not contiguous)" : "");
    PyBuffer_Release(&view);
    return false;
}

// bytearray's own export, whatever a subclass defines: its __buffer__ would run Python code,
// and bytearray's own export is what stops a resize.
const PyBufferProcs& bytearray_buffer() {
    return *PyByteArray_Type.tp_as_buffer;
}

}  // namespace

bool detail::check_byte_input_general(PyObject* object, const char* parameter, ByteInput accepted) {
    if (accepted == ByteInput::bytes_like && PyMemoryView_Check(object)) {
        Py_buffer view;
        if (!export_memoryview_bytes(object, parameter, view)) {
            return false;
        }
        PyBuffer_Release(&view);
        return true;
    }
    if (accepted != ByteInput::byte_string && PyArray_Check(object)) {
        auto* array = reinterpret_cast<PyArrayObject*>(object);
        if (is_byte_array(array)) {
            return true;
        }
        const char* dtype = PyArray_DESCR(array)->typeobj->tp_name;
        if (const char* dot = std::strrchr(dtype, '.'); dot != nullptr) {
            dtype = dot + 1;
        }
        PyErr_Format(PyExc_ValueError, array_kind_error, parameter, PyArray_NDIM(array), dtype,
                     PyArray_NDIM(array) == 1 && PyArray_TYPE(array) == NPY_UINT8 ? " (not contiguous)" : "");
        return false;
    }
    PyErr_Format(PyExc_TypeError, not_bytes_error, Py_TYPE(object)->tp_name);
    return false;
}

bool HeldBytes::hold(PyObject* object, const char* parameter) {
    if (PyBytes_Check(object)) {
        contents_ = {reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(object)), PyBytes_GET_SIZE(object)};
        return true;
    }
    if (PyByteArray_Check(object)) {
        // Fills in the whole bytearray, read-write, and cannot fail for that request.
        if (bytearray_buffer().bf_getbuffer(object, &view_, PyBUF_SIMPLE) < 0) {
            return false;
        }
        release_ = bytearray_buffer().bf_releasebuffer;
    } else if (PyMemoryView_Check(object)) {
        if (!export_memoryview_bytes(object, parameter, view_)) {
            return false;
        }
        release_ = PyMemoryView_Type.tp_as_buffer->bf_releasebuffer;  // memoryview has no subclasses
    } else {
        auto* array = reinterpret_cast<PyArrayObject*>(object);
        contents_ = {static_cast<const unsigned char*>(PyArray_DATA(array)), PyArray_DIM(array, 0)};
        return true;
    }
    exporter_ = OwnedRef::steal(view_.obj);
    contents_ = {static_cast<const unsigned char*>(view_.buf), view_.len};
    return true;
}

bool read_base(PyObject* object, Py_ssize_t& base) {
    if (object == nullptr) {
        base = 0;
        return true;
    }
    if (!to_signed_size(object, base)) {
        return false;
    }
    if (base < 0) {
        PyErr_Format(PyExc_ValueError, base_error, base);
        return false;
    }
    return true;
}

}  // namespace pixmural
