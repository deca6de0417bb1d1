// Argument binding and scalar conversion for the module's functions.
#include "py/arguments.hpp"

#include <limits>

namespace pixmural {
namespace {

// Turns the arguments of a Python call into parameter slots, and Python objects into C integers,
// for the cases the header's inline fast paths pass on. A call is bound first:
// bind_arguments_general matches keywords against names that must have been interned beforehand,
// and leaves borrowed references in the slots. The converters then take one object at a time,
// coerce it to an int where needed, read it through a C type at least as wide as the target and
// check the range before narrowing.
constexpr const char* count_error = "%.200s() takes %.8s %zd positional argument%.1s (%zd given)";
constexpr const char* multiple_values_error = "%s() got multiple values for keyword argument '%U'";
constexpr const char* unexpected_keyword_error = "%s() got an unexpected keyword argument '%U'";
constexpr const char* keywords_not_strings_error = "%.200s() keywords must be strings";
constexpr const char* negative_u16_error = "can't convert negative value to unsigned short";
constexpr const char* large_u16_error = "value too large to convert to unsigned short";
constexpr const char* large_i32_error = "signed integer is greater than maximum";
constexpr const char* small_i32_error = "signed integer is less than minimum";
constexpr const char* integer_required_error = "an integer is required";
constexpr const char* non_int_error = "__int__ returned non-int (type %.200s)";
constexpr const char* int_subclass_warning =
    "__int__ returned non-int (type %.200s).  The ability to return an instance of a strict "
    "subclass of int is deprecated, and may be removed in a future version of Python.";
constexpr const char* position_error = "%s[%d] does not fit in 64 bits";

bool raise_count_error(const detail::ParameterList& parameters, Py_ssize_t given) {
    const int positional = parameters.positional();
    // %zd reads a Py_ssize_t, so the int has to be widened before it goes through the variadic
    // call.
    PyErr_Format(PyExc_TypeError, count_error, parameters.function_name, "exactly",
                 static_cast<Py_ssize_t>(positional), positional == 1 ? "" : "s", given);
    return false;
}

// Index of `keyword` (a str) among the parameter names, or -1. Identity first: keyword names
// from call sites are interned, so the comparison of contents is rarely needed. Contents are
// compared as the interpreter's own functions compare them: no __hash__ or __eq__ of a str
// subclass is called, so no Python code runs here.
int find_parameter(const detail::ParameterList& parameters, PyObject* keyword) {
    for (int k = 0; k < parameters.count; ++k) {
        if (parameters.interned[k] == keyword) {
            return k;
        }
    }
    for (int k = 0; k < parameters.count; ++k) {
        // Only 1 means equal: an error result of -1 must not pass for a match.
        if (PyUnicode_Equal(parameters.interned[k], keyword) == 1) {
            return k;
        }
    }
    return -1;
}

// The interpreter's integer coercion (__int__), with its warning for int subclasses.
OwnedRef coerce_to_int(PyObject* object) {
    PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
    if (number == nullptr || number->nb_int == nullptr) {
        // An exception that is already pending is kept, not replaced.
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_TypeError, integer_required_error);
        }
        return {};
    }
    OwnedRef result = OwnedRef::steal(number->nb_int(object));
    // An empty result carries the exception raised by nb_int; an exact int needs no further check.
    if (!result || PyLong_CheckExact(result.get())) {
        return result;
    }
    if (!PyLong_Check(result.get())) {
        PyErr_Format(PyExc_TypeError, non_int_error, Py_TYPE(result.get())->tp_name);
        return {};
    }
    // A negative result means the warning filters turned the warning into an exception, so the
    // conversion must fail. Otherwise the subclass instance itself is returned.
    if (PyErr_WarnFormat(PyExc_DeprecationWarning, 1, int_subclass_warning, Py_TYPE(result.get())->tp_name) <
        0) {
        return {};
    }
    return result;
}

