// The pixmural.tiles module: tile data to colour indices and back (decode, encode), and
// pictures to tile banks and maps (split), as compositions of argument binding
// (py/arguments.hpp), byte inputs (py/byte_input.hpp), integer and pixel arrays
// (py/index_array.hpp, py/pixel_array.hpp), the tile codec (core/tile_codec.hpp) and the
// split (core/tile_split.hpp), on the shared module shell.
//
// Each function first converts the arguments whose conversion may run Python code, then reads
// its inputs, which no Python code can change any more, and makes its results only when every
// check has passed.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <vector>

#include "core/color_set.hpp"
#include "core/palette.hpp"
#include "core/tile_codec.hpp"
#include "core/tile_format.hpp"
#include "core/tile_split.hpp"
#include "py/arguments.hpp"
#include "py/byte_input.hpp"
#include "py/index_array.hpp"
#include "py/messages.hpp"
#include "py/module_shell.hpp"
#include "py/numpy_api.hpp"
#include "py/owned_ref.hpp"
#include "py/pixel_array.hpp"
#include "py/process_state.hpp"
#include "tiles/split_failure.hpp"

namespace pixmural {
namespace {

constexpr const char* count_error = "count must not be negative (got %zd)";
// The last byte needed comes in as text, since it is computed in 128 bits and may not fit %zd. Two
// tiles from base 0 of a 16-byte rom read "count 2 from base 0 needs rom bytes 0 to 31, but rom
// holds 16 bytes".
constexpr const char* past_rom_error =
    "count %zd from base %zd needs rom bytes %zd to %s, but rom holds %zd byte%s";
constexpr const char* indices_changed_error = "indices changed shape during the call";
constexpr const char* indices_shape_error = "indices must have shape (8, 8) or (N, 8, 8), not %s";
// The position follows the word indices directly, so element (2, 5, 6) holding 7 reads "indices[2,
// 5, 6] is 7: ...".
constexpr const char* index_range_error = "indices%s is %s: colour indices are 0 to 3";
constexpr const char* picture_shape_error =
    "picture has shape (%zd, %zd): both sides must be positive multiples of 8";
constexpr const char* background_error = "background is %zd, not a palette index (0 to 63)";
constexpr const char* area_error = "area must be 1 or 2, not %zd";
constexpr const char* negative_limit_error = "%s must not be negative (got %zd)";
constexpr const char* colors_length_error =
    "colors holds %zd byte%s, not a whole number of colour sets (3 bytes each)";
constexpr const char* colors_empty_error = "colors holds no colour set";
constexpr const char* color_not_palette_index_error = "colors[%zd] is %d, not a palette index (0 to 63)";
constexpr const char* palette_zero_error =
    "palette[%d] is 0, the transparent pixel: a picture is matched against 64 non-zero pixel values";
// The second %s is an entry of split_table_purposes with its own count already filled in, so the
// text is built in two steps.
constexpr const char* split_memory_error = "split needs %s bytes for %s, more than could be allocated";
// What each of the split's tables holds, by SplitTable; %s is the count of its elements.
constexpr const char* split_table_purposes[] = {
    "the colours and pixel masks of the picture's %s cells",
    "the item and colour set of each of the picture's %s cells",
    "the colours and colour set of each of the picture's %s areas",
    "the tile number and flips of each of the picture's %s cells",
};

// CPython takes the first line, up to the "--", as the function's __text_signature__. The defaults
// shown there are only text: the values that apply are set in the function body, and the names and
// the place of the * have to agree with the Parameters table.
constexpr const char* decode_doc =
    "decode($module, /, rom, *, base=0, count=None)\n"
    "--\n\n"
    "The colour indices (0 to 3) of tiles rom[base + 16 n : base + 16 n + 16], n < count, as a\n"
    "uint8 array of shape (count, 8, 8). count defaults to every whole tile from base on.";
constexpr const char* encode_doc =
    "encode($module, /, indices)\n"
    "--\n\n"
    "The tile data (16 bytes a tile) of colour indices of shape (8, 8) or (N, 8, 8), of any\n"
    "integer type.";
constexpr const char* split_doc =
    "split($module, /, picture, *, colors=None, background=None, mirror=False, area=1, sheet=False, "
    "max_tiles=None, max_sets=None, palette=None)\n"
    "--\n\n"
    "The tile bank, tile map, the map's colour sets and flips, the colour sets and the background,\n"
    "as Split(rom, tiles, sets, flips, colors, background), that draw_map draws back to `picture`\n"
    "(uint32 pixels, each a palette colour or 0, both sides multiples of 8) wherever it is not 0.\n"
    "palette: 64 non-zero uint32 pixel values in place of the master palette's colours.";

// The functions read their arguments by position in these tables, so reordering the names means
// renumbering each arguments[k]. The trailing 2 is the count of keyword-only names at the end,
// here base and count.
Parameters decode_parameters{"decode", {"rom", "base", "count"}, 2};
Parameters encode_parameters{"encode", {"indices"}};
// All of the nine parameters but picture are keyword-only, matching the * after picture in
// split_doc.
constexpr int split_keyword_only = 8;
Parameters split_parameters{
    "split",
    {"picture", "colors", "background", "mirror", "area", "sheet", "max_tiles", "max_sets", "palette"},
    split_keyword_only};
// split passes its results to the named tuple by position, so this order must be that of its
// fields array.
constexpr const char* split_fields[] = {"rom", "tiles", "sets", "flips", "colors", "background"};

// ---- decode

PyObject* decode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    decltype(decode_parameters)::Slots slots;
    PyObject* const* arguments = bind_arguments(decode_parameters, args, nargs, kwnames, slots);
    if (arguments == nullptr) {
        return nullptr;
    }
    PyObject* rom = arguments[0];
    // Only the argument is checked here; its bytes are taken further down. Converting base or
    // count may run an __index__ method, which could resize a bytearray passed as rom.
    if (!check_byte_input(rom, "rom", ByteInput::bytes_like)) {
        return nullptr;
    }
    // A count of -1 stands for "not given". A negative count from the caller is refused below, so
    // after that a negative value has just this one meaning.
    Py_ssize_t base = 0, count = -1;
    if (!read_base(arguments[1], base)) {
        return nullptr;
    }
    if (arguments[2] != nullptr && arguments[2] != Py_None) {
        if (!to_signed_size(arguments[2], count)) {
            return nullptr;
        }
        if (count < 0) {
            PyErr_Format(PyExc_ValueError, count_error, count);
            return nullptr;
        }
    }
    // No Python code runs from here on; rom is held until decoded.
    HeldBytes held;
    if (!held.hold(rom, "rom")) {
        return nullptr;
    }
    const ByteString& bytes = held.contents();
    if (count < 0) {
        // Only whole tiles count: 70 bytes from base 20 leave 50, which is 3 tiles and 2 bytes
        // ignored. A base at or past the end gives 0 tiles, not a negative count.
        count = bytes.size > base ? (bytes.size - base) / tile_bytes : 0;
    } else if (count > 0) {
        // The sum is made in 128 bits because count * 16 can pass the range of Py_ssize_t. Base 16
        // and count 3 give an end of 64: a rom of 64 bytes is enough, while one of 63 fails and
        // the message names bytes 16 to 63. A count of 0 needs no bytes and skips this check, so
        // its base may lie past the end.
        const auto end =
            static_cast<unsigned __int128>(base) + static_cast<unsigned __int128>(count) * tile_bytes;
        if (end > static_cast<unsigned __int128>(bytes.size)) {
            PyErr_Format(PyExc_IndexError, past_rom_error, count, base, base, Decimal(end - 1).text,
                         bytes.size, plural(bytes.size));
            return nullptr;
        }
    }
    // The new array is C-contiguous and its memory is uninitialised, so the codec must fill all
    // count * 64 bytes before the array is handed out.
    npy_intp shape[3] = {count, tile_size, tile_size};
    OwnedRef result = OwnedRef::steal(PyArray_SimpleNew(3, shape, NPY_UINT8));
    if (!result) {
        return nullptr;
    }
    tile_codec.decode(
        bytes.data + base, static_cast<std::size_t>(count),
        static_cast<std::uint8_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result.get()))));
    return result.release();
}

