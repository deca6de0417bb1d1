// The layer inputs' checks, with the messages callers see.
#include "layers/layer_inputs.hpp"

#include "py/arguments.hpp"
#include "py/messages.hpp"

namespace pixmural {
namespace {

// The rom byte positions are %s, not %lld: they are computed in 128 bits, which PyErr_Format has
// no conversion for, so they arrive as text made by Decimal. The range is inclusive, ending at the
// last byte needed.
constexpr const char* tile_outside_rom_error =
    "%s is tile %lld, which needs rom bytes %s to %s, but rom holds %zd byte%s";
constexpr const char* tall_outside_rom_error =
    "%s selects tiles %lld and %lld of a sprite 16 tall, which need rom bytes %s to %s, but rom holds %zd byte%s";
constexpr const char* negative_tile_error = "%s is tile %lld, not a tile number";
// Written as a Python slice, so unlike the rom messages the second number is one past the last
// byte needed.
constexpr const char* set_outside_colors_error =
    "%s is colour set %lld, which needs colors[%s:%s], but colors holds %zd byte%s";
constexpr const char* negative_set_error = "%s is colour set %lld, not a colour set number";
constexpr const char* set_not_palette_error =
    "colour set %lld (%s) holds colors[%lld] = %d, not a palette index (0 to 63)";
constexpr const char* flips_error =
    "%s is %lld: only bit 0 (mirror left-right) and bit 1 (mirror top-bottom) may be set";
constexpr const char* sprite_flips_error =
    "%s is %lld: only bit 0 (mirror left-right), bit 1 (mirror top-bottom) and bit 2 (behind the map) may be "
    "set";
constexpr const char* shape_error = "%s has shape (%zd, %zd), but tiles has shape (%zd, %zd)";
constexpr const char* offsets_dimensions_error =
    "at[%d] must be an int or a one-dimensional array of one offset per destination row, not a "
    "%d-dimensional array";
constexpr const char* offsets_length_error =
    "at[%d] has %zd offset%s, but the destination has %zd row%s: one offset per row is needed";
constexpr const char* offset_overflow_error = "at[%d][%zd] does not fit in 64 bits";
constexpr const char* palette_index_error = "%s must be a palette index (0 to 63), not %zd";
constexpr const char* byte_grid_dtype_error = "%s must be an array of %s, not %.200s";
constexpr const char* byte_grid_dimensions_error = "%s must have 2 dimensions, not %d";
constexpr const char* byte_grid_shape_error = "%s has shape (%zd, %zd), but destination has shape (%zd, %zd)";
constexpr const char* read_only_error = "%s is read-only";

}  // namespace

// A negative column marks a place in a one-dimensional array, shown with its row index alone. The
// text is returned by value, so `place.text().text` stays valid until the PyErr_Format call it is
// passed to has finished, but a pointer kept beyond that statement would dangle.
Place::Text Place::text() const {
    Text text;
    if (column < 0) {
        PyOS_snprintf(text.text, sizeof text.text, "%s%s[%lld]", prefix, grid, static_cast<long long>(row));
    } else {
        PyOS_snprintf(text.text, sizeof text.text, "%s%s[%lld, %lld]", prefix, grid, static_cast<long long>(row),
                      static_cast<long long>(column));
    }
    return text;
}

// Writes one offset per destination row to `out`, which must have room for `rows` values. A single
// int is repeated for each row; an array must hold exactly `rows` offsets and is checked here,
// because the row count is not known when the argument is bound. After a failure `out` may be
// partly filled.
bool RowOffsets::fill(int k, npy_intp rows, std::int64_t* out) const {
    if (!per_row()) {
        std::fill_n(out, rows, value);
        return true;
    }
    // Room for a one-digit k: "at[1]" takes five characters and the terminator.
    char name[8];
    PyOS_snprintf(name, sizeof name, "at[%d]", k);
    IntegerArray offsets;
    const int dimensions = PyArray_NDIM(reinterpret_cast<PyArrayObject*>(array.get()));
    // Comes before the first use of shape[0] and strides[0], which a zero-dimensional array does
    // not have. Such an array gets this far because PyArray_Check accepts it.
    if (dimensions != 1) {
        PyErr_Format(PyExc_ValueError, offsets_dimensions_error, k, dimensions);
        return false;
    }
    if (!read_integer_array(array.get(), name, offsets)) {
        return false;
    }
    if (offsets.shape[0] != rows) {
        PyErr_Format(PyExc_ValueError, offsets_length_error, k, static_cast<Py_ssize_t>(offsets.shape[0]),
                     plural(offsets.shape[0]), static_cast<Py_ssize_t>(rows), plural(rows));
        return false;
    }
    for (npy_intp y = 0; y < rows; ++y) {
        bool negative = false;
        // A negative offset and an unsigned value above INT64_MAX both have the top bit set, and
        // only `negative` tells them apart. -3 comes as the bits 2**64 - 3 and the cast below
        // turns them back into -3; 2**63 without the flag is an overflow.
        const std::uint64_t bits = offsets.at(y * offsets.strides[0], negative);
        if (!negative && bits > static_cast<std::uint64_t>(INT64_MAX)) {
            PyErr_Format(PyExc_OverflowError, offset_overflow_error, k, static_cast<Py_ssize_t>(y));
            return false;
        }
        out[y] = static_cast<std::int64_t>(bits);
    }
    return true;
}

// Without `at` the offsets keep the values the caller gave them. Otherwise each of the two items
// is sorted by kind on its own, so one may be an int and the other an array.
bool read_row_offsets(PyObject* at, RowOffsets (&offsets)[2]) {
    if (at == nullptr) {
        return true;
    }
    return read_pair(at, offsets[0], offsets[1], [](PyObject* item, int k, RowOffsets& offset) {
        if (PyArray_Check(item)) {
            // Only kept here: its dimensions, length and values are looked at in RowOffsets::fill.
            offset.array = OwnedRef::ref(item);
            return true;
        }
        return to_int64(item, "at", k, offset.value);
    });
}

// An index of -1 means that none was given, by leaving the argument out or by passing None. It is
// also what `index` holds after a failure.
bool read_palette_index(PyObject* object, const char* name, int& index) {
    index = -1;
    if (object == nullptr || object == Py_None) {
        return true;
    }
    Py_ssize_t value = 0;
    if (!to_signed_size(object, value)) {
        return false;
    }
    // Compared at full width, before the cast to int: 2**32 + 5 could otherwise be cut down to the
    // valid index 5.
    if (value < 0 || value >= static_cast<Py_ssize_t>(palette_size)) {
        PyErr_Format(PyExc_ValueError, palette_index_error, name, value);
        return false;
    }
    index = static_cast<int>(value);
    return true;
}

// Takes any object by its truth value. That may run Python code (`__bool__`), which can raise or
// change arrays, so data read before this call may be out of date after it.
bool read_flag(PyObject* object, bool& flag) {
    flag = false;
    if (object == nullptr) {
        return true;
    }
    const int truth = PyObject_IsTrue(object);
    if (truth < 0) {
        return false;
    }
    flag = truth != 0;
    return true;
}

// Bool arrays do not count, though their elements are one byte too. The type check comes first, as
// the cast is valid only for an array.
bool is_byte_array(PyObject* object) {
    return PyArray_Check(object) && PyArray_DESCR(reinterpret_cast<PyArrayObject*>(object))->type_num == NPY_UINT8;
}

// `object` must already be known to be an array, since the cast is unchecked. A null `shape`
// accepts any size. `grid` is set only on success and points into the array's own memory without
// holding a reference, so the array must outlive it. One-byte elements need no check of alignment
// or byte order.
bool read_byte_grid(PyObject* object, const char* parameter, bool bools, bool writable, const npy_intp* shape,
                    PixelGeometry& grid) {
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    const int type = PyArray_DESCR(array)->type_num;
    if (!(type == NPY_UINT8 || (bools && type == NPY_BOOL))) {
        PyErr_Format(PyExc_ValueError, byte_grid_dtype_error, parameter, bools ? "uint8 or bool" : "uint8",
                     dtype_name(PyArray_DESCR(array)));
        return false;
    }
    // Makes dims[0], dims[1] and both strides below valid to read.
    if (PyArray_NDIM(array) != 2) {
        PyErr_Format(PyExc_ValueError, byte_grid_dimensions_error, parameter, PyArray_NDIM(array));
        return false;
    }
    const npy_intp* dims = PyArray_DIMS(array);
    if (shape != nullptr && (dims[0] != shape[0] || dims[1] != shape[1])) {
        PyErr_Format(PyExc_ValueError, byte_grid_shape_error, parameter, static_cast<Py_ssize_t>(dims[0]),
                     static_cast<Py_ssize_t>(dims[1]), static_cast<Py_ssize_t>(shape[0]),
                     static_cast<Py_ssize_t>(shape[1]));
        return false;
    }
    if (writable && !PyArray_ISWRITEABLE(array)) {
        PyErr_Format(PyExc_ValueError, read_only_error, parameter);
        return false;
    }
    // Strides are taken as they are, so views work without a copy: for `a[::-1]` the data pointer
    // is at the last row of `a` and the row stride is negative.
    grid = {static_cast<std::byte*>(PyArray_DATA(array)), dims[0], dims[1], PyArray_STRIDE(array, 0),
            PyArray_STRIDE(array, 1)};
    return true;
}

// Checks `count` consecutive tiles starting at `number`. Tile 5 with a count of 2 needs the bytes
// from base + 5 * tile_bytes to base + 7 * tile_bytes - 1.
bool Bank::check_tile(std::int64_t number, const Place& place, int count) const {
    if (number < 0) {
        PyErr_Format(PyExc_IndexError, negative_tile_error, place.text().text,
                     static_cast<long long>(number));
        return false;
    }
    // base <= PY_SSIZE_T_MAX and number < 2**63: computed without overflow.
    const auto first =
        static_cast<unsigned __int128>(base) + static_cast<unsigned __int128>(number) * tile_bytes;
    const auto last = first + static_cast<unsigned>(count * tile_bytes) - 1;
    // `last` is the last byte needed, not one past it, so a tile ending exactly at the end of rom
    // passes. With an empty rom every tile fails.
    if (last >= static_cast<unsigned __int128>(rom.size)) {
        if (count == 1) {
            PyErr_Format(PyExc_IndexError, tile_outside_rom_error, place.text().text,
                         static_cast<long long>(number), Decimal(first).text, Decimal(last).text, rom.size,
                         plural(rom.size));
        } else {
            PyErr_Format(PyExc_IndexError, tall_outside_rom_error, place.text().text,
                         static_cast<long long>(number), static_cast<long long>(number) + 1, Decimal(first).text,
                         Decimal(last).text, rom.size, plural(rom.size));
        }
        return false;
    }
    return true;
}

// `pixels` is written only after all checks have passed, so a failed call leaves it as it was.
bool Bank::color_set(std::int64_t set, const Place& place, ColorSetPixels& pixels) const {
    if (set < 0) {
        PyErr_Format(PyExc_IndexError, negative_set_error, place.text().text, static_cast<long long>(set));
        return false;
    }
    const auto first = static_cast<unsigned __int128>(set) * color_set_bytes;
    if (first + color_set_bytes > static_cast<unsigned __int128>(colors.size)) {
        PyErr_Format(PyExc_IndexError, set_outside_colors_error, place.text().text,
                     static_cast<long long>(set), Decimal(first).text, Decimal(first + color_set_bytes).text,
                     colors.size, plural(colors.size));
        return false;
    }
    // The product fits 64 bits here, because the check above has shown that the whole set lies
    // inside colors.
    const std::uint8_t* bytes = colors.data + set * color_set_bytes;
    for (int k = 0; k < color_set_bytes; ++k) {
        if (!is_palette_index(bytes[k])) {
            PyErr_Format(PyExc_ValueError, set_not_palette_error, static_cast<long long>(set),
                         place.text().text, static_cast<long long>(set * color_set_bytes + k),
                         static_cast<int>(bytes[k]));
            return false;
        }
    }
    pixels = ColorSetPixels::of(bytes);
    return true;
}

// Comparing with the mask is enough because the allowed bits are the lowest ones: 3 (both mirrors)
// passes, 4 does not.
bool check_flips(std::int64_t flips, const Place& place) {
    if (flips < 0 || flips > flip_bits) {
        PyErr_Format(PyExc_ValueError, flips_error, place.text().text, static_cast<long long>(flips));
        return false;
    }
    return true;
}

// Sprites have one more bit than map cells: 5 (mirrored left-right, behind the map) passes here
// but fails check_flips, and 8 fails both.
bool check_sprite_flips(std::int64_t flips, const Place& place) {
    if (flips < 0 || flips > sprite_flip_bits) {
        PyErr_Format(PyExc_ValueError, sprite_flips_error, place.text().text, static_cast<long long>(flips));
        return false;
    }
    return true;
}

// Equal shapes let one row and column pair address the same cell in both grids. There is no
// broadcasting: a single row does not stand for all rows.
bool same_shape(const IndexGrid& grid, const IndexGrid& tiles, const char* name) {
    if (grid.rows == tiles.rows && grid.columns == tiles.columns) {
        return true;
    }
    PyErr_Format(PyExc_ValueError, shape_error, name, static_cast<Py_ssize_t>(grid.rows),
                 static_cast<Py_ssize_t>(grid.columns), static_cast<Py_ssize_t>(tiles.rows),
                 static_cast<Py_ssize_t>(tiles.columns));
    return false;
}

// Example: at = -20, cells = 10, size = 16 gives lowest = 13 and highest = 35, so from = 2, to = 4
// and the range is [2, 5). Cell 2 covers pixels -4 to 3 and cell 4 covers 12 to 19, both partly
// visible; cell 5 starts at 20, outside.
void visible_cells(std::int64_t at, npy_intp cells, npy_intp size, npy_intp& first, npy_intp& stop) {
    // 128 bits because `at` may be any 64-bit value, and negating the lowest one would overflow in
    // 64.
    const __int128 lowest = -static_cast<__int128>(tile_size) + 1 - at;  // cell * 8 >= this
    const __int128 highest = static_cast<__int128>(size) - 1 - at;       // cell * 8 <= this
    // Rounds up, so a cell that ends before pixel 0 is left out.
    const __int128 from = lowest <= 0 ? 0 : (lowest + tile_size - 1) / tile_size;
    // Division truncates towards zero, so -3 / 8 would give 0 and keep cell 0 although it starts
    // past the end. The -1 makes `stop` come out as 0 instead.
    const __int128 to = highest < 0 ? -1 : highest / tile_size;
    first = static_cast<npy_intp>(std::min<__int128>(from, cells));
    // `first` is at most `cells`, which std::clamp needs of its bounds, and `stop` is never below
    // `first`. Nothing visible shows as first == stop: at = -100 with 10 cells and size 16 gives
    // 10 for both.
    stop = static_cast<npy_intp>(std::clamp<__int128>(to + 1, first, cells));
}

}  // namespace pixmural
