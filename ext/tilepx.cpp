// The pixmural.tilepx module: get_color, render_tile and blit as compositions of argument
// binding (py/arguments.hpp), byte inputs (py/byte_input.hpp), pixel-array views
// (py/pixel_array.hpp), colour sets (core/color_set.hpp) and the pixel loops
// (core/pixel_loops.hpp), on the shared module shell (py/module_shell.hpp). render_tile and
// blit are registered as builds that do their common call themselves (core/whole_tile.hpp,
// core/whole_tile_avx2.hpp) and hand anything else to the functions below.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/color_set.hpp"
#include "core/cpu_features.hpp"
#include "core/palette.hpp"
#include "core/pixel_loops.hpp"
#include "core/tile_format.hpp"
#include "core/whole_tile_avx2.hpp"
#include "py/arguments.hpp"
#include "py/byte_input.hpp"
#include "py/messages.hpp"
#include "py/module_shell.hpp"
#include "py/owned_ref.hpp"
#include "py/pixel_array.hpp"
#include "py/process_state.hpp"

namespace pixmural {
namespace {

constexpr const char* palette_index_error = "palette index %zd is out of range (0 to 63)";
constexpr const char* rom_too_short_error = "rom holds %zd byte%s, but the tile at address %u needs %u";
constexpr const char* colors_too_short_error = "colors holds %zd byte%s, but the tile uses colour index %d";
constexpr const char* color_not_palette_index_error = "colors[%d] is %d, not a palette index (0 to 63)";

// Signatures only: help() and inspect see the parameters, and __doc__ stays None.
constexpr const char* get_color_doc = "get_color($module, /, index)\n--\n\n";
constexpr const char* blit_doc = "blit($module, /, source, destination, coordinate)\n--\n\n";
constexpr const char* render_tile_doc = "render_tile($module, /, rom, address, colors, destination)\n--\n\n";

Parameters get_color_parameters{"get_color", {"index"}};
Parameters blit_parameters{"blit", {"source", "destination", "coordinate"}};
Parameters render_tile_parameters{"render_tile", {"rom", "address", "colors", "destination"}};

PyObject* get_color(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    decltype(get_color_parameters)::Slots slots;
    PyObject* const* arguments = bind_arguments(get_color_parameters, args, nargs, kwnames, slots);
    if (arguments == nullptr) {
        return nullptr;
    }
    Py_ssize_t index = 0;
    if (!to_signed_size(arguments[0], index)) {
        return nullptr;
    }
    if (index < 0 || index >= static_cast<Py_ssize_t>(palette_size)) {
        PyErr_Format(PyExc_IndexError, palette_index_error, index);
        return nullptr;
    }
    return Py_NewRef(process_state.palette_colors[index]);
}

// The 16 bytes of the tile at `address`, or IndexError when rom is too short.
bool read_tile(const ByteString& bytes, std::uint16_t address, std::uint8_t tile[tile_bytes]) {
    const unsigned end = address + static_cast<unsigned>(tile_bytes);
    if (bytes.size < static_cast<Py_ssize_t>(end)) {
        PyErr_Format(PyExc_IndexError, rom_too_short_error, bytes.size, plural(bytes.size),
                     static_cast<unsigned>(address), end);
        return false;
    }
    std::memcpy(tile, bytes.data + address, tile_bytes);
    return true;
}

// The pixels of the colour set: 0 for colour index 0, the opaque palette colour of
// colors[k - 1] for k = 1 to 3. Only the colour-set bytes of the colour indices the tile uses
// are looked at (the others become 0); colors must reach the highest of them.
bool tile_color_set(const ByteString& bytes, const std::uint8_t tile[tile_bytes], ColorSetPixels& set) {
    // The usual colour set, three palette indices, needs no look at the tile.
    if (bytes.size >= color_set_bytes && is_palette_index(bytes.data[0] | bytes.data[1] | bytes.data[2])) {
        set = ColorSetPixels::of(bytes.data);
        return true;
    }
    const unsigned used = color_indices_used(tile);
    const int highest = used >= 8 ? 3 : used >= 4 ? 2 : used >= 2 ? 1 : 0;
    if (bytes.size < highest) {
        PyErr_Format(PyExc_IndexError, colors_too_short_error, bytes.size, plural(bytes.size), highest);
        return false;
    }
    set.pixel_of_index[0] = 0;
    for (int k = 1; k < 4; ++k) {
        set.pixel_of_index[k] = 0;
        if ((used & (1u << k)) == 0) {
            continue;
        }
        const unsigned color = bytes.data[k - 1];
        if (!is_palette_index(color)) {
            PyErr_Format(PyExc_ValueError, color_not_palette_index_error, k - 1, static_cast<int>(color));
            return false;
        }
        set.pixel_of_index[k] = palette_pixel(color);
    }
    return true;
}

// render_tile of its bound arguments, in parameter order. Out of line, as are the bindings
// below: the AVX2 builds' checks keep a small frame.
[[gnu::noinline]] PyObject* render_tile_bound(PyObject* const* arguments) {
    PyObject* rom = arguments[0];
    PyObject* colors = arguments[2];
    PyObject* destination = arguments[3];
    std::uint16_t address = 0;
    if (!check_byte_input(rom, "rom", ByteInput::byte_string) || !to_u16(arguments[1], address) ||
        !check_byte_input(colors, "colors", ByteInput::byte_string) ||
        !check_array_argument(destination, "destination")) {
        return nullptr;
    }
    // The view's layout is read after its export's Python code (if any) has run, and no Python
    // code runs from here on, so the byte strings too are read only now, and held until read.
    PixelView view;
    if (!view.acquire(destination, Access::write)) {
        return nullptr;
    }
    HeldBytes rom_bytes, color_bytes;
    std::uint8_t tile[tile_bytes];
    ColorSetPixels set;
    if (!rom_bytes.hold(rom, "rom") || !color_bytes.hold(colors, "colors") ||
        !read_tile(rom_bytes.contents(), address, tile) || !tile_color_set(color_bytes.contents(), tile, set)) {
        return nullptr;
    }
    const PixelGeometry& geometry = view.geometry();
    if (geometry.rows >= tile_size && geometry.columns >= tile_size) {
        pixel_loops.render_tile_corner(tile, set, geometry);
    } else {
        std::uint32_t pixels[tile_size * tile_size];
        decode_tile(tile, set, pixels);
        if (!store_block_checked(geometry, pixels, tile_size, tile_size)) {
            return nullptr;
        }
    }
    Py_RETURN_NONE;
}

[[gnu::noinline]] PyObject* render_tile(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    decltype(render_tile_parameters)::Slots slots;
    PyObject* const* arguments = bind_arguments(render_tile_parameters, args, nargs, kwnames, slots);
    return arguments == nullptr ? nullptr : render_tile_bound(arguments);
}

// blit of its bound arguments, in parameter order.
[[gnu::noinline]] PyObject* blit_bound(PyObject* const* arguments) {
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
    pixel_loops.blit_rectangle(from, to, rectangle);
    Py_RETURN_NONE;
}

[[gnu::noinline]] PyObject* blit(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    decltype(blit_parameters)::Slots slots;
    PyObject* const* arguments = bind_arguments(blit_parameters, args, nargs, kwnames, slots);
    return arguments == nullptr ? nullptr : blit_bound(arguments);
}

// Taken when the module is set up.
ExactArrays exact_arrays{};

// Whether a call binds its arguments as given: all positional, one for each parameter (both
// functions have no keyword-only parameters). The builds below hand any other call to the
// general function as it came, and one that binds as given to the function of its bound
// arguments: the fast checks then need only `args`.
template <std::size_t N>
bool binds_as_given(const Parameters<N>&, Py_ssize_t nargs, PyObject* kwnames) {
    return kwnames == nullptr && nargs == static_cast<Py_ssize_t>(N);
}

// The builds of render_tile and blit that do their common call themselves, with the tile
// loops of core/whole_tile.hpp (`render_rows`, `copy_tile`: the portable build or the AVX2
// build). Anything else takes render_tile or blit, with their messages.
//
// render_tile's common call: bytes rom and colors, a small int address, three palette indices
// and a destination of NumPy's own type on the field path with rows of adjacent pixels and
// room for the tile. None of it can run Python code, so the order of the checks does not
// matter.
template <void (*render_rows)(const std::uint8_t*, const std::uint8_t*, const PixelGeometry&)>
[[gnu::always_inline]] inline PyObject* render_tile_with(PyObject* module, PyObject* const* args,
                                                         Py_ssize_t nargs, PyObject* kwnames) {
    if (!binds_as_given(render_tile_parameters, nargs, kwnames)) [[unlikely]] {
        return render_tile(module, args, nargs, kwnames);
    }
    ByteString rom, colors;
    std::uint16_t address = 0;
    PixelGeometry destination;
    if (exact_bytes(args[0], rom) && small_u16(args[1], address) && exact_bytes(args[2], colors) &&
        exact_pixel_array(args[3], exact_arrays, Access::write, destination) && holds_tile_rows(destination) &&
        rom.size >= address + tile_bytes && colors.size >= color_set_bytes &&
        is_palette_index(colors.data[0] | colors.data[1] | colors.data[2])) [[likely]] {
        render_rows(rom.data + address, colors.data, destination);
        Py_RETURN_NONE;
    }
    return render_tile_bound(args);
}

// blit's common call: a coordinate of two small ints that are not negative in an exact tuple
// or list, two arrays of NumPy's own type on the field path, and a whole-tile source that
// lands inside the destination and shares no memory with it.
template <void (*copy_tile)(const std::byte*, std::ptrdiff_t, std::byte*, std::ptrdiff_t)>
[[gnu::always_inline]] inline PyObject* blit_with(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                                  PyObject* kwnames) {
    if (!binds_as_given(blit_parameters, nargs, kwnames)) [[unlikely]] {
        return blit(module, args, nargs, kwnames);
    }
    std::uint32_t y = 0, x = 0;
    PixelGeometry source, destination;
    std::byte* target = nullptr;
    if (exact_pixel_array(args[0], exact_arrays, Access::read, source) &&
        exact_pixel_array(args[1], exact_arrays, Access::write, destination) &&
        small_non_negative_coordinate(args[2], y, x) &&
        is_tile_blit(source, destination, y, x, target)) [[likely]] {
        copy_tile(source.data, source.row_stride, target, destination.row_stride);
        Py_RETURN_NONE;
    }
    return blit_bound(args);
}

PyObject* render_tile_common(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return render_tile_with<render_tile_rows>(module, args, nargs, kwnames);
}

PyObject* blit_common(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return blit_with<blit_tile>(module, args, nargs, kwnames);
}

#ifdef PIXMURAL_AVX2
[[gnu::target("avx2")]] PyObject* render_tile_avx2(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                                   PyObject* kwnames) {
    return render_tile_with<render_tile_rows_avx2>(module, args, nargs, kwnames);
}

[[gnu::target("avx2")]] PyObject* blit_avx2(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames) {
    return blit_with<blit_tile_avx2>(module, args, nargs, kwnames);
}
#endif

PyMethodDef get_color_def = {"get_color", as_method<get_color>(), METH_FASTCALL | METH_KEYWORDS,
                             get_color_doc};
PyMethodDef blit_def = {"blit", as_method<blit>(), METH_FASTCALL | METH_KEYWORDS, blit_doc};
PyMethodDef render_tile_def = {"render_tile", as_method<render_tile>(), METH_FASTCALL | METH_KEYWORDS,
                               render_tile_doc};

bool initialise_tilepx(PyObject* module);
// Exactly the two slots, create and exec: a free-threaded interpreter turns its lock on when
// tilepx is imported (the calls are safe all the same where a user turns it off).
constexpr ModuleIdentity identity = {"tilepx", "pixmural.tilepx", initialise_tilepx, Threads::need_the_lock};

bool initialise_tilepx(PyObject* module) {
    for (unsigned index = 0; index < palette_size; ++index) {
        PyObject*& color = process_state.palette_colors[index];
        if (color == nullptr) {
            color = PyLong_FromUnsignedLong(palette_pixel(index));
            if (color == nullptr) {
                return false;
            }
        }
    }
    exact_arrays = ExactArrays::of_this_process();
    if (exact_arrays.uint32_descr == nullptr) {
        return false;
    }
    // Chosen before the functions are added, as the pixel loops are chosen.
    blit_def.ml_meth = as_method<blit_common>();
    render_tile_def.ml_meth = as_method<render_tile_common>();
#ifdef PIXMURAL_AVX2
    if (use_avx2()) {
        blit_def.ml_meth = as_method<blit_avx2>();
        render_tile_def.ml_meth = as_method<render_tile_avx2>();
    }
#endif
    if (!intern_parameter_names(get_color_parameters) || !intern_parameter_names(blit_parameters) ||
        !intern_parameter_names(render_tile_parameters)) {
        return false;
    }
    return add_function(module, identity, &get_color_def) && add_function(module, identity, &blit_def) &&
           add_function(module, identity, &render_tile_def);
}

}  // namespace
}  // namespace pixmural

PyMODINIT_FUNC PyInit_tilepx() {
    return PyModuleDef_Init(&pixmural::ModuleDefinition<pixmural::identity>::definition);
}