// ---- encode

// "[2, 5, 6]" for element (2, 5, 6).
struct IndexText {
    // Three positions of 19 digits, with brackets and separators, take 63 characters and the
    // terminating null.
    char text[96];
};

// Returned by value, so the temporary made within the PyErr_Format call lives until that call is
// done.
IndexText index_text(const IntegerArray& array, const npy_intp* position) {
    IndexText text;
    int used = 0;
    for (int axis = 0; axis < array.dimensions; ++axis) {
        used += PyOS_snprintf(text.text + used, sizeof text.text - static_cast<std::size_t>(used), "%s%lld",
                              axis == 0 ? "[" : ", ", static_cast<long long>(position[axis]));
    }
    PyOS_snprintf(text.text + used, sizeof text.text - static_cast<std::size_t>(used), "]");
    return text;
}

// False is the only result, so that gather_tile can return the call itself. When negative is set,
// value carries the two's complement bits of the element, and the cast to a signed type gives the
// number back: all 64 bits set prints as -1.
bool raise_bad_index(const IntegerArray& array, const npy_intp* position, std::uint64_t value,
                     bool negative) {
    char number[32];
    if (negative) {
        PyOS_snprintf(number, sizeof number, "%lld", static_cast<long long>(value));
    } else {
        PyOS_snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(value));
    }
    PyErr_Format(PyExc_ValueError, index_range_error, index_text(array, position).text, number);
    return false;
}

