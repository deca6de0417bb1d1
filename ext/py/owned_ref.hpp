// Owned Python references. An OwnedRef holds one strong reference and drops it when it goes
// out of scope; how a reference enters says what happens to it: `steal` adopts a new
// reference the caller already owns, `ref` takes an extra reference to a borrowed object.
#pragma once

#include <Python.h>

#include <cstddef>
#include <utility>

namespace pixmural {

class OwnedRef {
public:
    OwnedRef() = default;
    static OwnedRef steal(PyObject* object) { return OwnedRef(object); }
    static OwnedRef ref(PyObject* object) { return OwnedRef(Py_XNewRef(object)); }

    OwnedRef(const OwnedRef&) = delete;
    OwnedRef& operator=(const OwnedRef&) = delete;
    OwnedRef(OwnedRef&& other) noexcept : object_(other.release()) {}
    OwnedRef& operator=(OwnedRef&& other) noexcept {
        if (this != &other) {
            Py_XSETREF(object_, other.release());
        }
        return *this;
    }
    ~OwnedRef() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the reference to the caller.
    PyObject* release() { return std::exchange(object_, nullptr); }

private:
    explicit OwnedRef(PyObject* object) : object_(object) {}
    PyObject* object_ = nullptr;
};

// A pending exception taken out of the interpreter's error indicator, so that other work can
// run before it is raised again (restore) or dropped (destructor).
class StashedError {
public:
    StashedError() = default;
    static StashedError take() { return StashedError(PyErr_GetRaisedException()); }
    explicit operator bool() const { return static_cast<bool>(exception_); }
    void restore() { PyErr_SetRaisedException(exception_.release()); }

private:
    explicit StashedError(PyObject* exception) : exception_(OwnedRef::steal(exception)) {}
    OwnedRef exception_;
};

// A per-call array of `T` on the interpreter's heap, freed when it goes out of scope. The
// elements are left unset: callers write each before reading it.
template <class T>
class ScratchArray {
public:
    ScratchArray() = default;
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;
    ~ScratchArray() { PyMem_Free(elements_); }

    // False with MemoryError set if the memory cannot be had. Call once.
    bool allocate(std::size_t count) {
        elements_ = PyMem_New(T, count == 0 ? 1 : count);
        if (elements_ == nullptr) {
            PyErr_NoMemory();
            return false;
        }
        return true;
    }
    T* get() const { return elements_; }
    T& operator[](std::size_t index) const { return elements_[index]; }

private:
    T* elements_ = nullptr;
};

}  // namespace pixmural
