// Start-up of pixmural's extension modules (see module_shell.hpp). This file owns the NumPy
// C-API table that the other sources of the extension use.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define PIXMURAL_IMPORT_NUMPY
#include <cstdint>

#include "py/module_shell.hpp"
#include "py/numpy_api.hpp"
#include "py/owned_ref.hpp"
#include "py/process_state.hpp"

namespace pixmural {

// Shared by every source of the extension: create_module binds the interpreter id, exec_module
// records the module object, and initialise fills in the module dict and the ndarray type that the
// array argument checks compare against. An id of -1 and a null module_object mean not set yet.
ProcessState process_state;

namespace {

constexpr const char* interpreter_change_error =
    "Interpreter change detected - this module can only be loaded into one interpreter per process.";
constexpr const char* reinitialisation_error =
    "Module '%s' has already been imported. Re-initialisation is not supported.";
constexpr const char* version_warning =
    "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d";
constexpr const char* numpy_import_error = "numpy._core.multiarray failed to import";

// Copies a spec attribute into the module dict; a missing attribute is skipped.
bool copy_spec_attribute(PyObject* spec, const char* attribute, PyObject* dict, const char* key,
                         bool skip_none) {
    PyObject* value = nullptr;
    const int found = PyObject_GetOptionalAttrString(spec, attribute, &value);
    OwnedRef owned = OwnedRef::steal(value);
    // The lookup gives 1 for found, 0 for missing with no exception, and -1 with one set, so only
    // -1 makes this return false.
    if (found <= 0) {
        return found == 0;
    }
    // Used for `__path__` alone: its presence marks a package, so a plain module, whose search
    // locations are None, must not get the key.
    if (skip_none && value == Py_None) {
        return true;
    }
    return PyDict_SetItemString(dict, key, value) == 0;
}

// Warns when the running interpreter's major.minor differs from the one built for.
bool check_python_version(const ModuleIdentity& identity) {
    // Py_Version holds the major version in its top byte and the minor in the next: 0x030C01F0
    // gives 3 and 12.
    const int runtime_major = static_cast<int>((Py_Version >> 24) & 0xFF);
    const int runtime_minor = static_cast<int>((Py_Version >> 16) & 0xFF);
    if (runtime_major == PY_MAJOR_VERSION && runtime_minor == PY_MINOR_VERSION) {
        return true;
    }
    char message[200];
    PyOS_snprintf(message, sizeof message, version_warning, PY_MAJOR_VERSION, PY_MINOR_VERSION,
                  identity.qualified_name, "does not match", runtime_major, runtime_minor);
    // A warning filter may turn the warning into an exception; the result is then -1 and the
    // import fails.
    return PyErr_WarnEx(nullptr, message, 1) == 0;
}

// NumPy's standard C-API import; any failure becomes the ImportError callers expect, with
// the specific cause chained. (_import_array, not the import_array macros: those print the
// specific error to stderr and replace it.)
bool import_numpy() {
    if (_import_array() == 0) {
        return true;
    }
    PyObject* specific = PyErr_GetRaisedException();
    PyErr_SetString(PyExc_ImportError, numpy_import_error);
    PyObject* replacement = PyErr_GetRaisedException();
    // SetCause takes over the reference to `specific`, and the next call the one to `replacement`,
    // so neither is released here.
    PyException_SetCause(replacement, specific);
    PyErr_SetRaisedException(replacement);
    return false;
}

bool initialise(PyObject* module, const ModuleIdentity& identity) {
    // The dict is borrowed from the module, hence the new reference; one left by an earlier failed
    // exec is dropped. It must be set before identity.initialise, because add_function stores into
    // it.
    Py_XSETREF(process_state.module_namespace, Py_NewRef(PyModule_GetDict(module)));
    if (!check_python_version(identity) || !import_numpy()) {
        return false;
    }
    OwnedRef numpy = OwnedRef::steal(PyImport_ImportModule("numpy"));
    if (!numpy) {
        return false;
    }
    PyObject* ndarray = PyObject_GetAttrString(numpy.get(), "ndarray");
    if (ndarray == nullptr) {
        return false;
    }
    Py_XSETREF(process_state.ndarray_type, ndarray);
    return identity.initialise(module);
}

}  // namespace

PyObject* create_module(PyObject* spec, const ModuleIdentity&) {
    const std::int64_t interpreter_id =
        PyInterpreterState_GetID(PyThreadState_GetInterpreter(PyThreadState_Get()));
    // -1 comes with an exception set. Returning here also keeps it from being stored as the bound
    // id, where it would read as unbound.
    if (interpreter_id == -1) {
        return nullptr;
    }
    if (process_state.bound_interpreter_id == -1) {
        process_state.bound_interpreter_id = interpreter_id;
    } else if (interpreter_id != process_state.bound_interpreter_id) {
        PyErr_SetString(PyExc_ImportError, interpreter_change_error);
        return nullptr;
    }
    // A repeated import gets the same object, which exec_module then recognises and leaves as it
    // is.
    if (process_state.module_object != nullptr) {
        return Py_NewRef(process_state.module_object);
    }
    OwnedRef name = OwnedRef::steal(PyObject_GetAttrString(spec, "name"));
    if (!name) {
        return nullptr;
    }
    OwnedRef module = OwnedRef::steal(PyModule_NewObject(name.get()));
    if (!module) {
        return nullptr;
    }
    PyObject* dict = PyModule_GetDict(module.get());
    if (!copy_spec_attribute(spec, "loader", dict, "__loader__", false) ||
        !copy_spec_attribute(spec, "origin", dict, "__file__", false) ||
        !copy_spec_attribute(spec, "parent", dict, "__package__", false) ||
        !copy_spec_attribute(spec, "submodule_search_locations", dict, "__path__", true)) {
        return nullptr;
    }
    return module.release();
}

int exec_module(PyObject* module, const ModuleIdentity& identity) {
    if (process_state.module_object != nullptr) {
        if (process_state.module_object == module) {
            return 0;
        }
        // Reached when two modules were created before either was executed: the first exec records
        // its own, and the second finds a different one.
        PyErr_Format(PyExc_RuntimeError, reinitialisation_error, identity.name);
        return -1;
    }
    // Recorded before start-up runs, so a create call made meanwhile returns this module instead
    // of a second one.
    process_state.module_object = Py_NewRef(module);
    if (!initialise(module, identity)) {
        // A later import runs the exec step afresh.
        Py_CLEAR(process_state.module_object);
        return -1;
    }
    return 0;
}

bool add_function(PyObject* module, const ModuleIdentity& identity, PyMethodDef* definition) {
    OwnedRef module_name = OwnedRef::steal(PyUnicode_FromString(identity.qualified_name));
    if (!module_name) {
        return false;
    }
    // The function object keeps the pointer to `definition`, which must therefore outlive it.
    OwnedRef function = OwnedRef::steal(PyCMethod_New(definition, module, module_name.get(), nullptr));
    return function &&
           PyDict_SetItemString(process_state.module_namespace, definition->ml_name, function.get()) == 0;
}

}  // namespace pixmural
