// The pixmural.layers module: draw_map and draw_sprites, whole layers of tiles in one call, as
// compositions of argument binding (arguments.hpp), the destination's pixel-array view
// (pixel_array.hpp), index arrays (index_array.hpp) and the cell loops (cell_loops.hpp), on
// the shared module shell (module_shell.hpp).
//
// A call runs in three passes: the arguments whose conversion may run Python code (at, base)
// and the destination's view; then every input is read and checked and the tiles used are
// decoded, with no Python code running any more; then the cells are drawn. Nothing is
// written before the last input was read, so a destination sharing memory with an input gets
// the result computed from the inputs as they were at the call.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "arguments.hpp"
#include "cell_loops.hpp"
#include "index_array.hpp"
#include "module_shell.hpp"
#include "owned_ref.hpp"
#include "palette.hpp"
#include "pixel_array.hpp"

namespace pixmural {
namespace {

constexpr const char* tile_outside_rom_error =
    "%s is tile %lld, which needs rom bytes %lld to %lld, but rom holds %zd byte%s";
constexpr const char* negative_tile_error = "%s is tile %lld, not a tile number";
constexpr const char* set_outside_colors_error =
    "%s is colour set %lld, which needs colors[%lld:%lld], but colors holds %zd byte%s";
constexpr const char* negative_set_error = "%s is colour set %lld, not a colour set number";
constexpr const char* set_not_palette_error =
    "colour set %lld (%s) holds colors[%lld] = %d, not a palette index (0 to 63)";
constexpr const char* flips_error =
    "%s is %lld: only bit 0 (mirror left-right) and bit 1 (mirror top-bottom) may be set";
constexpr const char* shape_error = "%s has shape (%zd, %zd), but tiles has shape (%zd, %zd)";
constexpr const char* sprite_columns_error =
    "sprites must have 5 columns (row, column, tile, set, flips), not %zd";
constexpr const char* base_error = "base must not be negative (got %zd)";
constexpr const char* position_error = "at[%d] does not fit in 64 bits";

constexpr int sprite_columns = 5;
constexpr std::int64_t set_bytes = 3;

Parameters draw_map_parameters = {
    "draw_map", 8, {"rom", "tiles", "colors", "destination", "sets", "flips", "at", "base"}, {}, 4};
Parameters draw_sprites_parameters = {
    "draw_sprites", 5, {"rom", "sprites", "colors", "destination", "base"}, {}, 1};

const char* plural(Py_ssize_t count) {
    return count == 1 ? "" : "s";
}

// What a cell or sprite is called in messages: "tiles[2, 5]", "sprites[3, 2]". The text is
// made only when a message needs it.
struct Place {
    const char* prefix;
    const char* grid;
    npy_intp row, column;

    struct Text {
        char text[120];
    };
    Text text() const {
        Text text;
        PyOS_snprintf(text.text, sizeof text.text, "%s%s[%lld, %lld]", prefix, grid,
                      static_cast<long long>(row), static_cast<long long>(column));
        return text;
    }
};

Place cell_place(const char* grid, npy_intp row, npy_intp column) {
    return {"", grid, row, column};
}

// An int argument that fits 64 bits, through __index__.
bool to_int64(PyObject* object, int item, std::int64_t& value) {
    OwnedRef integer = OwnedRef::steal(PyNumber_Index(object));
    if (!integer) {
        return false;
    }
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(integer.get(), &overflow);
    if (overflow != 0) {
        PyErr_Format(PyExc_OverflowError, position_error, item);
        return false;
    }
    if (result == -1 && PyErr_Occurred()) {
        return false;
    }
    value = result;
    return true;
}

bool read_position(PyObject* at, std::int64_t& row, std::int64_t& column) {
    {
        OwnedRef item_0 = item(at, 0);
        if (!item_0 || !to_int64(item_0.get(), 0, row)) {
            return false;
        }
    }
    OwnedRef item_1 = item(at, 1);
    return item_1 && to_int64(item_1.get(), 1, column);
}

bool read_base(PyObject* object, Py_ssize_t& base) {
    if (object == nullptr) {
        base = 0;
        return true;
    }
    if (!to_signed_size(object, base)) {
        return false;
    }
    if (base < 0) {
        PyErr_Format(PyExc_ValueError, base_error, base);
        return false;
    }
    return true;
}

// The byte strings and the tile bank, read once no more Python code can run.
struct Bank {
    ByteString rom;
    ByteString colors;
    std::int64_t base;