// Tile n of `array` (its first axis, or the whole of a two-dimensional one) as 64 index bytes,
// row-major: ValueError naming the first element outside 0 to 3.
bool gather_tile(const IntegerArray& array, npy_intp n, std::uint8_t indices[tile_size * tile_size]) {
    // The axis of a tile's rows: 0 for shape (8, 8), 1 for (N, 8, 8).
    const int first = array.dimensions - 2;
    // With three axes, position[0] keeps n and the other two are filled on failure. With two axes,
    // y and x overwrite the first two entries and n is not reported.
    npy_intp position[3] = {n, 0, 0};
    const npy_intp start = first == 0 ? 0 : n * array.strides[0];
    for (int y = 0; y < tile_size; ++y) {
        for (int x = 0; x < tile_size; ++x) {
            bool negative = false;
            // Reading goes through the strides, so a sliced or transposed array needs no
            // contiguous copy. Element (5, 2, 6) lies at 5 * strides[0] + 2 * strides[1] + 6 *
            // strides[2].
            const std::uint64_t value =
                array.at(start + y * array.strides[first] + x * array.strides[first + 1], negative);
            if (negative || value > 3) {
                position[first] = y;
                position[first + 1] = x;
                return raise_bad_index(array, position, value, negative);
            }
            indices[y * tile_size + x] = static_cast<std::uint8_t>(value);
        }
    }
    return true;
}

// The array is read twice, once to size the result and once to encode from. The codec first tries
// the whole array in one call; if the layout or type does not allow that, or the codec refuses,
// the tiles are gathered and encoded one at a time, which also finds the element to name in the
// error.
PyObject* encode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    decltype(encode_parameters)::Slots slots;
    PyObject* const* arguments = bind_arguments(encode_parameters, args, nargs, kwnames, slots);
    if (arguments == nullptr) {
        return nullptr;
    }
    PyObject* indices = arguments[0];
    IntegerArray array;
    if (!check_index_argument(indices, "indices") || !read_integer_array(indices, "indices", array)) {
        return nullptr;
    }
    const int first = array.dimensions - 2;
    // With fewer than two axes first is negative, and testing that before the sides keeps shape
    // from being indexed below 0.
    if (first < 0 || array.shape[first] != tile_size || array.shape[first + 1] != tile_size) {
        // The initial text serves an array of no axes, for which the loop writes nothing. One axis
        // of 8 is written as a Python tuple, "(8,)".
        char shape[96] = "()";
        int used = 0;
        for (int axis = 0; axis < array.dimensions; ++axis) {
            used += PyOS_snprintf(shape + used, sizeof shape - static_cast<std::size_t>(used), "%s%lld",
                                  axis == 0 ? "(" : ", ", static_cast<long long>(array.shape[axis]));
        }
        if (array.dimensions > 0) {
            PyOS_snprintf(shape + used, sizeof shape - static_cast<std::size_t>(used),
                          array.dimensions == 1 ? ",)" : ")");
        }
        PyErr_Format(PyExc_ValueError, indices_shape_error, shape);
        return nullptr;
    }
    // A two-dimensional array is one tile. Shape (0, 8, 8) gives a count of 0 and so an empty
    // bytes object.
    const npy_intp count = first == 0 ? 1 : array.shape[0];
    // A copy, because the second read writes over array and the two shapes are compared
    // afterwards.
    const IntegerArray measured = array;
    OwnedRef result = OwnedRef::steal(PyBytes_FromStringAndSize(nullptr, count * tile_bytes));
    if (!result) {
        return nullptr;
    }
    // Making the bytes runs no Python code (bytes are not tracked by the collector), but the
    // array is read from its fields again all the same, and must still have the shape the
    // result was made for.
    if (!read_integer_array(indices, "indices", array)) {
        return nullptr;
    }
    // The number of axes is compared first, so that std::equal runs over axes that both shapes
    // have. A larger first axis let through here would write past the end of the result.
    if (array.dimensions != measured.dimensions ||
        !std::equal(array.shape, array.shape + array.dimensions, measured.shape)) {
        PyErr_SetString(PyExc_RuntimeError, indices_changed_error);
        return nullptr;
    }
    auto* out = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(result.get()));
    // A false from the codec is not yet an error with an exception set: control falls through to
    // the loop, which starts again at tile 0 and writes over whatever the codec may have left in
    // out.
    if (array.contiguous_bytes() && tile_codec.encode(reinterpret_cast<const std::uint8_t*>(array.data),
                                                      static_cast<std::size_t>(count), out)) {
        return result.release();
    }
    // Any other layout or type, and the search for the element out of range, tile by tile.
    for (npy_intp n = 0; n < count; ++n) {
        std::uint8_t tile[tile_size * tile_size];
        if (!gather_tile(array, n, tile)) {
            return nullptr;
        }
        // The codec's answer is not looked at, since gather_tile has already limited these 64
        // values to 0 to 3.
        tile_codec.encode(tile, 1, out + n * tile_bytes);
    }
    return result.release();
}

