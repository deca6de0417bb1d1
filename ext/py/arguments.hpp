// The call boundary: binding fast-call arguments to parameter slots, and converting Python
// values into the machine values the pixel routines use. Every function here either succeeds
// or leaves a Python exception set and reports failure; none changes the caller's objects.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "py/owned_ref.hpp"

namespace pixmural {

// A function's parameters: positional-or-keyword ones, all required, then `keyword_only`
// optional keyword-only ones (their slots are null when not given). The count is the number
// of names, so a function's slot array, `Parameters<N>::Slots`, always fits them. `interned`
// is filled once at module start-up and kept for the life of the process.
template <std::size_t N>
struct Parameters {
    static constexpr int count = static_cast<int>(N);
    using Slots = PyObject* [N];

    constexpr Parameters(const char* function_name, const char* const (&names)[N], int keyword_only = 0)
        : function_name(function_name), keyword_only(keyword_only) {
        for (std::size_t k = 0; k < N; ++k) {
            this->names[k] = names[k];
        }
    }

    const char* function_name;
    int keyword_only;
    const char* names[N] = {};
    PyObject* interned[N] = {};
};

namespace detail {

// What the binding needs of a Parameters<N>, whatever N.
struct ParameterList {
    const char* function_name;
    int count;
    int keyword_only;
    const char* const* names;
    PyObject* const* interned;

    int positional() const { return count - keyword_only; }

    template <std::size_t N>
    static ParameterList of(const Parameters<N>& parameters) {
        return {parameters.function_name, parameters.count, parameters.keyword_only, parameters.names,
                parameters.interned};
    }
};

bool intern_parameter_names(const char* const* names, PyObject** interned, int count);
bool bind_arguments_general(const ParameterList& parameters, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, PyObject** slots);
bool to_signed_size_general(PyObject* object, Py_ssize_t& value);
bool to_u16_general(PyObject* object, std::uint16_t& value);
bool to_i32_general(PyObject* object, std::int32_t& value);
OwnedRef item_by_subscription(PyObject* object, Py_ssize_t k);
}  // namespace detail

// Interns the parameter names, all or none: false with an exception set on failure, and then
// `interned` is left as it was. A no-op once they are interned.
template <std::size_t N>
bool intern_parameter_names(Parameters<N>& parameters) {
    return detail::intern_parameter_names(parameters.names, parameters.interned, parameters.count);
}

// Binds a METH_FASTCALL | METH_KEYWORDS call: the arguments in parameter order (borrowed
// references, which the caller's argument vector keeps alive for the whole call), or null with
// TypeError set. The common call, all arguments positional, is answered with the caller's own
// vector: copying it would read words the interpreter has only just stored, and the loads stall
// until those stores land. all_positional says whether a call is that common one.
template <std::size_t N>
inline bool all_positional(const Parameters<N>& parameters, Py_ssize_t nargs, PyObject* kwnames) {
    return kwnames == nullptr && nargs == parameters.count && parameters.keyword_only == 0;
}

template <std::size_t N>
inline PyObject* const* bind_arguments(const Parameters<N>& parameters, PyObject* const* args,
                                       Py_ssize_t nargs, PyObject* kwnames,
                                       typename Parameters<N>::Slots& slots) {
    if (all_positional(parameters, nargs, kwnames)) {
        return args;
    }
    return detail::bind_arguments_general(detail::ParameterList::of(parameters), args, nargs, kwnames, slots)
               ? slots
               : nullptr;
}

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
    return small_exact_int(object, value) || detail::to_signed_size_general(object, value);
}

// The value of an exact int that is compact and not negative (0 to PyLong_MASK), read without
// any call or multiplication. lv_tag's low two bits are the sign (0 positive, 1 zero, 2
// negative) and a compact int's tag is below 2 << _PyLong_NON_SIZE_BITS; a zero's digit is
// undefined.
inline bool small_non_negative_int(PyObject* object, std::uint32_t& value) {
    constexpr std::uintptr_t zero = 1, negative = 2, compact_tags = 2 << _PyLong_NON_SIZE_BITS;
    if (!PyLong_CheckExact(object)) {
        return false;
    }
    const _PyLongValue& long_value = reinterpret_cast<PyLongObject*>(object)->long_value;
    const std::uintptr_t tag = long_value.lv_tag;
    if ((tag & ~(compact_tags - 1 - negative)) != 0) {
        return false;
    }
    value = long_value.ob_digit[0] & static_cast<std::uint32_t>((tag & zero) - 1);
    return true;
}

// An exact int from 0 to 0xFFFF, read without any call.
inline bool small_u16(PyObject* object, std::uint16_t& value) {
    std::uint32_t small = 0;
    if (small_non_negative_int(object, small) && small <= 0xFFFF) {
        value = static_cast<std::uint16_t>(small);
        return true;
    }
    return false;
}

