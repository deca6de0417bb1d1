// The module shell shared by pixmural's extension modules: multi-phase create and exec steps
// that bind the module to one interpreter, keep one module object per process, warn on a
// Python version mismatch, import NumPy's C API and find numpy.ndarray, then let the module
// add its functions. Each extension links its own copy of this state.
#pragma once

#include <Python.h>

#include <array>

namespace pixmural {

// Whether a free-threaded interpreter may run the module's calls in several threads at once
// (declared in the definition) or turns its lock back on when the module is imported. Without
// the declaration a module is taken to need the lock; with it, the normal build ignores it.
enum class Threads { need_the_lock, run_at_once };

struct ModuleIdentity {
    const char* name;            // as in the module definition, e.g. "tilepx"
    const char* qualified_name;  // the import name, e.g. "pixmural.tilepx"
    // The module's own start-up after the shared one: false with an exception set on failure.
    // May run again after an earlier exec step failed, so it must not leak what it made then.
    bool (*initialise)(PyObject* module);
    Threads threads;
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

// The module definition of `identity`: the slots create then exec, and for a module whose
// calls may run at once the GIL slot saying so; no docstring, no per-module state, no method
// table (exec adds the functions), no traverse, clear or free.
template <const ModuleIdentity& identity>
struct ModuleDefinition {
    static PyObject* create(PyObject* spec, PyModuleDef*) { return create_module(spec, identity); }
    static int exec(PyObject* module) { return exec_module(module, identity); }

    static auto make_slots() {
        const PyModuleDef_Slot create_slot{Py_mod_create, reinterpret_cast<void*>(create)};
        const PyModuleDef_Slot exec_slot{Py_mod_exec, reinterpret_cast<void*>(exec)};
        if constexpr (identity.threads == Threads::run_at_once) {
            return std::array<PyModuleDef_Slot, 4>{create_slot, exec_slot, {Py_mod_gil, Py_MOD_GIL_NOT_USED},
                                                   {0, nullptr}};
        } else {
            return std::array<PyModuleDef_Slot, 3>{create_slot, exec_slot, {0, nullptr}};
        }
    }
    static inline auto slots = make_slots();
    static inline PyModuleDef definition = {
        .m_base = PyModuleDef_HEAD_INIT,
        .m_name = identity.name,
        .m_doc = nullptr,
        .m_size = 0,
        .m_methods = nullptr,
        .m_slots = slots.data(),
        .m_traverse = nullptr,
        .m_clear = nullptr,
        .m_free = nullptr,
    };
};

}  // namespace pixmural