// ---- split

// A flag through __bool__; null (not given) is false.
bool read_flag(PyObject* object, bool& value) {
    if (object == nullptr) {
        value = false;
        return true;
    }
    // PyObject_IsTrue gives -1 when __bool__ raises; value is then false and the function returns
    // false with that exception set. None is an ordinary false value here.
    const int truth = PyObject_IsTrue(object);
    value = truth == 1;
    return truth >= 0;
}

// An optional limit (null or None: not given, `absent`), refused below 0.
bool read_limit(PyObject* object, const char* name, Py_ssize_t absent, Py_ssize_t& value) {
    // The caller cannot tell from value whether a limit was given, as `absent` is itself a
    // possible limit. split therefore looks at the arguments again when it reports a failure. A
    // limit of 0 is accepted here.
    if (object == nullptr || object == Py_None) {
        value = absent;
        return true;
    }
    if (!to_signed_size(object, value)) {
        return false;
    }
    if (value < 0) {
        PyErr_Format(PyExc_ValueError, negative_limit_error, name, value);
        return false;
    }
    return true;
}

// A new C-contiguous array of the given cells, as uint8 or uint16.
template <class T>
OwnedRef grid_array(const std::vector<T>& cells, npy_intp rows, npy_intp columns, int type) {
    // The array is sized by rows and columns but filled by cells.size(), so cells must hold
    // exactly rows * columns elements in row-major order. A null result leaves the exception set
    // for the caller to find.
    npy_intp shape[2] = {rows, columns};
    OwnedRef array = OwnedRef::steal(PyArray_SimpleNew(2, shape, type));
    if (!array) {
        return array;
    }
    auto* data = PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get()));
    // For uint8 each element is narrowed, so its value must be at most 255. The other branch
    // copies raw memory and is right only if T has the width of `type`, such as uint16_t for
    // NPY_UINT16.
    if (type == NPY_UINT8) {
        auto* out = static_cast<std::uint8_t*>(data);
        for (std::size_t n = 0; n < cells.size(); ++n) {
            out[n] = static_cast<std::uint8_t>(cells[n]);
        }
    } else {
        std::memcpy(data, cells.data(), cells.size() * sizeof(T));
    }
    return array;
}

// The 64 pixel values of a palette argument (read_palette), none of them 0, else ValueError.
// Runs no Python code.
bool read_split_palette(PyObject* object, std::uint32_t (&pixels)[palette_size]) {
    // Taking the array by reference fixes its length at palette_size, so a buffer of another size
    // does not compile.
    if (!read_palette(object, pixels)) {
        return false;
    }
    for (unsigned k = 0; k < palette_size; ++k) {
        if (pixels[k] == 0) {
            PyErr_Format(PyExc_ValueError, palette_zero_error, static_cast<int>(k));
            return false;
        }
    }
    return true;
}