bool int_to_u16(PyObject* integer, std::uint16_t& value) {
    int overflow = 0;
    long as_long = PyLong_AsLongAndOverflow(integer, &overflow);
    // A real -1 and an overflow also give -1, but with no exception set, so both tests are needed
    // to recognise a failure.
    if (as_long == -1 && PyErr_Occurred()) {
        return false;
    }
    if (overflow < 0 || (overflow == 0 && as_long < 0)) {
        PyErr_SetString(PyExc_OverflowError, negative_u16_error);
        return false;
    }
    // With a 64-bit long, 2**63 ends in large_u16_error, while 2**64 keeps the error of
    // PyLong_AsUnsignedLong.
    if (overflow > 0) {
        // Beyond long: the unsigned long conversion either fits (and is too large for us) or
        // raises its own OverflowError.
        if (PyLong_AsUnsignedLong(integer) == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
            return false;
        }
        PyErr_SetString(PyExc_OverflowError, large_u16_error);
        return false;
    }
    // 65535 passes; 70000 fits a long but stops here.
    if (as_long > std::numeric_limits<std::uint16_t>::max()) {
        PyErr_SetString(PyExc_OverflowError, large_u16_error);
        return false;
    }
    value = static_cast<std::uint16_t>(as_long);
    return true;
}

// Values beyond long fail with the OverflowError of PyLong_AsLong. The two range tests matter
// where long is wider than 32 bits: there 2147483648 gets large_i32_error and -2147483649 gets
// small_i32_error.
bool int_to_i32(PyObject* integer, std::int32_t& value) {
    long as_long = PyLong_AsLong(integer);
    if (as_long == -1 && PyErr_Occurred()) {
        return false;
    }
    if (as_long > std::numeric_limits<std::int32_t>::max()) {
        PyErr_SetString(PyExc_OverflowError, large_i32_error);
        return false;
    }
    if (as_long < std::numeric_limits<std::int32_t>::min()) {
        PyErr_SetString(PyExc_OverflowError, small_i32_error);
        return false;
    }
    value = static_cast<std::int32_t>(as_long);
    return true;
}

}  // namespace

namespace detail {

bool intern_parameter_names(const char* const* names, PyObject** interned, int count) {
    // The first entry stands for the whole array, which works because a failed run leaves no entry
    // set.
    if (interned[0] != nullptr) {
        return true;
    }
    for (int k = 0; k < count; ++k) {
        interned[k] = PyUnicode_InternFromString(names[k]);
        if (interned[k] == nullptr) {
            // Entry k is null already, so clearing the ones before it restores the empty state. If
            // entry 0 stayed set, the next call would report success with names still missing.
            for (int done = 0; done < k; ++done) {
                Py_CLEAR(interned[done]);
            }
            return false;
        }
    }
    return true;
}

bool bind_arguments_general(const ParameterList& parameters, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, PyObject** slots) {
    const Py_ssize_t keyword_count = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    const int positional = parameters.positional();
    // Without keywords a wrong count is certain at once. With keywords a short positional part may
    // still be completed, so gaps are looked for at the end. Keyword-only parameters are not
    // counted in `positional`, so no positional argument can land in one.
    if (nargs > positional || (keyword_count == 0 && nargs != positional)) {
        return raise_count_error(parameters, nargs);
    }
    for (int k = 0; k < parameters.count; ++k) {
        // Null marks a parameter not given so far. The duplicate test and the final check rely on
        // it, and an omitted keyword-only parameter keeps it.
        slots[k] = k < nargs ? args[k] : nullptr;
    }
    for (Py_ssize_t n = 0; n < keyword_count; ++n) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, n);
        if (!PyUnicode_Check(keyword)) {
            PyErr_Format(PyExc_TypeError, keywords_not_strings_error, parameters.function_name);
            return false;
        }
        const int k = find_parameter(parameters, keyword);
        if (k < 0) {
            PyErr_Format(PyExc_TypeError, unexpected_keyword_error, parameters.function_name, keyword);
            return false;
        }
        // The slot may have been filled by position or by an earlier keyword: with a first
        // parameter `a`, the call f(1, a=2) ends here.
        if (slots[k] != nullptr) {
            PyErr_Format(PyExc_TypeError, multiple_values_error, parameters.function_name, keyword);
            return false;
        }
        // Keyword values follow the positional ones in the order of kwnames: with nargs 2, the
        // first keyword's value is args[2].
        slots[k] = args[nargs + n];
    }
    // Slots below nargs are filled already. The count reported is the index of the first gap: with
    // three required parameters, a call that gives the first and the third says "(1 given)".
    for (int k = static_cast<int>(nargs); k < positional; ++k) {
        if (slots[k] == nullptr) {
            return raise_count_error(parameters, k);
        }
    }
    return true;
}

