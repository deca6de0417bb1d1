// The benchmark's floor: functions with the same names and argument binding as tilepx that
// do nothing else, so a call costs what the interpreter and the binding cost. Built by
// benchmarks/bench.py for the benchmark only.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define PIXMURAL_CALLGRIND 1
#endif

#include <type_traits>

#include "py/arguments.hpp"

namespace {

using pixmural::Parameters;

Parameters get_color_parameters{"get_color", {"index"}};
Parameters blit_parameters{"blit", {"source", "destination", "coordinate"}};
Parameters render_tile_parameters{"render_tile", {"rom", "address", "colors", "destination"}};

template <auto& parameters>
PyObject* bind_only(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    typename std::remove_reference_t<decltype(parameters)>::Slots slots;
    if (pixmural::bind_arguments(parameters, args, nargs, kwnames, slots) == nullptr) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Callgrind's client requests, so that a count covers exactly the calls between them. Outside
// valgrind they do nothing.
PyObject* callgrind_zero(PyObject*, PyObject*) {
#ifdef PIXMURAL_CALLGRIND
    CALLGRIND_ZERO_STATS;
#endif
    Py_RETURN_NONE;
}

PyObject* callgrind_dump(PyObject*, PyObject*) {
#ifdef PIXMURAL_CALLGRIND
    CALLGRIND_DUMP_STATS;
#endif
    Py_RETURN_NONE;
}

template <auto function>
constexpr PyCFunction as_method() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef methods[] = {
    {"get_color", as_method<bind_only<get_color_parameters>>(), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"blit", as_method<bind_only<blit_parameters>>(), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"render_tile", as_method<bind_only<render_tile_parameters>>(), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"callgrind_zero", callgrind_zero, METH_NOARGS, nullptr},
    {"callgrind_dump", callgrind_dump, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int exec_floor(PyObject*) {
    return pixmural::intern_parameter_names(get_color_parameters) &&
                   pixmural::intern_parameter_names(blit_parameters) &&
                   pixmural::intern_parameter_names(render_tile_parameters)
               ? 0
               : -1;
}

PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(exec_floor)}, {0, nullptr}};
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_floor", nullptr, 0, methods, slots, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__floor() {
    return PyModuleDef_Init(&definition);
}
