// The pixmural.layers module: draw_map and draw_sprites, whole layers of tiles in one call, as
// compositions of argument binding (py/arguments.hpp), the destination's pixel-array view
// (py/pixel_array.hpp), index arrays (py/index_array.hpp), the layer inputs and their checks
// (layers/layer_inputs.hpp) and the cell loops (core/cell_loops.hpp), on the shared module shell.
//
// A call runs in three passes: the arguments whose conversion may run Python code (at, base)
// and the destination's view; then every input is read and checked and the tiles used are
// decoded, with no Python code running any more; then the cells are drawn. Nothing is
// written before the last input was read, so a destination sharing memory with an input gets
// the result computed from the inputs as they were at the call.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstdint>

#include "core/byte_span.hpp"
#include "core/cell_loops.hpp"
#include "core/decoded_bank.hpp"
#include "core/sprite_table.hpp"
#include "core/tile_format.hpp"
#include "layers/layer_inputs.hpp"
#include "py/arguments.hpp"
#include "py/byte_input.hpp"
#include "py/index_array.hpp"
#include "py/module_shell.hpp"
#include "py/owned_ref.hpp"
#include "py/pixel_array.hpp"

namespace pixmural {
namespace {

constexpr const char* sprite_columns_error =
    "sprites must have 5 columns (row, column, tile, set, flips), not %zd";

// The signatures help() and inspect show; the text after them is the docstring.
constexpr const char* draw_map_doc =
    "draw_map($module, /, rom, tiles, colors, destination, *, sets=None, flips=None, at=(0, 0), base=0)\n"
    "--\n\n"
    "Draw the tile map `tiles` onto `destination`, cell (0, 0) at (row, column) `at`.\n\n"
    "Cell (r, c) shows tile tiles[r, c] (rom[base + 16 n : base + 16 n + 16]) in colour set\n"
    "sets[r, c] (colors[3 s : 3 s + 3]), flipped by flips[r, c] (bit 0 left-right, bit 1\n"
    "top-bottom), with its top-left pixel at (at[0] + 8 r, at[1] + 8 c), clipped to the\n"
    "destination; colour index 0 is transparent. Every input is checked before any pixel is\n"
    "written.";
constexpr const char* draw_sprites_doc =
    "draw_sprites($module, /, rom, sprites, colors, destination, *, base=0)\n"
    "--\n\n"
    "Draw the sprites, rows (row, column, tile, set, flips) of `sprites`, in order.\n\n"
    "Each sprite is an 8x8 tile in a colour set, flipped by its flip bits, with its top-left\n"
    "pixel at (row, column), clipped to the destination; a later sprite covers an earlier one.\n"
    "Every sprite is checked before any pixel is written.";

constexpr int draw_map_keyword_only = 4;  // sets, flips, at, base
Parameters draw_map_parameters{"draw_map",
                               {"rom", "tiles", "colors", "destination", "sets", "flips", "at", "base"},
                               draw_map_keyword_only};
Parameters draw_sprites_parameters{"draw_sprites", {"rom", "sprites", "colors", "destination", "base"}, 1};

// The bank of this thread's last byte map, decoded. Constant-initialised and trivially
// destroyed, so a thread's bank is made on its first use, with no guard or exit handler.
constinit thread_local DecodedBank decoded_bank;

// The span of an index grid's elements (at least one of each).
ByteSpan span_of_grid(const IndexGrid& grid) {
    return span_of(grid.data, grid.rows, grid.columns, grid.row_stride, grid.column_stride, grid.item_size);
}

// Whether drawing onto `destination` leaves the map's grids as they were: no element of one
// shares memory with the destination's pixels.
bool grids_apart(const PixelGeometry& destination, const IndexGrid& tiles, const IndexGrid* sets,
                 const IndexGrid* flips) {
    constexpr std::ptrdiff_t pixel = sizeof(std::uint32_t);
    const ByteSpan written = span_of(destination.data, destination.rows, destination.columns,
                                     destination.row_stride, destination.column_stride, pixel);
    return !written.overlaps(span_of_grid(tiles)) &&
           (sets == nullptr || !written.overlaps(span_of_grid(*sets))) &&
           (flips == nullptr || !written.overlaps(span_of_grid(*flips)));
}

// The byte grids of a uint8 map from its cell (row, column) on; absent ones a zero byte.
MapGrids visible_grids(const IndexGrid& tiles, const IndexGrid* sets, const IndexGrid* flips, npy_intp row,
                       npy_intp column) {
    static constexpr std::uint8_t zero = 0;
    const auto at = [&](const IndexGrid* grid) {
        return reinterpret_cast<const std::uint8_t*>(grid->data + row * grid->row_stride +
                                                     column * grid->column_stride);
    };
    return {at(&tiles),
            tiles.row_stride,
            tiles.column_stride,
            sets == nullptr ? &zero : at(sets),
            sets == nullptr ? 0 : sets->row_stride,
            sets == nullptr ? 0 : sets->column_stride,
            flips == nullptr ? &zero : at(flips),
            flips == nullptr ? 0 : flips->row_stride,
            flips == nullptr ? 0 : flips->column_stride};
}

PyObject* draw_map(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    decltype(draw_map_parameters)::Slots slots;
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
    if (!check_byte_input(rom, "rom", ByteInput::byte_string_or_array) ||
        !check_index_argument(tiles, "tiles") ||
        !check_byte_input(colors, "colors", ByteInput::byte_string_or_array) ||
        !check_array_argument(destination, "destination", /*allow_none=*/false) ||
        (sets != nullptr && !check_index_argument(sets, "sets")) ||
        (flips != nullptr && !check_index_argument(flips, "flips"))) {
        return nullptr;
    }
    // Pass 1: what may run Python code.
    std::int64_t at_row = 0, at_column = 0;
    Py_ssize_t base = 0;
    if ((arguments[6] != nullptr && !read_position(arguments[6], "at", at_row, at_column)) ||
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
    HeldBytes rom_bytes, color_bytes;
    if (!rom_bytes.hold(rom, "rom") || !color_bytes.hold(colors, "colors")) {
        return nullptr;
    }
    const Bank bank{rom_bytes.contents(), color_bytes.contents(), base};
    // The fixed scratch lives on the heap: this frame's callers can be deep in Python code.
    ScratchArray<MapScratch> scratch;
    if (!scratch.allocate(1)) {
        return nullptr;
    }
    ColorSetCache& set_cache = scratch[0].sets;
    set_cache.clear();
    const bool wide = tile_grid.item_size != 1;
    const IndexGrid* set_source = sets == nullptr ? nullptr : &set_grid;
    const IndexGrid* flip_source = flips == nullptr ? nullptr : &flip_grid;
    bool flipped = false;
    std::uint32_t highest_tile = 0;
    if (!(wide ? check_map<std::uint16_t>(bank, set_cache, tile_grid, set_source, flip_source, flipped,
                                          highest_tile)
               : check_map<std::uint8_t>(bank, set_cache, tile_grid, set_source, flip_source, flipped,
                                         highest_tile))) {
        return nullptr;
    }
    const PixelGeometry& geometry = view.geometry();
    npy_intp first_row, stop_row, first_column, stop_column;
    visible_cells(at_row, tile_grid.rows, geometry.rows, first_row, stop_row);
    visible_cells(at_column, tile_grid.columns, geometry.columns, first_column, stop_column);
    if (first_row == stop_row || first_column == stop_column) {
        Py_RETURN_NONE;
    }
    const npy_intp rows = stop_row - first_row, columns = stop_column - first_column;
    const std::size_t cell_count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    const int orientations = flipped ? 4 : 1;
    // Drawing. Visible cells start within 8 pixels of the destination, so these fit.
    const std::ptrdiff_t top = static_cast<std::ptrdiff_t>(at_row + first_row * tile_size);
    const std::ptrdiff_t left = static_cast<std::ptrdiff_t>(at_column + first_column * tile_size);
    if (!wide && cell_loops.draw_map_cell_walk != nullptr && cell_walk_applies(geometry) &&
        grids_apart(geometry, tile_grid, set_source, flip_source)) {
        // The cell walk reads the cells from the grids themselves, which drawing cannot change,
        // and the tiles up to the largest number, each its own slot.
        const std::uint64_t* decoded =
            decoded_bank.tiles(bank.first_tile(), static_cast<std::size_t>(highest_tile) + 1);
        const MapGrids grids = visible_grids(tile_grid, set_source, flip_source, first_row, first_column);
        const MapBlock block{nullptr,         rows,  columns, top, left, {decoded, DecodedBank::orientations},
                             set_cache.all(), &grids};
        cell_loops.draw_map_cell_walk(geometry, block);
        Py_RETURN_NONE;
    }
    // Otherwise only the visible cells are kept: at most a cell more than the destination
    // holds along each axis, whatever the size of the map.
    ScratchArray<PackedCell> cells;
    if (!cells.allocate(cell_count)) {
        return nullptr;
    }
    // The tiles the visible cells use, decoded once, in four orientations where a cell is
    // flipped. A uint8 map's tile numbers up to the largest are their own slots; a uint16
    // map's visible cells get the slots of their tiles, numbered in increasing tile order.
    const auto to_entries = static_cast<unsigned>(wide ? 4 : orientations);
    VisibleCells visible{cells.get(), 0};
    if (wide) {
        visible.copy<std::uint16_t>(tile_grid, set_source, flip_source, first_row, stop_row, first_column,
                                    stop_column, to_entries);
    } else {
        visible.copy<std::uint8_t>(tile_grid, set_source, flip_source, first_row, stop_row, first_column,
                                   stop_column, to_entries);
    }
    std::size_t tile_slots = static_cast<std::size_t>(visible.highest_tile) + 1;
    ScratchArray<std::uint32_t> numbers;
    if (wide) {
        // Entries are number * 4 + flips so far.
        UsedTiles& used = scratch[0].used;
        used.clear(max_tile_numbers);
        for (std::size_t k = 0; k < cell_count; ++k) {
            used.add(cell_entry(cells[k]) / 4);
        }
        tile_slots = used.number_slots();
        if (!numbers.allocate(tile_slots)) {
            return nullptr;
        }
        std::size_t k = 0;
        used.for_each([&](unsigned number) { numbers[k++] = number; });
        const DecodedTiles layout{nullptr, orientations};
        for (std::size_t n = 0; n < cell_count; ++n) {
            const PackedCell cell = cells[n];
            cells[n] = pack_cell(layout.entry(used.slot(cell_entry(cell) / 4), cell_entry(cell) % 4), cell_set(cell));
        }
    }
    ScratchArray<std::uint64_t> decoded;
    if (!decoded.allocate(tile_slots * static_cast<std::size_t>(orientations) * tile_size)) {
        return nullptr;
    }
    const PixelGeometry swapped{geometry.data, geometry.columns, geometry.rows, geometry.column_stride,
                                geometry.row_stride};
    if (cell_loops.draw_map_cell_walk != nullptr && !cell_walk_applies(geometry) && cell_walk_applies(swapped)) {
        // A destination whose columns are adjacent pixels (a transposed view): its transpose is
        // drawn, with the map and every tile transposed.
        ScratchArray<std::uint8_t> transposed_tiles;
        ScratchArray<PackedCell> transposed_cells;
        if (!transposed_tiles.allocate(tile_slots * tile_bytes) || !transposed_cells.allocate(cell_count)) {
            return nullptr;
        }
        transpose_tiles(bank.first_tile(), numbers.get(), tile_slots, transposed_tiles.get());
        cell_loops.decode_tiles(transposed_tiles.get(), nullptr, tile_slots, orientations, decoded.get());
        for (npy_intp r = 0; r < rows; ++r) {
            for (npy_intp c = 0; c < columns; ++c) {
                const PackedCell cell = cells[static_cast<std::size_t>(r * columns + c)];
                const std::uint32_t entry = cell_entry(cell);
                const std::uint32_t turned = orientations == 1 ? entry : (entry & ~3u) | swap_flips(entry & 3);
                transposed_cells[static_cast<std::size_t>(c * rows + r)] = pack_cell(turned, cell_set(cell));
            }
        }
        const MapBlock block{transposed_cells.get(), columns, rows, left, top, {decoded.get(), orientations},
                             set_cache.all()};
        cell_loops.draw_map_cell_walk(swapped, block);
        Py_RETURN_NONE;
    }
    cell_loops.decode_tiles(bank.first_tile(), numbers.get(), tile_slots, orientations, decoded.get());
    const MapBlock block{cells.get(), rows, columns, top, left, {decoded.get(), orientations}, set_cache.all()};
    if (cell_loops.draw_map_cell_walk != nullptr && cell_walk_applies(geometry)) {
        cell_loops.draw_map_cell_walk(geometry, block);
    } else {
        cell_loops.draw_map_block(geometry, block);
    }
    Py_RETURN_NONE;
}

// Whether the sprite table can be drawn from in place: the destination's rows are adjacent
// pixels, and it shares no memory with the table, rom or colors (nothing read would change).
bool reads_apart(const PixelGeometry& destination, const IndexGrid& sprites, const Bank& bank) {
    constexpr std::ptrdiff_t pixel = sizeof(std::uint32_t);
    if (destination.column_stride != pixel) {
        return false;
    }
    const ByteSpan written =
        span_of(destination.data, destination.rows, destination.columns, destination.row_stride, pixel, pixel);
    const auto bytes = [](const ByteString& input) {
        const auto* first = reinterpret_cast<const std::byte*>(input.data);
        return ByteSpan{first, first + input.size - 1};
    };
    return !written.overlaps(span_of(sprites.data, sprites.rows, sprites.columns, sprites.row_stride,
                                     sprites.column_stride, sprites.item_size)) &&
           !written.overlaps(bytes(bank.rom)) && (bank.colors.size == 0 || !written.overlaps(bytes(bank.colors)));
}

// Whether the sprites are a packed int32 table (sprite_table.hpp) that the quick vector check
// finds good, every colour set being good too, so that the table walk may draw it as it is.
// False says nothing about the sprites: the usual checks decide.
bool in_place_packed(const IndexGrid& sprites, const Bank& bank, std::int64_t color_sets) {
    constexpr npy_intp field = sizeof(std::int32_t);
    return sprite_table_loops.packed_in_range != nullptr && sprites.item_size == field &&
           sprites.column_stride == field && sprites.row_stride == packed_sprite_fields * field &&
           sprites.rows > 0 && color_sets > 0 &&
           color_sets <= std::max<std::int64_t>(sprite_sets_scanned, sprites.rows) && bank.all_color_sets_good() &&
           bank.tiles_in_rom() > 0 &&
           sprite_table_loops.packed_in_range(sprites.data, sprites.rows, bank.tiles_in_rom(), color_sets);
}

PyObject* draw_sprites(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    decltype(draw_sprites_parameters)::Slots slots;
    PyObject* const* arguments = bind_arguments(draw_sprites_parameters, args, nargs, kwnames, slots);
    if (arguments == nullptr) {
        return nullptr;
    }
    PyObject* rom = arguments[0];
    PyObject* sprites = arguments[1];
    PyObject* colors = arguments[2];
    PyObject* destination = arguments[3];
    if (!check_byte_input(rom, "rom", ByteInput::byte_string_or_array) ||
        !check_index_argument(sprites, "sprites") ||
        !check_byte_input(colors, "colors", ByteInput::byte_string_or_array) ||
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
    HeldBytes rom_bytes, color_bytes;
    if (!rom_bytes.hold(rom, "rom") || !color_bytes.hold(colors, "colors")) {
        return nullptr;
    }
    const Bank bank{rom_bytes.contents(), color_bytes.contents(), base};
    const PixelGeometry& geometry = view.geometry();
    const std::int64_t color_sets = bank.colors.size / color_set_bytes;
    if (in_place_packed(grid, bank, color_sets) && reads_apart(geometry, grid, bank)) {
        // Every sprite good: drawn with no count of the visible ones (the walk skips the rest).
        const SpriteTable table{grid.data, grid.rows, grid.row_stride, grid.column_stride, grid.item_size,
                                static_cast<std::ptrdiff_t>(color_sets)};
        sprite_table_loops.draw(geometry, table, bank.first_tile(), bank.colors.data);
        Py_RETURN_NONE;
    }
    const auto check = [&](ColorSetCache* set_cache, std::size_t& visible) {
        switch (grid.item_size) {
            case 1: return check_sprites<std::int8_t>(bank, set_cache, grid, geometry.rows, geometry.columns, visible);
            case 2: return check_sprites<std::int16_t>(bank, set_cache, grid, geometry.rows, geometry.columns, visible);
            case 4: return check_sprites<std::int32_t>(bank, set_cache, grid, geometry.rows, geometry.columns, visible);
            default: return check_sprites<std::int64_t>(bank, set_cache, grid, geometry.rows, geometry.columns, visible);
        }
    };
    std::size_t visible = 0;
    if (!check(nullptr, visible)) {
        // Some sprite is bad: the pass that names the first one, with a colour-set cache (on
        // the heap: this frame's callers can be deep in Python code).
        ScratchArray<ColorSetCache> set_cache;
        if (!set_cache.allocate(1)) {
            return nullptr;
        }
        set_cache[0].clear();
        if (!check(set_cache.get(), visible)) {
            return nullptr;
        }
    }
    if (visible == 0) {
        Py_RETURN_NONE;
    }
    if (sprite_table_loops.draw != nullptr && reads_apart(geometry, grid, bank)) {
        const SpriteTable table{grid.data, grid.rows, grid.row_stride, grid.column_stride, grid.item_size,
                                static_cast<std::ptrdiff_t>(bank.colors.size / color_set_bytes)};
        sprite_table_loops.draw(geometry, table, bank.first_tile(), bank.colors.data);
        Py_RETURN_NONE;
    }
    // The visible sprites, each with its tile as drawn: all inputs are read before any write.
    ScratchArray<Sprite> list;
    ScratchArray<std::uint64_t> rows;
    if (!list.allocate(visible) || !rows.allocate(visible * tile_size)) {
        return nullptr;
    }
    std::size_t k = 0;
    for (npy_intp n = 0; n < grid.rows; ++n) {
        const std::int64_t row = grid.at(n, sprite_row), column = grid.at(n, sprite_column);
        if (!(row > -tile_size && row < geometry.rows && column > -tile_size && column < geometry.columns)) {
            continue;
        }
        std::uint64_t* tile_rows = rows.get() + k * tile_size;
        decode_oriented(bank.first_tile() + grid.at(n, sprite_tile) * tile_bytes,
                        static_cast<unsigned>(grid.at(n, sprite_flips)), tile_rows);
        list[k++] = {tile_rows, ColorSetPixels::of(bank.colors.data + grid.at(n, sprite_set) * color_set_bytes),
                     row, column};
    }
    cell_loops.draw_sprite_list(geometry, list.get(), visible);
    Py_RETURN_NONE;
}

PyMethodDef draw_map_def = {"draw_map", as_method<draw_map>(), METH_FASTCALL | METH_KEYWORDS, draw_map_doc};
PyMethodDef draw_sprites_def = {"draw_sprites", as_method<draw_sprites>(), METH_FASTCALL | METH_KEYWORDS,
                                draw_sprites_doc};

bool initialise_layers(PyObject* module);
constexpr ModuleIdentity identity = {"layers", "pixmural.layers", initialise_layers, Threads::run_at_once};

bool initialise_layers(PyObject* module) {
    return intern_parameter_names(draw_map_parameters) && intern_parameter_names(draw_sprites_parameters) &&
           add_function(module, identity, &draw_map_def) && add_function(module, identity, &draw_sprites_def);
}

}  // namespace
}  // namespace pixmural

PyMODINIT_FUNC PyInit_layers() {
    return PyModuleDef_Init(&pixmural::ModuleDefinition<pixmural::identity>::definition);
}