// Ints directly; other objects through __int__ (a float truncates toward zero).
inline bool to_u16(PyObject* object, std::uint16_t& value) {
    return small_u16(object, value) || detail::to_u16_general(object, value);
}

inline bool to_i32(PyObject* object, std::int32_t& value) {
    Py_ssize_t small = 0;
    if (small_exact_int(object, small) && small >= INT32_MIN && small <= INT32_MAX) {
        value = static_cast<std::int32_t>(small);
        return true;
    }
    return detail::to_i32_general(object, value);
}

// object[k] for k >= 0: exact lists and tuples directly, anything else by subscription.
// Null with an exception set on failure. A list's item is taken with its reference in one
// step: on a free-threaded interpreter another thread may replace it meanwhile.
inline OwnedRef item(PyObject* object, Py_ssize_t k) {
    if (PyTuple_CheckExact(object) && k < PyTuple_GET_SIZE(object)) {
        return OwnedRef::ref(PyTuple_GET_ITEM(object, k));
    }
    if (PyList_CheckExact(object)) {
        return OwnedRef::steal(PyList_GetItemRef(object, k));
    }
    return detail::item_by_subscription(object, k);
}

// object[0] and object[1], each converted by `convert(item, k, value_k)` (false with an
// exception set on failure) and released before the next is fetched.
template <class T, class Convert>
bool read_pair(PyObject* object, T& first, T& second, Convert convert) {
    {
        OwnedRef item_0 = item(object, 0);
        if (!item_0 || !convert(item_0.get(), 0, first)) {
            return false;
        }
    }
    OwnedRef item_1 = item(object, 1);
    return item_1 && convert(item_1.get(), 1, second);
}

// `read(items)` of the first two items of an exact tuple or list; false for anything else and
// for fewer. `read` must run no Python code: a list is read under its critical section (on a
// free-threaded interpreter another thread may change it meanwhile; elsewhere the section is
// no code at all), and its items are borrowed only inside.
template <class Read>
inline bool read_first_two_items(PyObject* sequence, Read read) {
    if (PyTuple_CheckExact(sequence)) {
        return PyTuple_GET_SIZE(sequence) >= 2 && read(&PyTuple_GET_ITEM(sequence, 0));
    }
    if (!PyList_CheckExact(sequence)) {
        return false;
    }
    bool done = false;
    Py_BEGIN_CRITICAL_SECTION(sequence);
    done = PyList_GET_SIZE(sequence) >= 2 && read(&PyList_GET_ITEM(sequence, 0));
    Py_END_CRITICAL_SECTION();
    return done;
}

// coordinate[0] and coordinate[1] as (row, column) where they are two exact ints that fit 32
// bits, first in an exact tuple or list: read as they are, without running code and without
// setting an exception. False for anything else.
inline bool small_int_coordinate(PyObject* coordinate, std::int32_t& row, std::int32_t& column) {
    // A compact int's magnitude is a single digit: it fits 32 bits.
    static_assert(PyLong_SHIFT < 32, "compact ints fit 32 bits");
    return read_first_two_items(coordinate, [&](PyObject* const* items) {
        Py_ssize_t y = 0, x = 0;
        if (small_exact_int(items[0], y) && small_exact_int(items[1], x)) {
            row = static_cast<std::int32_t>(y);
            column = static_cast<std::int32_t>(x);
            return true;
        }
        return false;
    });
}

// small_int_coordinate for a coordinate of two ints that are not negative.
inline bool small_non_negative_coordinate(PyObject* coordinate, std::uint32_t& row, std::uint32_t& column) {
    return read_first_two_items(coordinate, [&](PyObject* const* items) {
        return small_non_negative_int(items[0], row) && small_non_negative_int(items[1], column);
    });
}

// coordinate[0] and coordinate[1] as (row, column): false with an exception set on failure.
inline bool read_coordinate(PyObject* coordinate, std::int32_t& row, std::int32_t& column) {
    return small_int_coordinate(coordinate, row, column) ||
           read_pair(coordinate, row, column,
                     [](PyObject* item, int, std::int32_t& value) { return to_i32(item, value); });
}

// An int through __index__ that fits 64 bits: OverflowError "<name>[k] does not fit in 64 bits"
// otherwise.
bool to_int64(PyObject* object, const char* name, int k, std::int64_t& value);

// position[0] and position[1] as 64-bit (row, column), for the parameter `name`.
inline bool read_position(PyObject* position, const char* name, std::int64_t& row, std::int64_t& column) {
    return read_pair(position, row, column, [name](PyObject* item, int k, std::int64_t& value) {
        return to_int64(item, name, k, value);
    });
}

}  // namespace pixmural
