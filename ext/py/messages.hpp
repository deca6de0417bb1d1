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

// A number beyond 64 bits in decimal: a byte offset near 2**63 tiles of 16 bytes needs more.
struct Decimal {
    char text[40];

    explicit Decimal(unsigned __int128 value) {
        char digits[40];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + static_cast<int>(value % 10));
            value /= 10;
        } while (value != 0);
        for (int k = 0; k < count; ++k) {
            text[k] = digits[count - 1 - k];
        }
        text[count] = '\0';
    }
};

// TypeError: `parameter` is not a numpy.ndarray. Always false.
inline bool raise_not_ndarray(PyObject* object, const char* parameter) {
    PyErr_Format(PyExc_TypeError, incorrect_type_error, parameter, ndarray_type_name,
                 Py_TYPE(object)->tp_name);
    return false;
}

}  // namespace pixmural
