// The call boundary: binding fast-call arguments to parameter slots, and converting Python
// values into the machine values the pixel routines use. Every function here either succeeds
// or leaves a Python exception set and reports failure; none changes the caller's objects.
#pragma once

#include <Python.h>

#include <cstdint>

#include "owned_ref.hpp"

namespace pixmural {

// A function's parameters: positional-or-keyword ones, all required, then `keyword_only`
// optional keyword-only ones (their slots are null when not given). `interned` is filled once
// at module start-up and kept for the life of the process.
struct Parameters {
    static constexpr int max_count = 8;
    const char* function_name;
    int count;
    const char* names[max_count];
    PyObject* interned[max_count];
    int keyword_only = 0;

    int positional() const { return count - keyword_only; }
};

// Interns the parameter names, all or none: false with an exception set on failure, and then
// `interned` is left as it was. A no-op once they are interned.
bool intern_parameter_names(Parameters& parameters);

bool bind_arguments_general(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, PyObject** slots);

// Binds a METH_FASTCALL | METH_KEYWORDS call: the arguments in parameter order (borrowed
// references, which the caller's argument vector keeps alive for the whole call), or null with
// TypeError set. The common call, all arguments positional, is answered with the caller's own
// vector: copying it would read words the interpreter has only just stored, and the loads stall
// until those stores land.
inline PyObject* const* bind_arguments(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames, PyObject** slots) {
    if (kwnames == nullptr && nargs == parameters.count && parameters.keyword_only == 0) {
        return args;
    }
    return bind_arguments_general(parameters, args, nargs, kwnames, slots) ? slots : nullptr;
}

bool to_signed_size_general(PyObject* object, Py_ssize_t& value);
bool to_u16_general(PyObject* object, std::uint16_t& value);
bool to_i32_general(PyObject* object, std::int32_t& value);

// The value of an exact int that fits a machine word, read without any call.
inline bool small_exact_int(PyObject* object, Py_ssize_t& value) {
    if (!PyLong_CheckExact(object) || !PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(object))) {
        return false;
    }
    value = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(object));
    return true;
}

// Exact ints are read directly; anything else goes through __index__.
inline bool to_signed_size(PyObject* object, Py_ssize_t& value) {
    return small_exact_int(object, value) || to_signed_size_general(object, value);
}

// Ints directly; other objects through __int__ (a float truncates toward zero).
inline bool to_u16(PyObject* object, std::uint16_t& value) {
    Py_ssize_t small = 0;
    if (small_exact_int(object, small) && small >= 0 && small <= 0xFFFF) {
        value = static_cast<std::uint16_t>(small);
        return true;
    }
    return to_u16_general(object, value);
}

inline bool to_i32(PyObject* object, std::int32_t& value) {
    Py_ssize_t small = 0;
    if (small_exact_int(object, small) && small >= INT32_MIN && small <= INT32_MAX) {
        value = static_cast<std::int32_t>(small);
        return true;
    }
    return to_i32_general(object, value);
}

// The bytes of a `bytes` or `bytearray` (subclasses included). The pointer is valid only until
// Python code next runs: a bytearray may be resized or freed by it.
struct ByteString {
    const unsigned char* data;
    Py_ssize_t size;
};
bool raise_not_byte_string(PyObject* object);

// TypeError unless `object` is bytes or bytearray; runs no Python code.
inline bool check_byte_string(PyObject* object) {
    return PyBytes_Check(object) || PyByteArray_Check(object) || raise_not_byte_string(object);
}

// Only for objects that passed check_byte_string.
inline ByteString byte_string_contents(PyObject* object) {
    if (PyBytes_Check(object)) {
        return {reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(object)), PyBytes_GET_SIZE(object)};
    }
    return {reinterpret_cast<const unsigned char*>(PyByteArray_AS_STRING(object)),
            PyByteArray_GET_SIZE(object)};
}

OwnedRef item_by_subscription(PyObject* object, Py_ssize_t k);
bool read_coordinate_general(PyObject* coordinate, std::int32_t& row, std::int32_t& column);

// object[k] for k >= 0: exact lists and tuples directly, anything else by subscription.
// Null with an exception set on failure.
inline OwnedRef item(PyObject* object, Py_ssize_t k) {
    if (PyTuple_CheckExact(object) && k < PyTuple_GET_SIZE(object)) {
        return OwnedRef::ref(PyTuple_GET_ITEM(object, k));
    }
    if (PyList_CheckExact(object) && k < PyList_GET_SIZE(object)) {
        return OwnedRef::ref(PyList_GET_ITEM(object, k));
    }
    return item_by_subscription(object, k);
}

inline bool fits_i32(Py_ssize_t value) {
    return value >= INT32_MIN && value <= INT32_MAX;
}

// coordinate[0] and coordinate[1] as (row, column): false with an exception set on failure.
// Two small exact ints in an exact tuple or list are read as they are, without running code.
inline bool read_coordinate(PyObject* coordinate, std::int32_t& row, std::int32_t& column) {
    if ((PyTuple_CheckExact(coordinate) || PyList_CheckExact(coordinate)) &&
        PySequence_Fast_GET_SIZE(coordinate) >= 2) {
        PyObject* const* items = PySequence_Fast_ITEMS(coordinate);
        Py_ssize_t y = 0, x = 0;
        if (small_exact_int(items[0], y) && small_exact_int(items[1], x) && fits_i32(y) && fits_i32(x)) {
            row = static_cast<std::int32_t>(y);
            column = static_cast<std::int32_t>(x);
            return true;
        }
    }
    return read_coordinate_general(coordinate, row, column);
}

}  // namespace pixmural
