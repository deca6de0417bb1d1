// The pixmural.tilepx module: start-up, the master palette, and the three module functions as
// compositions of argument binding (arguments.hpp), pixel-array views (pixel_array.hpp) and
// the pixel loops (pixel_loops.hpp).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define PIXMURAL_IMPORT_NUMPY
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "arguments.hpp"
#include "numpy_api.hpp"
#include "owned_ref.hpp"
#include "pixel_array.hpp"
#include "pixel_loops.hpp"

namespace pixmural {
namespace {

constexpr const char* qualified_module_name = "pixmural.tilepx";
constexpr const char* interpreter_change_error =
    "Interpreter change detected - this module can only be loaded into one interpreter per process.";
constexpr const char* reinitialisation_error =
    "Module 'tilepx' has already been imported. Re-initialisation is not supported.";
constexpr const char* version_warning =
    "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d";
constexpr const char* numpy_import_error = "numpy._core.multiarray failed to import";
constexpr const char* palette_index_error = "palette index %zd is out of range (0 to 63)";
constexpr const char* rom_too_short_error = "rom holds %zd byte%s, but the tile at address %u needs %u";
constexpr const char* colors_too_short_error = "colors holds %zd byte%s, but the tile uses colour index %d";
constexpr const char* color_not_palette_index_error = "colors[%d] is %d, not a palette index (0 to 63)";

// A palette colour 0x00RRGGBB becomes an opaque pixel by OR with this; the result is never 0,
// the transparent pixel.
constexpr std::uint32_t opaque_alpha = 0xFF000000u;

constexpr std::array<std::uint32_t, 64> master_palette = {
    0x545454, 0x001E74, 0x081090, 0x300088, 0x440064, 0x5C0030, 0x540400, 0x3C1800, 0x202A00, 0x083A00,
    0x004000, 0x003C00, 0x00323C, 0x000000, 0x000000, 0x000000, 0x989698, 0x084CC4, 0x3032EC, 0x5C1EE4,
    0x8814B0, 0xA01464, 0x982220, 0x783C00, 0x545A00, 0x287200, 0x087C00, 0x007628, 0x006678, 0x000000,
    0x000000, 0x000000, 0xECEEEC, 0x4C9AEC, 0x787CEC, 0xB062EC, 0xE454EC, 0xEC58B4, 0xEC6A64, 0xD48820,
    0xA0AA00, 0x74C400, 0x4CD020, 0x38CC6C, 0x38B4CC, 0x3C3C3C, 0x000000, 0x000000, 0xECEEEC, 0xA8CCEC,
    0xBCBCEC, 0xD4B2EC, 0xECAEEC, 0xECAED4, 0xECB4B0, 0xE4C490, 0xCCD278, 0xB4DE78, 0xA8E290, 0x98E2B4,
    0xA0D6E4, 0xA0A2A0, 0x000000, 0x000000,
};

// Process-wide state, written by the create and exec steps only and never torn down.
std::int64_t bound_interpreter_id = -1;
// The 64 results of get_color, made once: the value is the same whether built per call or not.
PyObject* color_objects[64] = {};
PyObject* module_object = nullptr;
PyObject* module_namespace = nullptr;

Parameters get_color_parameters = {"get_color", 1, {"index"}, {}};
Parameters blit_parameters = {"blit", 3, {"source", "destination", "coordinate"}, {}};
Parameters render_tile_parameters = {"render_tile", 4, {"rom", "address", "colors", "destination"}, {}};

const char* plural(Py_ssize_t count) {
    return count == 1 ? "" : "s";
}

PyObject* get_color(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[1];
    PyObject* const* arguments = bind_arguments(get_color_parameters, args, nargs, kwnames, slots);
    if (arguments == nullptr) {
        return nullptr;
    }
    Py_ssize_t index = 0;
    if (!to_signed_size(arguments[0], index)) {
        return nullptr;
    }
    if (index < 0 || index >= static_cast<Py_ssize_t>(master_palette.size())) {
        PyErr_Format(PyExc_IndexError, palette_index_error, index);
        return nullptr;
    }
    return Py_NewRef(color_objects[index]);
}

// The 16 bytes of the tile at `address`, or IndexError when rom is too short.
bool read_tile(PyObject* rom, std::uint16_t address, std::uint8_t tile[tile_bytes]) {
    const ByteString bytes = byte_string_contents(rom);
    const unsigned end = address + static_cast<unsigned>(tile_bytes);
    if (bytes.size < static_cast<Py_ssize_t>(end)) {
        PyErr_Format(PyExc_IndexError, rom_too_short_error, bytes.size, plural(bytes.size),
                     static_cast<unsigned>(address), end);
        return false;
    }
    std::memcpy(tile, bytes.data + address, tile_bytes);
    return true;
}

// The pixel of each colour index: 0 for index 0, the opaque palette colour of colors[k - 1]
// for k = 1 to 3. Only the colour-set bytes of the colour indices the tile uses are looked at;
// colors must reach the highest of them.
bool color_set_pixels(PyObject* colors, const std::uint8_t tile[tile_bytes],
                      std::uint32_t pixel_of_index[4]) {
    const ByteString bytes = byte_string_contents(colors);
    pixel_of_index[0] = 0;
    // The usual colour set, three palette indices, needs no look at the tile.
    if (bytes.size >= 3 && (bytes.data[0] | bytes.data[1] | bytes.data[2]) < master_palette.size()) {
        for (int k = 1; k < 4; ++k) {
            pixel_of_index[k] = opaque_alpha | master_palette[bytes.data[k - 1]];
        }
        return true;
    }
    const unsigned used = color_indices_used(tile);
    const int highest = used >= 8 ? 3 : used >= 4 ? 2 : used >= 2 ? 1 : 0;
    if (bytes.size < highest) {
        PyErr_Format(PyExc_IndexError, colors_too_short_error, bytes.size, plural(bytes.size), highest);
        return false;
    }
    for (int k = 1; k < 4; ++k) {
        pixel_of_index[k] = 0;
        if ((used & (1u << k)) == 0) {
            continue;
        }
        const unsigned color = bytes.data[k - 1];
        if (color >= master_palette.size()) {
            PyErr_Format(PyExc_ValueError, color_not_palette_index_error, k - 1, static_cast<int>(color));
            return false;
        }
        pixel_of_index[k] = opaque_alpha | master_palette[color];
    }
    return true;
}

PyObject* render_tile(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[4];
    PyObject* const* arguments = bind_arguments(render_tile_parameters, args, nargs, kwnames, slots);
    if (arguments == nullptr) {
        return nullptr;
    }
    PyObject* rom = arguments[0];
    PyObject* colors = arguments[2];
    PyObject* destination = arguments[3];
    std::uint16_t address = 0;
    if (!check_byte_string(rom) || !to_u16(arguments[1], address) || !check_byte_string(colors) ||
        !check_array_argument(destination, "destination")) {
        return nullptr;
    }
    // The view's layout is read after its export's Python code (if any) has run, and no Python
    // code runs from here on, so the byte strings too are read only now, when no bytearray can
    // change under the pointers.
    PixelView view;
    if (!view.acquire(destination, Access::write)) {
        return nullptr;
    }
    std::uint8_t tile[tile_bytes];
    std::uint32_t pixel_of_index[4];
    if (!read_tile(rom, address, tile) || !color_set_pixels(colors, tile, pixel_of_index)) {
        return nullptr;
    }
    const PixelGeometry& geometry = view.geometry();
    if (geometry.rows >= tile_size && geometry.columns >= tile_size) {
        render_tile_corner(tile, pixel_of_index, geometry);
    } else {
        std::uint32_t pixels[tile_size * tile_size];
        decode_tile(tile, pixel_of_index, pixels);
        if (!store_block_checked(geometry, pixels, tile_size, tile_size)) {
            return nullptr;
        }
    }
    Py_RETURN_NONE;
}

PyObject* blit(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[3];
    PyObject* const* arguments = bind_arguments(blit_parameters, args, nargs, kwnames, slots);
    if (arguments == nullptr) {
        return nullptr;
    }
    PyObject* source = arguments[0];
    PyObject* destination = arguments[1];
    if (!check_array_argument(source, "source", /*allow_none=*/false) ||
        !check_array_argument(destination, "destination", /*allow_none=*/false)) {
        return nullptr;
    }
    // The coordinate's __int__ or __getitem__ may run any Python code, so it is converted
    // before any view is taken. Its error waits until the views are known to be good, so view
    // errors still come first.
    std::int32_t y = 0, x = 0;
    StashedError coordinate_error;
    if (!read_coordinate(arguments[2], y, x)) {
        coordinate_error = StashedError::take();
    }
    // Released in reverse order of declaration: destination first, then source.
    PixelView source_view, destination_view;
    if (!acquire_source_and_destination(source, source_view, destination, destination_view)) {
        return nullptr;
    }
    if (coordinate_error) {
        coordinate_error.restore();
        return nullptr;
    }
    const PixelGeometry& from = source_view.geometry();
    const PixelGeometry& to = destination_view.geometry();
    // Clipped in the views' own (pointer-sized) sizes: no 32-bit overflow, no truncation.
    const std::ptrdiff_t row_offset = y, column_offset = x;
    const BlitRectangle rectangle{
        .row_start = std::max<std::ptrdiff_t>(0, -row_offset),
        .row_stop = std::min(from.rows, to.rows - row_offset),
        .column_start = std::max<std::ptrdiff_t>(0, -column_offset),
        .column_stop = std::min(from.columns, to.columns - column_offset),
        .row_offset = row_offset,
        .column_offset = column_offset,
    };
    blit_rectangle(from, to, rectangle);
    Py_RETURN_NONE;
}

template <auto function>
constexpr PyCFunction as_method() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef get_color_def = {"get_color", as_method<get_color>(), METH_FASTCALL | METH_KEYWORDS, nullptr};
PyMethodDef blit_def = {"blit", as_method<blit>(), METH_FASTCALL | METH_KEYWORDS, nullptr};
PyMethodDef render_tile_def = {"render_tile", as_method<render_tile>(), METH_FASTCALL | METH_KEYWORDS,
                               nullptr};

// Copies a spec attribute into the module dict; a missing attribute is skipped.
bool copy_spec_attribute(PyObject* spec, const char* attribute, PyObject* dict, const char* key,
                         bool skip_none) {
    PyObject* value = nullptr;
    const int found = PyObject_GetOptionalAttrString(spec, attribute, &value);
    OwnedRef owned = OwnedRef::steal(value);
    if (found <= 0) {
        return found == 0;
    }
    if (skip_none && value == Py_None) {
        return true;
    }
    return PyDict_SetItemString(dict, key, value) == 0;
}

PyObject* create_module(PyObject* spec, PyModuleDef*) {
    const std::int64_t interpreter_id =
        PyInterpreterState_GetID(PyThreadState_GetInterpreter(PyThreadState_Get()));
    if (interpreter_id == -1) {
        return nullptr;
    }
    if (bound_interpreter_id == -1) {
        bound_interpreter_id = interpreter_id;
    } else if (interpreter_id != bound_interpreter_id) {
        PyErr_SetString(PyExc_ImportError, interpreter_change_error);
        return nullptr;
    }
    if (module_object != nullptr) {
        return Py_NewRef(module_object);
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

// Warns when the running interpreter's major.minor differs from the one built for.
bool check_python_version() {
    const int runtime_major = static_cast<int>((Py_Version >> 24) & 0xFF);
    const int runtime_minor = static_cast<int>((Py_Version >> 16) & 0xFF);
    if (runtime_major == PY_MAJOR_VERSION && runtime_minor == PY_MINOR_VERSION) {
        return true;
    }
    char message[200];
    PyOS_snprintf(message, sizeof message, version_warning, PY_MAJOR_VERSION, PY_MINOR_VERSION,
                  qualified_module_name, "does not match", runtime_major, runtime_minor);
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
    PyException_SetCause(replacement, specific);
    PyErr_SetRaisedException(replacement);
    return false;
}

bool add_function(PyObject* module, PyMethodDef* definition) {
    OwnedRef module_name = OwnedRef::steal(PyUnicode_FromString(qualified_module_name));
    if (!module_name) {
        return false;
    }
    OwnedRef function = OwnedRef::steal(PyCMethod_New(definition, module, module_name.get(), nullptr));
    return function && PyDict_SetItemString(module_namespace, definition->ml_name, function.get()) == 0;
}

bool initialise(PyObject* module) {
    Py_XSETREF(module_namespace, Py_NewRef(PyModule_GetDict(module)));
    if (!check_python_version() || !import_numpy()) {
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
    Py_XSETREF(ndarray_type, ndarray);
    for (std::size_t index = 0; index < master_palette.size(); ++index) {
        if (color_objects[index] == nullptr) {
            color_objects[index] = PyLong_FromUnsignedLong(opaque_alpha | master_palette[index]);
            if (color_objects[index] == nullptr) {
                return false;
            }
        }
    }
    for (Parameters* parameters : {&get_color_parameters, &blit_parameters, &render_tile_parameters}) {
        if (!intern_parameter_names(*parameters)) {
            return false;
        }
    }
    return add_function(module, &get_color_def) && add_function(module, &blit_def) &&
           add_function(module, &render_tile_def);
}

int exec_module(PyObject* module) {
    if (module_object != nullptr) {
        if (module_object == module) {
            return 0;
        }
        PyErr_SetString(PyExc_RuntimeError, reinitialisation_error);
        return -1;
    }
    module_object = Py_NewRef(module);
    if (!initialise(module)) {
        // A later import runs the exec step afresh.
        Py_CLEAR(module_object);
        return -1;
    }
    return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "tilepx",
    .m_doc = nullptr,
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = module_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace
}  // namespace pixmural

PyMODINIT_FUNC PyInit_tilepx() {
    return PyModuleDef_Init(&pixmural::module_definition);
}
