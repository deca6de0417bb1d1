// Byte inputs: the tile data and colour sets that the routines read through a pointer. tilepx
// takes bytes and bytearray (subclasses included); layers also takes one-dimensional
// C-contiguous uint8 NumPy arrays, as NumPy users hold such data; tiles also takes
// C-contiguous memoryviews of bytes. Every kind is read from the object's own fields or its
// own type's export, which is C code, so taking one runs no Python code.
//
// A call holds its byte inputs (HeldBytes) from the first read to the last, since on a
// free-threaded interpreter another thread runs meanwhile: a bytearray is held through its
// own export, so that another thread's resize fails with BufferError instead of moving the
// bytes; a memoryview through its export, so that its release fails; bytes are immutable.
// An array is read in place, as NumPy itself does, and must not be resized meanwhile. Beside
// them `base`, the offset into such an input where tiles start.
#pragma once

#include <Python.h>

#include "py/owned_ref.hpp"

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

// The contents of a byte input, held until the object goes out of scope (see the top of the
// file). Take it once no more Python code runs in the call.
class HeldBytes {
public:
    HeldBytes() = default;
    ~HeldBytes() {
        if (exporter_) {
            release_(exporter_.get(), &view_);
        }
    }

    // For an object that passed check_byte_input: false with an exception set only for a
    // memoryview released since the check. Call once.
    bool hold(PyObject* object, const char* parameter);

    const ByteString& contents() const { return contents_; }

private:
    ByteString contents_{};
    // Where an export is held: the exporter (the view's own reference) and its type's own
    // release, which no subclass's Python __release_buffer__ replaces.
    OwnedRef exporter_;
    releasebufferproc release_ = nullptr;
    Py_buffer view_;  // filled by the export; meaningful only while exporter_ is set
};

// `base`, the offset into rom where tile 0 starts (null: not given, 0), as a non-negative
// size: ValueError if negative. Converting it may run Python code (__index__).
bool read_base(PyObject* object, Py_ssize_t& base);

}  // namespace pixmural
