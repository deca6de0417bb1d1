// The module shell shared by pixmural's extension modules: multi-phase create and exec steps
// that bind the module to one interpreter, keep one module object per process, warn on a
// Python version mismatch, import NumPy's C API and find numpy.ndarray, then let the module
// add its functions. Each extension links its own copy of this state.
#pragma once

#include <Python.h>

namespace pixmural {

struct ModuleIdentity {
    const char* name;            // as in the module definition, e.g. "tilepx"
    const char* qualified_name;  // the import name, e.g. "pixmural.tilepx"
    // The module's own start-up after the shared one: false with an exception set on failure.
    // May run again after an earlier exec step failed, so it must not leak what it made then.
    bool (*initialise)(PyObject* module);
};

// The definition's create and exec slots call these with the module's identity.
PyObject* create_module(PyObject* spec, const ModuleIdentity& identity);
int exec_module(PyObject* module, const ModuleIdentity& identity);

// A METH_FASTCALL | METH_KEYWORDS function object whose __module__ is the qualified name,
// stored in the module's dict under its name.
bool add_function(PyObject* module, const ModuleIdentity& identity, PyMethodDef* definition);

template <auto function>
constexpr PyCFunction as_method() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// The module definition of `identity`: two slots, create then exec; no docstring, no
// per-module state, no method table (exec adds the functions), no traverse, clear or free.
template <const ModuleIdentity& identity>
struct ModuleDefinition {
    static PyObject* create(PyObject* spec, PyModuleDef*) { return create_module(spec, identity); }
    static int exec(PyObject* module) { return exec_module(module, identity); }

    static inline PyModuleDef_Slot slots[] = {
        {Py_mod_create, reinterpret_cast<void*>(create)},
        {Py_mod_exec, reinterpret_cast<void*>(exec)},
        {0, nullptr},
    };
    static inline PyModuleDef definition = {
        .m_base = PyModuleDef_HEAD_INIT,
        .m_name = identity.name,
        .m_doc = nullptr,
        .m_size = 0,
        .m_methods = nullptr,
        .m_slots = slots,
        .m_traverse = nullptr,
        .m_clear = nullptr,
        .m_free = nullptr,
    };
};

}  // namespace pixmural
