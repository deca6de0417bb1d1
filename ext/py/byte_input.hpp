// Byte inputs: the tile data and colour sets that the routines read through a pointer. tilepx
// takes bytes and bytearray (subclasses included); layers also takes one-dimensional
// C-contiguous uint8 NumPy arrays, as NumPy users hold such data; tiles also takes
// C-contiguous memoryviews of bytes. Every kind is read from the object's own fields (a
// memoryview through its own export, which is C code), so taking one runs no Python code; the
// pointer is valid only until Python code next runs (a bytearray or an array may be resized by
// it, a memoryview released). Beside them `base`, the offset into such an input where tiles start.
#pragma once

#include <Python.h>

namespace pixmural {

struct ByteString {
    const unsigned char* data;
    Py_ssize_t size;
};

enum class ByteInput { byte_string, byte_string_or_array, bytes_like };

namespace detail {
bool check_byte_input_general(PyObject* object, const char* parameter, ByteInput accepted);
}  // namespace detail

// TypeError (or, for an array of the wrong kind, ValueError) naming `parameter` unless
// `object` is an input of the `accepted` kinds.
inline bool check_byte_input(PyObject* object, const char* parameter, ByteInput accepted) {
    return PyBytes_Check(object) || PyByteArray_Check(object) ||
           detail::check_byte_input_general(object, parameter, accepted);
}

// The contents of an exact bytes object (immutable, so the pointer stays valid as long as the
// object lives); false, with no exception, for anything else.
inline bool exact_bytes(PyObject* object, ByteString& contents) {
    if (!PyBytes_CheckExact(object)) {
        return false;
    }
    contents = {reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(object)), PyBytes_GET_SIZE(object)};
    return true;
}

// Only for objects that passed check_byte_input with byte_string or byte_string_or_array.
ByteString byte_input_contents(PyObject* object);

// The contents of an object that passed check_byte_input, read once no more Python code can
// run: false with an exception set only for a memoryview that was released since the check.
bool read_byte_input(PyObject* object, const char* parameter, ByteString& contents);

// `base`, the offset into rom where tile 0 starts (null: not given, 0), as a non-negative
// size: ValueError if negative. Converting it may run Python code (__index__).
bool read_base(PyObject* object, Py_ssize_t& base);

}  // namespace pixmural