// The bytes are copied, so the vector may go afterwards. An empty vector may have a null data(),
// which with size 0 still makes an empty bytes object.
OwnedRef bytes_of(const std::vector<std::uint8_t>& bytes) {
    return OwnedRef::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<Py_ssize_t>(bytes.size())));
}

// Arguments are converted and checked in two passes and gathered in a SplitRequest, which
// split_picture turns into a SplitResult or a SplitFailure. The request refers to the picture, the
// palette and the colors without owning them, so the locals that hold these must live until the
// split, and the report of its failure, are done.
PyObject* split(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    decltype(split_parameters)::Slots slots;
    PyObject* const* arguments = bind_arguments(split_parameters, args, nargs, kwnames, slots);
    if (arguments == nullptr) {
        return nullptr;
    }
    PyObject* picture = arguments[0];
    // None and "not given" become the same null here, so the rest of the function has one test for
    // both.
    PyObject* colors = arguments[1] == Py_None ? nullptr : arguments[1];
    PyObject* palette = arguments[8] == Py_None ? nullptr : arguments[8];
    if (!check_array_argument(picture, "picture", /*allow_none=*/false) ||
        (colors != nullptr && !check_byte_input(colors, "colors", ByteInput::byte_string_or_array)) ||
        (palette != nullptr && !check_index_argument(palette, "palette"))) {
        return nullptr;
    }
    // Pass 1: what may run Python code.
    Py_ssize_t background = -1, area = 1, max_tiles = 0, max_sets = 0;
    bool mirror = false, sheet = false;
    // Kept apart from the value, because -1 is both the mark for "not given" and a number a caller
    // can pass. An omitted background goes on as -1, while an explicit -1 is refused below.
    const bool background_given = arguments[2] != nullptr && arguments[2] != Py_None;
    // The chain stops at the first conversion that fails, leaving its exception set. Unlike the
    // limits and background, area has no None test, so None is handed to to_signed_size like any
    // other object.
    if ((background_given && !to_signed_size(arguments[2], background)) || !read_flag(arguments[3], mirror) ||
        (arguments[4] != nullptr && !to_signed_size(arguments[4], area)) || !read_flag(arguments[5], sheet) ||
        !read_limit(arguments[6], "max_tiles", max_tile_numbers, max_tiles) ||
        !read_limit(arguments[7], "max_sets", max_color_sets, max_sets)) {
        return nullptr;
    }
    if (background_given && (background < 0 || background >= static_cast<Py_ssize_t>(palette_size))) {
        PyErr_Format(PyExc_ValueError, background_error, background);
        return nullptr;
    }
    if (area != 1 && area != 2) {
        PyErr_Format(PyExc_ValueError, area_error, area);
        return nullptr;
    }
    // The view is acquired after the conversions, so Python code run by them cannot change the
    // picture between its being measured and its being read. It stays in scope to the end because
    // geometry refers to it.
    PixelView view;
    if (!view.acquire(picture, Access::read)) {
        return nullptr;
    }
    // Pass 2: no Python code runs from here on.
    const PixelGeometry& geometry = view.geometry();
    // The sides are tested for being positive as well, since 0 % 8 is 0 and an empty picture would
    // pass the remainder test alone. A picture of shape (16, 20) is refused because 20 % 8 is 4.
    if (geometry.rows <= 0 || geometry.columns <= 0 || geometry.rows % tile_size != 0 ||
        geometry.columns % tile_size != 0) {
        PyErr_Format(PyExc_ValueError, picture_shape_error, static_cast<Py_ssize_t>(geometry.rows),
                     static_cast<Py_ssize_t>(geometry.columns));
        return nullptr;
    }
    SplitRequest request;
    request.picture = geometry;
    request.background = static_cast<int>(background);
    request.mirror = mirror;
    request.area = static_cast<int>(area);
    request.sheet = sheet;
    // Neither cast can wrap, as read_limit has refused negative limits.
    request.max_tiles = static_cast<std::size_t>(max_tiles);
    // A max_sets above max_color_sets is lowered to it, since a map cannot number more sets than
    // that.
    request.max_sets = std::min<std::size_t>(static_cast<std::size_t>(max_sets), max_color_sets);
    // Declared outside the if because request.palette points to it during the split.
    std::uint32_t palette_pixels[palette_size];
    if (palette != nullptr) {
        if (!read_split_palette(palette, palette_pixels)) {
            return nullptr;
        }
        request.palette = palette_pixels;
    }
    // Declared outside the if as well: request.colors points into the bytes it holds.
    HeldBytes held_colors;
    if (colors != nullptr) {
        if (!held_colors.hold(colors, "colors")) {
            return nullptr;
        }
        const ByteString& bytes = held_colors.contents();
        // Seven bytes leave a remainder of 1 and are refused. Zero bytes leave none, hence the
        // separate test for an empty argument.
        if (bytes.size % color_set_bytes != 0) {
            PyErr_Format(PyExc_ValueError, colors_length_error, bytes.size, plural(bytes.size));
            return nullptr;
        }
        if (bytes.size == 0) {
            PyErr_SetString(PyExc_ValueError, colors_empty_error);
            return nullptr;
        }
        for (Py_ssize_t k = 0; k < bytes.size; ++k) {
            // The message gives the byte's own position, so k = 4 is the second colour of the
            // second set. This runs before the count of sets is checked, so a bad byte is reported
            // first even when there are too many sets.
            if (!is_palette_index(bytes.data[k])) {
                PyErr_Format(PyExc_ValueError, color_not_palette_index_error, k,
                             static_cast<int>(bytes.data[k]));
                return nullptr;
            }
        }
        if (bytes.size / color_set_bytes > max_color_sets) {
            return raise_too_many_given_sets(static_cast<std::size_t>(bytes.size / color_set_bytes));
        }
        request.colors = bytes.data;
        request.color_sets = static_cast<std::size_t>(bytes.size / color_set_bytes);
    }
    SplitResult result;
    SplitFailure failure;
    bool split_done = false;
    // A C++ exception must not pass into the interpreter's C code, so each one derived from
    // std::exception is turned into a MemoryError here. A picture that simply cannot be split is
    // no exception: split_picture returns false and describes it in failure.
    try {
        split_done = split_picture(request, result, failure);
    } catch (const SplitOutOfMemory& shortage) {
        char purpose[160];
        // The table's enum value is the index into split_table_purposes, so the two must keep the
        // same order.
        PyOS_snprintf(purpose, sizeof purpose, split_table_purposes[static_cast<int>(shortage.table)],
                      Decimal(shortage.count).text);
        PyErr_Format(PyExc_MemoryError, split_memory_error, Decimal(shortage.bytes).text, purpose);
        return nullptr;
    } catch (const std::exception&) {
        // std::bad_alloc, or std::length_error for a picture too large to hold its cells.
        return raise_split_out_of_memory(geometry);
    }
    if (!split_done) {
        // The request holds a maximum in place of a limit that was not given, so whether the
        // caller set each limit is passed separately.
        return raise_split_failure(failure, request, arguments[6] != nullptr && arguments[6] != Py_None,
                                   arguments[7] != nullptr && arguments[7] != Py_None);
    }
    // The results; the picture is no longer read.
    const npy_intp rows = geometry.rows / tile_size, columns = geometry.columns / tile_size;
    // The size of the bank decides the type of the tiles array: uint8 up to byte_tile_numbers
    // tiles, uint16 above. Sets and flips are uint8 whatever the picture.
    const std::size_t tile_count = result.rom.size() / tile_bytes;
    OwnedRef fields[6] = {
        bytes_of(result.rom),
        grid_array(result.tiles, rows, columns, tile_count <= byte_tile_numbers ? NPY_UINT8 : NPY_UINT16),
        grid_array(result.sets, rows, columns, NPY_UINT8),
        grid_array(result.flips, rows, columns, NPY_UINT8),
        bytes_of(result.colors),
        OwnedRef::steal(PyLong_FromLong(result.background)),
    };
    // These are borrowed pointers. The fields array keeps the references until the function
    // returns, after the named tuple has taken its own.
    PyObject* items[6];
    for (int k = 0; k < 6; ++k) {
        if (!fields[k]) {
            return nullptr;
        }
        items[k] = fields[k].get();
    }
    return PyObject_Vectorcall(process_state.split_type, items, 6, nullptr);
}

