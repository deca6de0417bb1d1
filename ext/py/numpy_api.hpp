// NumPy's C API for every source of an extension: one table, filled by the start-up in
// py/module_shell.cpp (which defines PIXMURAL_IMPORT_NUMPY), shared by the others.
#pragma once

#define PY_ARRAY_UNIQUE_SYMBOL pixmural_ARRAY_API
#ifndef PIXMURAL_IMPORT_NUMPY
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
