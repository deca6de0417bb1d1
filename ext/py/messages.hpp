// Message pieces that several parts of the call boundary use, spelled once.
#pragma once

#include <Python.h>

namespace pixmural {

inline constexpr const char* incorrect_type_error =
    "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)";
inline constexpr const char* ndarray_type_name = "numpy.ndarray";

// "s" after a count other than 1: "1 byte", "2 bytes".
inline const char* plural(long long count) {
    return count == 1 ? "" : "s";
}

// TypeError: `parameter` is not a numpy.ndarray. Always false.
inline bool raise_not_ndarray(PyObject* object, const char* parameter) {
    PyErr_Format(PyExc_TypeError, incorrect_type_error, parameter, ndarray_type_name,
                 Py_TYPE(object)->tp_name);
    return false;
}

}  // namespace pixmural