// A function object keeps a pointer to its PyMethodDef, so these have static storage. The flags
// must match the signature: an argument vector, its count and a tuple of keyword names.
PyMethodDef decode_def = {"decode", as_method<decode>(), METH_FASTCALL | METH_KEYWORDS, decode_doc};
PyMethodDef encode_def = {"encode", as_method<encode>(), METH_FASTCALL | METH_KEYWORDS, encode_doc};
PyMethodDef split_def = {"split", as_method<split>(), METH_FASTCALL | METH_KEYWORDS, split_doc};

// The named tuple Split, from collections.namedtuple, as if defined in pixmural.tiles; kept in
// the process state. May replace one made by an earlier, failed exec step.
bool make_split_type(const ModuleIdentity& identity) {
    OwnedRef collections = OwnedRef::steal(PyImport_ImportModule("collections"));
    if (!collections) {
        return false;
    }
    OwnedRef namedtuple = OwnedRef::steal(PyObject_GetAttrString(collections.get(), "namedtuple"));
    OwnedRef name = OwnedRef::steal(PyUnicode_FromString("Split"));
    OwnedRef field_names = OwnedRef::steal(PyTuple_New(std::size(split_fields)));
    OwnedRef keywords = OwnedRef::steal(PyDict_New());
    if (!namedtuple || !name || !field_names || !keywords) {
        return false;
    }
    for (std::size_t k = 0; k < std::size(split_fields); ++k) {
        // Held as a plain pointer because PyTuple_SET_ITEM takes over the reference. On an early
        // return the tuple is released with its remaining slots still null, which tuples allow.
        PyObject* field = PyUnicode_FromString(split_fields[k]);
        if (field == nullptr) {
            return false;
        }
        PyTuple_SET_ITEM(field_names.get(), static_cast<Py_ssize_t>(k), field);
    }
    OwnedRef module_name = OwnedRef::steal(PyUnicode_FromString(identity.qualified_name));
    // Without the module keyword, namedtuple derives __module__ from the calling frame. Pickle
    // finds the class by __module__ and name, so this name must be that of the module where Split
    // is added.
    if (!module_name || PyDict_SetItemString(keywords.get(), "module", module_name.get()) < 0) {
        return false;
    }
    PyObject* positional[] = {name.get(), field_names.get()};
    OwnedRef positional_tuple = OwnedRef::steal(PyTuple_Pack(2, positional[0], positional[1]));
    if (!positional_tuple) {
        return false;
    }
    OwnedRef type = OwnedRef::steal(PyObject_Call(namedtuple.get(), positional_tuple.get(), keywords.get()));
    if (!type) {
        return false;
    }
    // The new type is stored before the old one is released, so the process state at no moment
    // points to a freed type.
    Py_XSETREF(process_state.split_type, type.release());
    return true;
}