    // IndexError naming `place` unless tile `number` lies wholly inside rom.
    bool check_tile(std::int64_t number, const Place& place) const {
        if (number < 0) {
            PyErr_Format(PyExc_IndexError, negative_tile_error, place.text().text,
                         static_cast<long long>(number));
            return false;
        }
        // base <= PY_SSIZE_T_MAX and number < 2**63: compared without overflow.
        const auto first =
            static_cast<unsigned __int128>(base) + static_cast<unsigned __int128>(number) * tile_bytes;
        if (first + tile_bytes > static_cast<unsigned __int128>(rom.size)) {
            PyErr_Format(PyExc_IndexError, tile_outside_rom_error, place.text().text,
                         static_cast<long long>(number), static_cast<long long>(first),
                         static_cast<long long>(first + tile_bytes - 1), rom.size, plural(rom.size));
            return false;
        }
        return true;
    }

    // How many whole tiles rom holds from base on: the valid tile numbers are below it.
    std::int64_t tiles_in_rom() const { return rom.size < base ? 0 : (rom.size - base) / tile_bytes; }

    void decode(std::int64_t number, DecodedTile& decoded) const {
        decode_tile_indices(rom.data + base + number * tile_bytes, decoded);
    }

    // IndexError / ValueError naming `place` unless colour set `set` lies wholly inside colors
    // and its three bytes are palette indices; then its pixels.
    bool color_set(std::int64_t set, const Place& place, ColorSetPixels& pixels) const {
        if (set < 0) {
            PyErr_Format(PyExc_IndexError, negative_set_error, place.text().text,
                         static_cast<long long>(set));
            return false;
        }
        const auto first = static_cast<unsigned __int128>(set) * set_bytes;
        if (first + set_bytes > static_cast<unsigned __int128>(colors.size)) {
            PyErr_Format(PyExc_IndexError, set_outside_colors_error, place.text().text,
                         static_cast<long long>(set), static_cast<long long>(first),
                         static_cast<long long>(first + set_bytes), colors.size, plural(colors.size));
            return false;
        }
        pixels.pixel_of_index[0] = 0;
        for (int k = 0; k < set_bytes; ++k) {
            const unsigned color = colors.data[set * set_bytes + k];
            if (color >= palette_size) {
                PyErr_Format(PyExc_ValueError, set_not_palette_error, static_cast<long long>(set),
                             place.text().text, static_cast<long long>(set * set_bytes + k),
                             static_cast<int>(color));
                return false;
            }
            pixels.pixel_of_index[k + 1] = opaque_alpha | master_palette[color];
        }
        return true;
    }
};

bool check_flips(std::int64_t flips, const Place& place) {
    if (flips < 0 || flips > flip_bits) {
        PyErr_Format(PyExc_ValueError, flips_error, place.text().text, static_cast<long long>(flips));
        return false;
    }
    return true;
}

bool same_shape(const IndexGrid& grid, const IndexGrid& tiles, const char* name) {
    if (grid.rows == tiles.rows && grid.columns == tiles.columns) {
        return true;
    }
    PyErr_Format(PyExc_ValueError, shape_error, name, static_cast<Py_ssize_t>(grid.rows),
                 static_cast<Py_ssize_t>(grid.columns), static_cast<Py_ssize_t>(tiles.rows),
                 static_cast<Py_ssize_t>(tiles.columns));
    return false;
}

// The tiles a map uses, as a set of tile numbers (0 to 65535) with a slot each, numbered in
// increasing tile order: slot(n) counts the used tiles below n.
class UsedTiles {
public:
    void clear(int words) {
        words_ = words;
        std::fill_n(bits_, words, 0);
    }
    void add(unsigned number) { bits_[number / 64] |= std::uint64_t{1} << (number % 64); }
    // Counts the tiles; slot() works from here on.
    std::uint32_t number_slots() {
        std::uint32_t count = 0;
        for (int w = 0; w < words_; ++w) {
            below_[w] = count;
            count += ones(bits_[w]);
        }
        return count;
    }
    std::uint32_t slot(unsigned number) const {
        const std::uint64_t lower = bits_[number / 64] & ((std::uint64_t{1} << (number % 64)) - 1);
        return below_[number / 64] + ones(lower);
    }
    template <class Visit>
    void for_each(Visit visit) const {
        for (int w = 0; w < words_; ++w) {
            for (std::uint64_t bits = bits_[w]; bits != 0; bits &= bits - 1) {
                visit(static_cast<unsigned>(w * 64 + std::countr_zero(bits)));
            }
        }
    }

private:
    // The number of bits set, in a few instructions on any CPU (std::popcount is a library
    // call without the POPCNT instruction).
    static std::uint32_t ones(std::uint64_t bits) {
        bits -= (bits >> 1) & 0x5555555555555555u;
        bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
        bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        return static_cast<std::uint32_t>((bits * 0x0101010101010101u) >> 56);
    }