bool to_signed_size_general(PyObject* object, Py_ssize_t& value) {
    if (PyLong_CheckExact(object)) {
        value = PyLong_AsSsize_t(object);
        // -1 is both a valid value and the error mark; only a pending exception tells them apart.
        return !(value == -1 && PyErr_Occurred());
    }
    // PyNumber_Index refuses a float with TypeError. Its new reference is held until the value has
    // been read.
    OwnedRef integer = OwnedRef::steal(PyNumber_Index(object));
    if (!integer) {
        return false;
    }
    value = PyLong_AsSsize_t(integer.get());
    return !(value == -1 && PyErr_Occurred());
}

bool to_u16_general(PyObject* object, std::uint16_t& value) {
    // PyLong_Check also takes int subclasses, bool among them, so an __int__ of their own is not
    // called.
    if (PyLong_Check(object)) {
        return int_to_u16(object, value);
    }
    OwnedRef integer = coerce_to_int(object);
    return integer && int_to_u16(integer.get(), value);
}

bool to_i32_general(PyObject* object, std::int32_t& value) {
    if (PyLong_Check(object)) {
        return int_to_i32(object, value);
    }
    OwnedRef integer = coerce_to_int(object);
    return integer && int_to_i32(integer.get(), value);
}

// Calls the type's own slot, mapping before sequence. k must not be negative: sq_item is called
// directly, without the step in which PySequence_GetItem adds the length to a negative index.
OwnedRef item_by_subscription(PyObject* object, Py_ssize_t k) {
    PyTypeObject* type = Py_TYPE(object);
    const bool is_list_or_tuple = PyList_CheckExact(object) || PyTuple_CheckExact(object);
    if (!is_list_or_tuple && type->tp_as_mapping != nullptr && type->tp_as_mapping->mp_subscript != nullptr) {
        OwnedRef key = OwnedRef::steal(PyLong_FromSsize_t(k));
        return key ? OwnedRef::steal(type->tp_as_mapping->mp_subscript(object, key.get())) : OwnedRef();
    }
    if (!is_list_or_tuple && type->tp_as_sequence != nullptr && type->tp_as_sequence->sq_item != nullptr) {
        return OwnedRef::steal(type->tp_as_sequence->sq_item(object, k));
    }
    // Left are exact lists and tuples, and types with neither slot. Since item() answers the
    // indexes within range itself, a list or tuple it passes on gets its IndexError here.
    OwnedRef key = OwnedRef::steal(PyLong_FromSsize_t(k));
    return key ? OwnedRef::steal(PyObject_GetItem(object, key.get())) : OwnedRef();
}

}  // namespace detail

bool to_int64(PyObject* object, const char* name, int k, std::int64_t& value) {
    OwnedRef integer = OwnedRef::steal(PyNumber_Index(object));
    if (!integer) {
        return false;
    }
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(integer.get(), &overflow);
    // An overflow returns -1 with no exception set, so the -1 test below would let it through as a
    // value. 2**63 is the first int too large; for the name `offset` and k 1 the message starts
    // with "offset[1]".
    if (overflow != 0) {
        PyErr_Format(PyExc_OverflowError, position_error, name, k);
        return false;
    }
    if (result == -1 && PyErr_Occurred()) {
        return false;
    }
    value = result;
    return true;
}

}  // namespace pixmural