// Declared ahead because identity needs the function's address and the function's body uses
// identity.
bool initialise_tiles(PyObject* module);
constexpr ModuleIdentity identity = {"tiles", "pixmural.tiles", initialise_tiles, Threads::run_at_once};

// Split is made before the functions are bound: making it runs Python code (the import of
// collections, namedtuple), and another thread may then call whatever the module holds.
// Making SplitError runs none.
bool initialise_tiles(PyObject* module) {
    // Each step runs only if those before it succeeded, and a failing one ends the chain.
    // PyModule_AddObjectRef takes a reference of its own, so the process state keeps its reference
    // to Split for the calls made by split.
    return intern_parameter_names(decode_parameters) && intern_parameter_names(encode_parameters) &&
           intern_parameter_names(split_parameters) && make_split_type(identity) &&
           add_function(module, identity, &decode_def) && add_function(module, identity, &encode_def) &&
           add_function(module, identity, &split_def) &&
           PyModule_AddObjectRef(module, "Split", process_state.split_type) == 0 &&
           make_split_error(module, identity.qualified_name);
}

}  // namespace
}  // namespace pixmural

// Returning the definition selects multi-phase initialisation: the import system creates the
// module from it and runs its exec step afterwards. The import looks for this symbol by name,
// PyInit_ followed by the last part of the module's name.
PyMODINIT_FUNC PyInit_tiles() {
    return PyModuleDef_Init(&pixmural::ModuleDefinition<pixmural::identity>::definition);
}
