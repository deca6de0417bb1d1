// The process-wide state of an extension module (each extension links its own copy): written
// by the module's create and exec steps only, read afterwards, never torn down.
#pragma once

#include <Python.h>

#include <cstdint>

#include "core/palette.hpp"

namespace pixmural {

struct ProcessState {
    // ID of the only interpreter allowed to create the module; -1 until the first create step.
    std::int64_t bound_interpreter_id = -1;
    // The one module object of the process, recorded by a successful exec step.
    PyObject* module_object = nullptr;
    PyObject* module_namespace = nullptr;
    // numpy.ndarray as the numpy module names it; only the argument check uses it. Memory
    // layouts are read only from objects of NumPy's own array type (PyArray_Type).
    PyObject* ndarray_type = nullptr;
    // get_color's 64 results, made at start-up by the module that has get_color.
    PyObject* palette_colors[palette_size] = {};
    // The named tuple type of split's results, made at start-up by the module that has split.
    PyObject* split_type = nullptr;
    // tiles.SplitError, the ValueError subclass of split's failures, made with split_type.
    PyObject* split_error_type = nullptr;
};

extern ProcessState process_state;

}  // namespace pixmural