    static constexpr int max_words = 65536 / 64;
    int words_ = 0;
    std::uint64_t bits_[max_words];
    std::uint32_t below_[max_words];
};

// The one pass over a map's cells before anything is drawn: each cell is checked (in
// row-major order, so the first bad cell is the one named), its tile noted as used, its colour
// set checked the first time it is used, and (tile number, set, flips) kept in `cells`.
struct MapScan {
    MapScan(const Bank& bank, UsedTiles& used, MapCell* cells) : bank(bank), used(used), cells(cells) {}

    const Bank& bank;
    UsedTiles& used;
    MapCell* cells;
    ColorSetPixels set_pixels[256];  // set s is filled when set_checked[s] becomes true
    bool set_checked[256] = {};

    template <class Tile>
    bool run(const IndexGrid& tiles, const IndexGrid* sets, const IndexGrid* flips) {
        // Locals: the cells' byte-sized stores may alias any field, which would make the loop
        // reload them for every cell.
        const std::int64_t tiles_in_rom = bank.tiles_in_rom();
        const std::byte* const tile_data = tiles.data;
        const npy_intp rows = tiles.rows, columns = tiles.columns;
        const npy_intp tile_row_stride = tiles.row_stride, tile_column_stride = tiles.column_stride;
        const std::byte* const set_data = sets == nullptr ? nullptr : sets->data;
        const npy_intp set_row_stride = sets == nullptr ? 0 : sets->row_stride;
        const npy_intp set_column_stride = sets == nullptr ? 0 : sets->column_stride;
        const std::byte* const flip_data = flips == nullptr ? nullptr : flips->data;
        const npy_intp flip_row_stride = flips == nullptr ? 0 : flips->row_stride;
        const npy_intp flip_column_stride = flips == nullptr ? 0 : flips->column_stride;
        MapCell* cell = cells;
        for (npy_intp r = 0; r < rows; ++r) {
            for (npy_intp c = 0; c < columns; ++c, ++cell) {
                const Tile number =
                    load_element<Tile>(tile_data + r * tile_row_stride + c * tile_column_stride);
                if (number >= tiles_in_rom) {
                    return bank.check_tile(number, cell_place("tiles", r, c));
                }
                used.add(number);
                const std::uint8_t set =
                    set_data == nullptr
                        ? 0
                        : load_element<std::uint8_t>(set_data + r * set_row_stride + c * set_column_stride);
                if (!set_checked[set]) {
                    const Place place = sets == nullptr ? Place{"the colour set of ", "tiles", r, c}
                                                        : cell_place("sets", r, c);
                    if (!bank.color_set(set, place, set_pixels[set])) {
                        return false;
                    }
                    set_checked[set] = true;
                }
                const std::uint8_t flip = flip_data == nullptr
                                              ? 0
                                              : load_element<std::uint8_t>(flip_data + r * flip_row_stride +
                                                                           c * flip_column_stride);
                if (flip > flip_bits) {
                    return check_flips(flip, cell_place("flips", r, c));
                }
                *cell = {number, set, flip};
            }
        }
        return true;
    }
};

// The range [first, stop) of cells along one axis whose 8 pixels from `at + 8 * cell` reach
// into [0, size).
void visible_cells(std::int64_t at, npy_intp cells, npy_intp size, npy_intp& first, npy_intp& stop) {
    const __int128 lowest = -static_cast<__int128>(tile_size) + 1 - at;  // cell * 8 >= this
    const __int128 highest = static_cast<__int128>(size) - 1 - at;       // cell * 8 <= this
    const __int128 from = lowest <= 0 ? 0 : (lowest + tile_size - 1) / tile_size;
    const __int128 to = highest < 0 ? -1 : highest / tile_size;
    first = static_cast<npy_intp>(std::min<__int128>(from, cells));
    stop = static_cast<npy_intp>(std::clamp<__int128>(to + 1, first, cells));
}

PyObject* draw_map(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[8];
    PyObject* const* arguments = bind_arguments(draw_map_parameters, args, nargs, kwnames, slots);
    if (arguments == nullptr) {
        return nullptr;
    }
    PyObject* rom = arguments[0];
    PyObject* tiles = arguments[1];
    PyObject* colors = arguments[2];
    PyObject* destination = arguments[3];
    PyObject* sets = arguments[4] == Py_None ? nullptr : arguments[4];
    PyObject* flips = arguments[5] == Py_None ? nullptr : arguments[5];
    if (!check_byte_string(rom) || !check_index_argument(tiles, "tiles") || !check_byte_string(colors) ||
        !check_array_argument(destination, "destination", /*allow_none=*/false) ||
        (sets != nullptr && !check_index_argument(sets, "sets")) ||
        (flips != nullptr && !check_index_argument(flips, "flips"))) {
        return nullptr;
    }
    // Pass 1: what may run Python code.
    std::int64_t at_row = 0, at_column = 0;
    Py_ssize_t base = 0;
    if ((arguments[6] != nullptr && !read_position(arguments[6], at_row, at_column)) ||
        !read_base(arguments[7], base)) {
        return nullptr;
    }
    PixelView view;
    if (!view.acquire(destination, Access::write)) {
        return nullptr;
    }
    // Pass 2: no Python code runs from here on.
    IndexGrid tile_grid, set_grid{}, flip_grid{};
    if (!read_index_grid(tiles, "tiles", IndexDtype::uint8_or_uint16, tile_grid) ||
        (sets != nullptr && (!read_index_grid(sets, "sets", IndexDtype::uint8, set_grid) ||
                             !same_shape(set_grid, tile_grid, "sets"))) ||
        (flips != nullptr && (!read_index_grid(flips, "flips", IndexDtype::uint8, flip_grid) ||
                              !same_shape(flip_grid, tile_grid, "flips")))) {
        return nullptr;
    }
    const Bank bank{byte_string_contents(rom), byte_string_contents(colors), base};
    ScratchArray<MapCell> cells;
    if (!cells.allocate(static_cast<std::size_t>(tile_grid.rows) *
                        static_cast<std::size_t>(tile_grid.columns))) {
        return nullptr;
    }
    const bool wide = tile_grid.item_size != 1;
    UsedTiles used;
    used.clear(wide ? 65536 / 64 : 256 / 64);
    MapScan scan(bank, used, cells.get());
    const IndexGrid* set_source = sets == nullptr ? nullptr : &set_grid;
    const IndexGrid* flip_source = flips == nullptr ? nullptr : &flip_grid;
    if (!(wide ? scan.run<std::uint16_t>(tile_grid, set_source, flip_source)
               : scan.run<std::uint8_t>(tile_grid, set_source, flip_source))) {
        return nullptr;
    }
    const PixelGeometry& geometry = view.geometry();
    npy_intp first_row, stop_row, first_column, stop_column;
    visible_cells(at_row, tile_grid.rows, geometry.rows, first_row, stop_row);
    visible_cells(at_column, tile_grid.columns, geometry.columns, first_column, stop_column);
    if (first_row == stop_row || first_column == stop_column) {
        Py_RETURN_NONE;
    }
    // The tiles used, decoded once. A uint8 map's tile numbers are their own slots; a uint16
    // map's visible cells get the slots of their tiles, numbered in increasing tile order.
    ScratchArray<DecodedTile> decoded;
    if (!decoded.allocate(wide ? used.number_slots() : 256)) {
        return nullptr;
    }
    MapCell* first = cells.get() + first_row * tile_grid.columns + first_column;
    if (wide) {
        used.for_each([&](unsigned number) { bank.decode(number, decoded[used.slot(number)]); });
        for (npy_intp r = 0; r < stop_row - first_row; ++r) {
            for (npy_intp c = 0; c < stop_column - first_column; ++c) {
                MapCell& cell = first[r * tile_grid.columns + c];
                cell.tile = used.slot(cell.tile);
            }
        }
    } else {
        used.for_each([&](unsigned number) { bank.decode(number, decoded[number]); });
    }
    // Pass 3: drawing. Visible cells start within 8 pixels of the destination, so these fit.
    const MapBlock block{first,
                         tile_grid.columns,
                         stop_row - first_row,
                         stop_column - first_column,
                         static_cast<std::ptrdiff_t>(at_row + first_row * tile_size),
                         static_cast<std::ptrdiff_t>(at_column + first_column * tile_size),
                         decoded.get(),
                         scan.set_pixels};
    draw_map_block(geometry, block);
    Py_RETURN_NONE;
}

PyObject* draw_sprites(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[5];
    PyObject* const* arguments = bind_arguments(draw_sprites_parameters, args, nargs, kwnames, slots);
    if (arguments == nullptr) {
        return nullptr;
    }
    PyObject* rom = arguments[0];
    PyObject* sprites = arguments[1];
    PyObject* colors = arguments[2];
    PyObject* destination = arguments[3];
    if (!check_byte_string(rom) || !check_index_argument(sprites, "sprites") || !check_byte_string(colors) ||
        !check_array_argument(destination, "destination", /*allow_none=*/false)) {
        return nullptr;
    }
    Py_ssize_t base = 0;
    if (!read_base(arguments[4], base)) {
        return nullptr;
    }
    PixelView view;
    if (!view.acquire(destination, Access::write)) {
        return nullptr;
    }
    // No Python code runs from here on.
    IndexGrid grid;
    if (!read_index_grid(sprites, "sprites", IndexDtype::signed_integer, grid)) {
        return nullptr;
    }
    if (grid.columns != sprite_columns) {
        PyErr_Format(PyExc_ValueError, sprite_columns_error, static_cast<Py_ssize_t>(grid.columns));
        return nullptr;
    }
    const Bank bank{byte_string_contents(rom), byte_string_contents(colors), base};
    ScratchArray<Sprite> list;
    if (!list.allocate(static_cast<std::size_t>(grid.rows))) {
        return nullptr;
    }
    // Colour sets below 256 are checked and turned into pixels once each.
    ColorSetPixels set_pixels[256];
    bool set_checked[256] = {};
    for (npy_intp n = 0; n < grid.rows; ++n) {
        Sprite& sprite = list[static_cast<std::size_t>(n)];
        const std::int64_t number = grid.at(n, 2), set = grid.at(n, 3), flips = grid.at(n, 4);
        if (!bank.check_tile(number, cell_place("sprites", n, 2))) {
            return nullptr;
        }
        if (set >= 0 && set < 256 && set_checked[set]) {
            sprite.set = set_pixels[set];
        } else if (!bank.color_set(set, cell_place("sprites", n, 3), sprite.set)) {
            return nullptr;
        } else if (set < 256) {
            set_pixels[set] = sprite.set;
            set_checked[set] = true;
        }
        if (!check_flips(flips, cell_place("sprites", n, 4))) {
            return nullptr;
        }
        bank.decode(number, sprite.tile);
        sprite.row = grid.at(n, 0);
        sprite.column = grid.at(n, 1);
        sprite.flips = static_cast<std::uint8_t>(flips);
    }
    draw_sprite_list(view.geometry(), list.get(), static_cast<std::size_t>(grid.rows));
    Py_RETURN_NONE;
}

PyMethodDef draw_map_def = {"draw_map", as_method<draw_map>(), METH_FASTCALL | METH_KEYWORDS, nullptr};
PyMethodDef draw_sprites_def = {"draw_sprites", as_method<draw_sprites>(), METH_FASTCALL | METH_KEYWORDS,
                                nullptr};

bool initialise_layers(PyObject* module);
constexpr ModuleIdentity identity = {"layers", "pixmural.layers", initialise_layers};

bool initialise_layers(PyObject* module) {
    return intern_parameter_names(draw_map_parameters) && intern_parameter_names(draw_sprites_parameters) &&
           add_function(module, identity, &draw_map_def) && add_function(module, identity, &draw_sprites_def);
}

}  // namespace
}  // namespace pixmural

PyMODINIT_FUNC PyInit_layers() {
    return PyModuleDef_Init(&pixmural::ModuleDefinition<pixmural::identity>::definition);
}
