// The pixmural.layers module: draw_map and draw_sprites, whole layers of tiles in one call, as
// compositions of argument binding (py/arguments.hpp), the destination's pixel-array view
// (py/pixel_array.hpp), index arrays (py/index_array.hpp), the layer inputs and their checks
// (layers/layer_inputs.hpp) and the cell loops (core/cell_loops.hpp), on the shared module shell.
//
// A call runs in three passes: the arguments whose conversion may run Python code (at, base,
// wrap, background, height, first_on_top) and the destination's view; then every input is read
// and checked and the tiles used are decoded, with no Python code running any more; then the
// cells are drawn. Nothing is written before the last input was read, so a destination sharing
// memory with an input gets the result computed from the inputs as they were at the call.
//
// The plain calls take the paths they always took; a frame's options (per-row offsets, wrap,
// background, palette, coverage, uint8 destinations; sprite records, tall sprites, at, the
// first on top, sprites behind the map) take the line walk, the aligned walk, the sprite walk
// or the frame sprite walk (core/cell_loops.hpp, core/sprite_table.hpp).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/byte_span.hpp"
#include "core/cell_loops.hpp"
#include "core/decoded_bank.hpp"
#include "core/sprite_table.hpp"
#include "core/tile_format.hpp"
#include "layers/layer_inputs.hpp"
#include "py/arguments.hpp"
#include "py/byte_input.hpp"
#include "py/index_array.hpp"
#include "py/messages.hpp"
#include "py/module_shell.hpp"
#include "py/owned_ref.hpp"
#include "py/pixel_array.hpp"

namespace pixmural {
namespace {

constexpr const char* sprite_columns_error =
    "sprites must have 5 columns (row, column, tile, set, flips), not %zd";

// The signatures help() and inspect show; the text after them is the docstring.
constexpr const char* draw_map_doc =
    "draw_map($module, /, rom, tiles, colors, destination, *, sets=None, flips=None, at=(0, 0), base=0, "
    "wrap=False, background=None, palette=None, coverage=None)\n"
    "--\n\n"
    "Draw the tile map `tiles` onto `destination`, cell (0, 0) at (row, column) `at`.\n\n"
    "Cell (r, c) shows tile tiles[r, c] (rom[base + 16 n : base + 16 n + 16]) in colour set\n"
    "sets[r, c] (colors[3 s : 3 s + 3]), flipped by flips[r, c] (bit 0 left-right, bit 1\n"
    "top-bottom), with its top-left pixel at (at[0] + 8 r, at[1] + 8 c), clipped to the\n"
    "destination; colour index 0 is transparent. Each of at's values may be an array of one\n"
    "offset per destination row; wrap repeats the map; background draws colour index 0;\n"
    "palette replaces the master palette; a uint8 destination gets palette indices; coverage\n"
    "gets 1 where the map's colour index is 1-3. Every input is checked before any pixel is\n"
    "written.";
constexpr const char* draw_sprites_doc =
    "draw_sprites($module, /, rom, sprites, colors, destination, *, base=0, at=(0, 0), height=8, "
    "first_on_top=False, palette=None, coverage=None)\n"
    "--\n\n"
    "Draw the sprites, rows (row, column, tile, set, flips) of `sprites` or 4-byte records, in order.\n\n"
    "Each sprite is an 8x8 tile (8x16 with height=16) in a colour set, flipped by its flip bits,\n"
    "with its top-left pixel at (row, column) plus `at`, clipped to the destination; a later\n"
    "sprite covers an earlier one, or with first_on_top the first one listed decides a pixel.\n"
    "Flip bit 2 puts a sprite behind the map: not drawn where `coverage` is non-zero.\n"
    "Every sprite is checked before any pixel is written.";

constexpr int draw_map_keyword_only = 8;  // sets, flips, at, base, wrap, background, palette, coverage
Parameters draw_map_parameters{"draw_map",
                               {"rom", "tiles", "colors", "destination", "sets", "flips", "at", "base", "wrap",
                                "background", "palette", "coverage"},
                               draw_map_keyword_only};
constexpr const char* indexed_palette_error =
    "palette must be None for a uint8 destination, which gets palette indices";
constexpr int draw_sprites_keyword_only = 6;  // base, at, height, first_on_top, palette, coverage
Parameters draw_sprites_parameters{"draw_sprites",
                                   {"rom", "sprites", "colors", "destination", "base", "at", "height", "first_on_top",
                                    "palette", "coverage"},
                                   draw_sprites_keyword_only};
constexpr const char* height_error = "height must be 8 or 16, not %zd";
constexpr const char* record_bytes_error = "sprites holds %zd byte%s, not a whole number of 4-byte records";
constexpr const char* record_shape_error =
    "sprites of uint8 must be 4-byte records: a C-contiguous (N, 4) array or a one-dimensional one, not %s";

// The bank of this thread's last byte map, decoded. Constant-initialised and trivially
// destroyed, so a thread's bank is made on its first use, with no guard or exit handler.
constinit thread_local DecodedBank decoded_bank;

// The pixels kept under a frame's sprites behind the map (up to 64 tall ones) while the first
// on top is drawn last, this thread's: allocating them costs about a twentieth of the call.
constinit thread_local std::uint32_t kept_under[64 * saved_pixels(2 * tile_size)];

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

bool raise_value_error(const char* message) {
    PyErr_SetString(PyExc_ValueError, message);
    return true;
}

// What draw_map read and checked of a map, for the line walk.
struct MapInputs {
    const Bank& bank;
    const ColorSetCache& set_cache;
    const IndexGrid& tiles;
    const IndexGrid* sets;
    const IndexGrid* flips;
    std::uint32_t highest_tile;
    std::uint32_t* set_values;  // scratch of 4 * max_color_sets
};

// The options that make draw_map draw line by line, as pass 1 left them.
struct FrameOptions {
    const RowOffsets (&offsets)[2];
    bool wrap;
    int background;       // -1: none
    PyObject* palette;    // null: the master palette
    PyObject* coverage;   // null: none
};

// A grid copied to `copy`, row-major, where drawing onto `written` could change it.
bool keep_apart(const ByteSpan& written, const ByteSpan* coverage, IndexGrid& grid, ScratchArray<std::byte>& copy) {
    const ByteSpan read = span_of_grid(grid);
    if (!written.overlaps(read) && (coverage == nullptr || !coverage->overlaps(read))) {
        return true;
    }
    const std::size_t item = static_cast<std::size_t>(grid.item_size);
    if (!copy.allocate(static_cast<std::size_t>(grid.rows) * static_cast<std::size_t>(grid.columns) * item)) {
        return false;
    }
    std::byte* to = copy.get();
    for (npy_intp r = 0; r < grid.rows; ++r) {
        for (npy_intp c = 0; c < grid.columns; ++c, to += item) {
            std::memcpy(to, grid.element(r, c), item);
        }
    }
    grid.data = copy.get();
    grid.column_stride = grid.item_size;
    grid.row_stride = grid.columns * grid.item_size;
    return true;
}

// The coverage (null: none) of a destination of `geometry`, written or read, and the value of
// each palette index: `palette`'s pixels, the master palette's, or the index itself for a
// destination of 1-byte elements (`item`).
bool read_frame_values(PyObject* palette, PyObject* coverage, Access access, const PixelGeometry& geometry, int item,
                       PixelGeometry& covered, std::uint32_t (&pixels)[palette_size]) {
    const npy_intp shape[2] = {geometry.rows, geometry.columns};
    if (coverage != nullptr && !read_byte_grid(coverage, "coverage", true, access == Access::write, shape, covered)) {
        return false;
    }
    if (palette != nullptr) {
        return read_palette(palette, pixels);
    }
    for (unsigned k = 0; k < palette_size; ++k) {
        pixels[k] = item == 1 ? k : palette_pixel(k);
    }
    return true;
}

// The cells along one axis of a destination of `size` that a map of `cells` placed at `at`
// reaches: `cells` of them from map cell first_cell on (taken modulo the map's cells with wrap),
// the first from pixel `first` (-7 to 0 with wrap); false if there are none.
struct AlignedSpan {
    npy_intp cells, first_cell, first;
};
bool aligned_span(std::int64_t at, npy_intp size, npy_intp cells, bool wrap, AlignedSpan& span) {
    if (wrap) {
        const std::int64_t step = tile_size;
        const std::int64_t shift = (at % step + step) % step;  // the first whole cell's pixel
        const npy_intp first = shift == 0 ? 0 : shift - step;
        // Map pixel first - at starts a cell: its number modulo the map's cells. The difference
        // needs 65 bits; its quotient by 8 fits in 64, and so takes the processor's own division
        // for the modulo, not the library's 128-bit one.
        const auto cell = static_cast<std::int64_t>((static_cast<__int128>(first) - at) / step);
        span = {(size - first + step - 1) / step, static_cast<npy_intp>((cell % cells + cells) % cells), first};
        return size > 0;
    }
    npy_intp first_cell = 0, stop_cell = 0;
    visible_cells(at, cells, size, first_cell, stop_cell);
    span = {stop_cell - first_cell, first_cell, static_cast<npy_intp>(at + first_cell * tile_size)};
    return stop_cell > first_cell;
}

// Whether the aligned walk may draw onto `geometry` (and the coverage): rows of at least a
// cell's adjacent elements that share no memory, a coverage of adjacent bytes apart from the
// destination.
bool cells_apart(const PixelGeometry& geometry, int item, const LineTargets& targets) {
    const auto rows_of = [](std::ptrdiff_t row_stride, std::ptrdiff_t bytes) {
        return (row_stride < 0 ? -row_stride : row_stride) >= bytes;
    };
    if (geometry.column_stride != item || !rows_of(geometry.row_stride, geometry.columns * item) ||
        geometry.columns < tile_size) {
        return false;
    }
    if (targets.coverage == nullptr) {
        return true;
    }
    const ByteSpan written = span_of(geometry.data, geometry.rows, geometry.columns, geometry.row_stride,
                                     geometry.column_stride, item);
    return targets.coverage_column == 1 && rows_of(targets.coverage_row, geometry.columns) &&
           !written.overlaps(span_of(targets.coverage, geometry.rows, geometry.columns, targets.coverage_row, 1, 1));
}

// draw_map with per-row offsets, wrap, background, palette, coverage or a uint8 destination:
// the line walk, every input it reads while drawing kept apart from what it writes.
bool draw_map_by_lines(const MapInputs& map, const PixelGeometry& geometry, int item, const FrameOptions& options) {
    PixelGeometry covered{};
    std::uint32_t pixels[palette_size];
    if (!read_frame_values(options.palette, options.coverage, Access::write, geometry, item, covered, pixels)) {
        return false;
    }
    // Each row's offsets: read (and checked) now where they are arrays, made for the line walk
    // where they are ints.
    ScratchArray<std::int64_t> row_at, column_at;
    const auto fill_offsets = [&] {
        return row_at.allocate(static_cast<std::size_t>(geometry.rows)) &&
               column_at.allocate(static_cast<std::size_t>(geometry.rows)) &&
               options.offsets[0].fill(0, geometry.rows, row_at.get()) &&
               options.offsets[1].fill(1, geometry.rows, column_at.get());
    };
    const bool per_row = options.offsets[0].per_row() || options.offsets[1].per_row();
    if (per_row && !fill_offsets()) {
        return false;
    }
    if (map.tiles.rows == 0 || map.tiles.columns == 0 || geometry.rows == 0 || geometry.columns == 0) {
        return true;
    }
    // Colour index k of set s: 4 values a set, for the sets the check took.
    std::uint32_t* const set_values = map.set_values;
    const std::uint32_t background = options.background < 0 ? 0 : pixels[options.background];
    // Eight sets' flags at a time: a map usually has a few sets of the 256, and this runs on
    // every call.
    const bool* const checked = map.set_cache.checked_sets();
    for (int eight = 0; eight < max_color_sets; eight += 8) {
        std::uint64_t flags;
        std::memcpy(&flags, checked + eight, sizeof flags);
        for (int set = eight; flags != 0 && set < eight + 8; ++set) {
            if (checked[set]) {
                std::uint32_t* values = set_values + 4 * set;
                values[0] = background;
                for (int k = 1; k < 4; ++k) {
                    values[k] = pixels[map.bank.colors.data[set * color_set_bytes + k - 1]];
                }
            }
        }
    }
    const ByteSpan written =
        span_of(geometry.data, geometry.rows, geometry.columns, geometry.row_stride, geometry.column_stride, item);
    const ByteSpan covered_span =
        span_of(covered.data, covered.rows, covered.columns, covered.row_stride, covered.column_stride, 1);
    const ByteSpan* coverage_span = options.coverage == nullptr ? nullptr : &covered_span;
    IndexGrid tiles = map.tiles, sets{}, flips{};
    ScratchArray<std::byte> tile_copy, set_copy, flip_copy, rom_copy;
    if (!keep_apart(written, coverage_span, tiles, tile_copy) ||
        (map.sets != nullptr && !keep_apart(written, coverage_span, sets = *map.sets, set_copy)) ||
        (map.flips != nullptr && !keep_apart(written, coverage_span, flips = *map.flips, flip_copy))) {
        return false;
    }
    const bool wide = tiles.item_size != 1;
    const std::uint8_t* rom = map.bank.first_tile();
    const std::uint64_t* decoded = nullptr;
    if (!wide) {
        // The kept bank copies the tile bytes before it decodes them.
        decoded = decoded_bank.tiles(rom, static_cast<std::size_t>(map.highest_tile) + 1);
    } else {
        const std::size_t bytes = static_cast<std::size_t>(map.bank.tiles_in_rom()) * tile_bytes;
        const auto* first = reinterpret_cast<const std::byte*>(rom);
        const ByteSpan tile_bytes_span{first, first + bytes - 1};
        if (written.overlaps(tile_bytes_span) || (coverage_span != nullptr && coverage_span->overlaps(tile_bytes_span))) {
            if (!rom_copy.allocate(bytes)) {
                return false;
            }
            std::memcpy(rom_copy.get(), rom, bytes);
            rom = reinterpret_cast<const std::uint8_t*>(rom_copy.get());
        }
    }
    static constexpr std::uint8_t zero = 0;
    const auto bytes_of = [](const IndexGrid& grid) { return reinterpret_cast<const std::uint8_t*>(grid.data); };
    const MapCells cell_grids{tiles.data,
                              tiles.row_stride,
                              tiles.column_stride,
                              tiles.item_size,
                              map.sets == nullptr ? &zero : bytes_of(sets),
                              map.sets == nullptr ? 0 : sets.row_stride,
                              map.sets == nullptr ? 0 : sets.column_stride,
                              map.flips == nullptr ? &zero : bytes_of(flips),
                              map.flips == nullptr ? 0 : flips.row_stride,
                              map.flips == nullptr ? 0 : flips.column_stride,
                              tiles.rows,
                              tiles.columns};
    const LineTargets targets{geometry, item, options.coverage == nullptr ? nullptr : covered.data,
                              covered.row_stride, covered.column_stride};
    // The master palette's pixels are opaque.
    const bool opaque = item == 4 && options.palette == nullptr && options.background < 0;
    MapLines lines{cell_grids, 0, 0, rom, decoded, nullptr, nullptr, options.wrap, options.background >= 0, opaque,
                   set_values, nullptr, nullptr, cells_apart(geometry, item, targets)};
    AlignedSpan down{}, across{};
    if (cell_loops.draw_map_aligned != nullptr && decoded != nullptr && !per_row && lines.cells_apart &&
        aligned_span(options.offsets[0].value, geometry.rows, tiles.rows, options.wrap, down) &&
        aligned_span(options.offsets[1].value, geometry.columns, tiles.columns, options.wrap, across)) {
        // Whole cells at once, cells cut by an edge pixel by pixel.
        const AlignedCells block{down.cells, across.cells, down.first_cell, across.first_cell, down.first,
                                 across.first};
        cell_loops.draw_map_aligned(targets, lines, block);
        return true;
    }
    ScratchArray<std::uint64_t> index_line;
    ScratchArray<std::uint32_t> value_line;
    const std::size_t cells = line_cells(geometry.columns);
    if ((!per_row && !fill_offsets()) || !index_line.allocate(cells) || !value_line.allocate(cells * tile_size)) {
        return false;
    }
    lines.row_at = row_at.get();
    lines.column_at = column_at.get();
    lines.index_line = index_line.get();
    lines.value_line = value_line.get();
    cell_loops.draw_map_lines(targets, lines);
    return true;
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
    PyObject* palette = arguments[10] == Py_None ? nullptr : arguments[10];
    PyObject* coverage = arguments[11] == Py_None ? nullptr : arguments[11];
    if (!check_byte_input(rom, "rom", ByteInput::byte_string_or_array) ||
        !check_index_argument(tiles, "tiles") ||
        !check_byte_input(colors, "colors", ByteInput::byte_string_or_array) ||
        !check_array_argument(destination, "destination", /*allow_none=*/false) ||
        (sets != nullptr && !check_index_argument(sets, "sets")) ||
        (flips != nullptr && !check_index_argument(flips, "flips")) ||
        (palette != nullptr && !check_index_argument(palette, "palette")) ||
        (coverage != nullptr && !check_index_argument(coverage, "coverage"))) {
        return nullptr;
    }
    // Pass 1: what may run Python code.
    RowOffsets offsets[2];
    Py_ssize_t base = 0;
    bool wrap = false;
    int background = -1;
    if (!read_row_offsets(arguments[6], offsets) || !read_base(arguments[7], base) ||
        !read_flag(arguments[8], wrap) || !read_palette_index(arguments[9], "background", background)) {
        return nullptr;
    }
    // A uint8 destination gets palette indices, read from its own fields like the index grids.
    const bool indexed = is_byte_array(destination);
    PixelView view;
    if (!indexed && !view.acquire(destination, Access::write)) {
        return nullptr;
    }
    // Pass 2: no Python code runs from here on.
    PixelGeometry indexed_geometry{};
    if (indexed && (!read_byte_grid(destination, "destination", false, true, nullptr, indexed_geometry) ||
                    (palette != nullptr && raise_value_error(indexed_palette_error)))) {
        return nullptr;
    }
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
    const bool by_lines = indexed || wrap || background >= 0 || palette != nullptr || coverage != nullptr ||
                          offsets[0].per_row() || offsets[1].per_row();
    if (by_lines) {
        const MapInputs inputs{bank, set_cache, tile_grid, set_source, flip_source, highest_tile, scratch[0].set_values};
        const FrameOptions options{offsets, wrap, background, palette, coverage};
        return draw_map_by_lines(inputs, indexed ? indexed_geometry : view.geometry(), indexed ? 1 : 4, options)
                   ? Py_NewRef(Py_None)
                   : nullptr;
    }
    const std::int64_t at_row = offsets[0].value, at_column = offsets[1].value;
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
        const DecodedTiles bank_tiles{decoded, DecodedBank::orientations, decoded_bank.quad_entries()};
        const MapBlock block{nullptr, rows, columns, top, left, bank_tiles, set_cache.all(), &grids};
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
// `pieces` tiles a sprite (2: tall ones) must lie inside rom.
bool in_place_packed(const IndexGrid& sprites, const Bank& bank, std::int64_t color_sets, int pieces = 1) {
    constexpr npy_intp field = sizeof(std::int32_t);
    const std::int64_t tiles = bank.tiles_in_rom() - (pieces - 1);
    return sprite_table_loops.packed_in_range != nullptr && sprites.item_size == field &&
           sprites.column_stride == field && sprites.row_stride == packed_sprite_fields * field &&
           sprites.rows > 0 && color_sets > 0 &&
           color_sets <= std::max<std::int64_t>(sprite_sets_scanned, sprites.rows) && bank.all_color_sets_good() &&
           tiles > 0 && sprite_table_loops.packed_in_range(sprites.data, sprites.rows, tiles, color_sets);
}

// Draws a checked table of which `visible` sprites reach into the destination, in order.
bool draw_checked_table(const PixelGeometry& geometry, const IndexGrid& grid, const Bank& bank, std::size_t visible) {
    if (sprite_table_loops.draw != nullptr && reads_apart(geometry, grid, bank)) {
        const SpriteTable table{grid.data, grid.rows, grid.row_stride, grid.column_stride, grid.item_size,
                                static_cast<std::ptrdiff_t>(bank.colors.size / color_set_bytes)};
        sprite_table_loops.draw(geometry, table, bank.first_tile(), bank.colors.data);
        return true;
    }
    // The visible sprites, each with its tile as drawn: all inputs are read before any write.
    ScratchArray<Sprite> list;
    ScratchArray<std::uint64_t> rows;
    if (!list.allocate(visible) || !rows.allocate(visible * tile_size)) {
        return false;
    }
    std::size_t k = 0;
    for (npy_intp n = 0; n < grid.rows; ++n) {
        const std::int64_t row = grid.at(n, sprite_row), column = grid.at(n, sprite_column);
        if (!(row > -tile_size && row < geometry.rows && column > -tile_size && column < geometry.columns)) {
            continue;
        }
        std::uint64_t* tile_rows = rows.get() + k * tile_size;
        decode_oriented(bank.first_tile() + grid.at(n, sprite_tile) * tile_bytes,
                        static_cast<unsigned>(grid.at(n, sprite_flips)) & flip_bits, tile_rows);
        list[k++] = {tile_rows, ColorSetPixels::of(bank.colors.data + grid.at(n, sprite_set) * color_set_bytes),
                     row, column};
    }
    cell_loops.draw_sprite_list(geometry, list.get(), visible);
    return true;
}

// The grid of a table of sprites: ValueError unless it has 5 signed-integer columns.
bool read_sprite_table(PyObject* sprites, IndexGrid& grid) {
    if (!read_index_grid(sprites, "sprites", IndexDtype::signed_integer, grid)) {
        return false;
    }
    if (grid.columns != sprite_columns) {
        PyErr_Format(PyExc_ValueError, sprite_columns_error, static_cast<Py_ssize_t>(grid.columns));
        return false;
    }
    return true;
}

// draw_sprites' options beyond the plain table.
struct SpriteOptions {
    int height;
    std::int64_t at_row, at_column;
    bool first_on_top;
    PyObject* palette;   // null: the master palette
    PyObject* coverage;  // null: nothing covers
};

// A sprite's fields, whether from a table row or a 4-byte record: its top-left pixel, its first
// tile, its colour set and its flip bits (bit 2 behind the map).
struct SpriteFields {
    std::int64_t row, column, tile, set, flips;
};

// The sprites as the caller gave them: table rows, or 4-byte records (contiguous), named in
// messages as sprites[n, k] (a table, an (N, 4) array) or sprites[4 n + k] (a byte string or a
// one-dimensional array).
struct SpriteSource {
    IndexGrid table;
    const std::uint8_t* records;  // null: the table
    npy_intp count;
    bool record_rows;
    int height;

    SpriteFields fields(npy_intp n) const {
        if (records == nullptr) {
            return {table.at(n, sprite_row), table.at(n, sprite_column), table.at(n, sprite_tile),
                    table.at(n, sprite_set), table.at(n, sprite_flips)};
        }
        const std::uint8_t* record = records + 4 * n;
        const unsigned attributes = record[2];
        // Bit 0 of a tall sprite's tile byte picks the bank's second 256 tiles.
        const std::int64_t tile = height == tile_size ? record[1] : (record[1] & 0xFE) + 256 * (record[1] & 1);
        const unsigned flips = (attributes >> 6 & 1) * flip_left_right | (attributes >> 7 & 1) * flip_top_bottom |
                               (attributes >> 5 & 1) * sprite_behind;
        return {record[0] + 1, record[3], tile, attributes & 3, flips};
    }
    // visit(n, fields) for every sprite in order, the element type chosen once.
    template <class Visit>
    void for_each(Visit visit) const {
        if (records != nullptr) {
            for (npy_intp n = 0; n < count; ++n) {
                visit(n, fields(n));
            }
            return;
        }
        switch (table.item_size) {
            case 1: for_each_of<std::int8_t>(visit); break;
            case 2: for_each_of<std::int16_t>(visit); break;
            case 4: for_each_of<std::int32_t>(visit); break;
            default: for_each_of<std::int64_t>(visit); break;
        }
    }
    template <class T, class Visit>
    void for_each_of(Visit visit) const {
        const std::byte* entry = table.data;
        const npy_intp step = table.column_stride;
        for (npy_intp n = 0; n < count; ++n, entry += table.row_stride) {
            visit(n, SpriteFields{load_element<T>(entry), load_element<T>(entry + step), load_element<T>(entry + 2 * step),
                                  load_element<T>(entry + 3 * step), load_element<T>(entry + 4 * step)});
        }
    }
    // The place of field `column` of sprite n: a record's tile is byte 1, its set byte 2.
    Place place(npy_intp n, SpriteColumn column) const {
        if (records == nullptr) {
            return cell_place("sprites", n, column);
        }
        const npy_intp byte = column == sprite_tile ? 1 : 2;
        return record_rows ? cell_place("sprites", n, byte) : cell_place("sprites", 4 * n + byte, -1);
    }
};

// The records of a byte string (its held contents, `byte_string`) or, where that is null, of a
// uint8 array (strided ones copied into `copy`): ValueError unless they are whole 4-byte records.
bool read_records(PyObject* sprites, const ByteString* byte_string, SpriteSource& source,
                  ScratchArray<std::uint8_t>& copy) {
    if (byte_string != nullptr) {
        const ByteString bytes = *byte_string;
        if (bytes.size % 4 != 0) {
            PyErr_Format(PyExc_ValueError, record_bytes_error, bytes.size, plural(bytes.size));
            return false;
        }
        source.records = bytes.data;
        source.count = bytes.size / 4;
        source.record_rows = false;
        return true;
    }
    auto* array = reinterpret_cast<PyArrayObject*>(sprites);
    const int dimensions = PyArray_NDIM(array);
    if (dimensions == 2 && PyArray_DIM(array, 1) == 4 && PyArray_IS_C_CONTIGUOUS(array)) {
        source.records = static_cast<const std::uint8_t*>(PyArray_DATA(array));
        source.count = PyArray_DIM(array, 0);
        source.record_rows = true;
        return true;
    }
    if (dimensions != 1) {
        char text[80];
        if (dimensions == 2) {
            PyOS_snprintf(text, sizeof text, "a%s (%zd, %zd) array", PyArray_DIM(array, 1) == 4 ? " strided" : "",
                          static_cast<Py_ssize_t>(PyArray_DIM(array, 0)), static_cast<Py_ssize_t>(PyArray_DIM(array, 1)));
        } else {
            PyOS_snprintf(text, sizeof text, "a %d-dimensional array", dimensions);
        }
        PyErr_Format(PyExc_ValueError, record_shape_error, text);
        return false;
    }
    const npy_intp size = PyArray_DIM(array, 0), stride = PyArray_STRIDE(array, 0);
    if (size % 4 != 0) {
        PyErr_Format(PyExc_ValueError, record_bytes_error, static_cast<Py_ssize_t>(size), plural(size));
        return false;
    }
    const auto* data = static_cast<const std::uint8_t*>(PyArray_DATA(array));
    source.records = data;
    if (stride != 1) {
        if (!copy.allocate(static_cast<std::size_t>(size))) {
            return false;
        }
        for (npy_intp k = 0; k < size; ++k) {
            copy[static_cast<std::size_t>(k)] = data[k * stride];
        }
        source.records = copy.get();
    }
    source.count = size / 4;
    source.record_rows = false;
    return true;
}

// Every sprite checked in order, naming the first bad one: its tiles inside rom, its colour set
// good, its flip bits.
bool check_sprite_source(const Bank& bank, ColorSetCache& set_cache, const SpriteSource& source) {
    const int tiles = source.height / tile_size;
    const std::int64_t tiles_in_rom = bank.tiles_in_rom();
    for (npy_intp n = 0; n < source.count; ++n) {
        const SpriteFields sprite = source.fields(n);
        if (sprite.tile < 0 || sprite.tile > tiles_in_rom - tiles) {
            return bank.check_tile(sprite.tile, source.place(n, sprite_tile), tiles);
        }
        if (!(sprite.set >= 0 && sprite.set < max_color_sets && set_cache.checked(static_cast<std::uint8_t>(sprite.set))) &&
            set_cache.get(bank, sprite.set, source.place(n, sprite_set)) == nullptr) {
            return false;
        }
        if (sprite.flips < 0 || sprite.flips > sprite_flip_bits) {
            return check_sprite_flips(sprite.flips, source.place(n, sprite_flips));
        }
    }
    return true;
}

// An 8x8 piece of a sprite that reaches into the destination.
struct Piece {
    std::int64_t row, column, tile, set;
    unsigned flips;
};

// One pass over the sprites: visit(piece) for each piece that reaches into a destination of
// `height` x `width` (a tall sprite's upper piece first), placed `at` further, and whether every
// sprite is good, without a branch a sprite and raising nothing (the pieces of a bad list mean
// nothing).
// `all_flips`, where given, gets the OR of every sprite's flips.
template <class Visit>
bool visit_pieces(const Bank& bank, const SpriteSource& source, std::int64_t at_row, std::int64_t at_column,
                  std::ptrdiff_t height, std::ptrdiff_t width, Visit visit, unsigned* all_flips = nullptr) {
    const int tiles = source.height / tile_size;
    const std::int64_t tile_limit = std::max<std::int64_t>(bank.tiles_in_rom() - tiles + 1, 0);
    std::uint64_t highest_set = 0;
    std::uint64_t flips_seen = 0;
    bool bad = false;
    source.for_each([&](npy_intp, const SpriteFields& sprite) {
        bad |= static_cast<std::uint64_t>(sprite.tile) >= static_cast<std::uint64_t>(tile_limit);
        bad |= static_cast<std::uint64_t>(sprite.flips) > sprite_flip_bits;
        flips_seen |= static_cast<std::uint64_t>(sprite.flips);
        highest_set = std::max(highest_set, static_cast<std::uint64_t>(sprite.set));  // negative ones highest
        // A sum past 64 bits is far outside the destination.
        std::int64_t column = 0, top = 0;
        if (__builtin_add_overflow(sprite.column, at_column, &column) || !(column > -tile_size && column < width) ||
            __builtin_add_overflow(sprite.row, at_row, &top)) {
            return;
        }
        for (int k = 0; k < tiles; ++k) {
            std::int64_t row = 0;
            if (!__builtin_add_overflow(top, k * tile_size, &row) && row > -tile_size && row < height) {
                // A top-bottom mirror mirrors the whole sprite: the lower tile goes on top.
                const bool upside_down = (sprite.flips & flip_top_bottom) != 0;
                visit(Piece{row, column, sprite.tile + (upside_down ? tiles - 1 - k : k), sprite.set,
                            static_cast<unsigned>(sprite.flips)});
            }
        }
    });
    if (all_flips != nullptr) {
        *all_flips = static_cast<unsigned>(flips_seen & sprite_flip_bits);
    }
    if (bad || (source.count > 0 && highest_set >= static_cast<std::uint64_t>(bank.colors.size / color_set_bytes))) {
        return false;
    }
    for (std::uint64_t set = 0; set <= highest_set && source.count > 0; ++set) {
        if (!bank.color_set_good(static_cast<std::int64_t>(set))) {
            return false;
        }
    }
    return true;
}

// The check of visit_pieces without the pieces, and whether any sprite is behind the map.
bool scan_sprites(const Bank& bank, const SpriteSource& source, bool& behind) {
    unsigned flips = 0;
    const bool good = visit_pieces(bank, source, 0, 0, 0, 0, [](const Piece&) {}, &flips);
    behind = (flips & sprite_behind) != 0;
    return good;
}

// Where the quick check failed: the pass that names the first bad sprite (false, with the
// exception set), or finds none (a bad colour set that no sprite uses), with a colour-set cache
// on the heap (this frame's callers can be deep in Python code).
bool name_bad_sprite(const Bank& bank, const SpriteSource& source) {
    ScratchArray<ColorSetCache> set_cache;
    if (!set_cache.allocate(1)) {
        return false;
    }
    set_cache[0].clear();
    return check_sprite_source(bank, set_cache[0], source);
}

static_assert(sprite_behind == sprite_table_behind);

// How many sprites are behind the map.
npy_intp count_behind(const SpriteSource& source) {
    npy_intp behind = 0;
    source.for_each([&](npy_intp, const SpriteFields& sprite) { behind += (sprite.flips & sprite_behind) != 0; });
    return behind;
}

// Whether the sprite walk may read the coverage while it draws: adjacent bytes, apart from a
// destination at least a sprite wide.
bool coverage_apart(const PixelGeometry& geometry, const PixelGeometry& covered) {
    const ByteSpan written = span_of(geometry.data, geometry.rows, geometry.columns, geometry.row_stride,
                                     geometry.column_stride, sizeof(std::uint32_t));
    return geometry.columns >= tile_size && covered.column_stride == 1 &&
           !written.overlaps(span_of(covered.data, covered.rows, covered.columns, covered.row_stride, 1, 1));
}

// draw_sprites with records, tall sprites, at, first_on_top, a palette, coverage or a uint8
// destination. Where neither a palette nor a uint8 destination is drawn, the sprite walk draws
// the caller's sprites as they are, also behind the map under a coverage apart from the
// destination; otherwise the visible pieces become a table of 8x8 sprites drawn as tables are
// (in reverse order where the first is on top: then it is drawn last) or, with a palette, a
// uint8 destination or a covered sprite behind the map, by the frame walk.
bool draw_frame_sprites_call(const Bank& bank, PyObject* sprites, const ByteString* record_string,
                             const PixelGeometry& geometry, int item, const SpriteOptions& options) {
    SpriteSource source{};
    source.height = options.height;
    ScratchArray<std::uint8_t> record_copy;
    if (record_string != nullptr || is_byte_array(sprites)) {
        if (!read_records(sprites, record_string, source, record_copy)) {
            return false;
        }
    } else {
        if (!read_sprite_table(sprites, source.table)) {
            return false;
        }
        source.count = source.table.rows;
    }
    PixelGeometry covered{};
    std::uint32_t pixels[palette_size];
    if (!read_frame_values(options.palette, options.coverage, Access::read, geometry, item, covered, pixels)) {
        return false;
    }
    if (source.count == 0) {
        return true;
    }
    const int pieces = source.height / tile_size;
    // The sprite walk draws the caller's sprites as they are (backwards where the first is on
    // top, so that it is drawn last), unless a palette, palette indices, a sprite behind the map
    // with a coverage it cannot read while drawing, or a position past 32 bits asks for more.
    constexpr std::int64_t walk_reach = std::int64_t{1} << 40;
    IndexGrid read = source.table;
    if (source.records != nullptr) {
        read = {reinterpret_cast<const std::byte*>(source.records), source.count, 4, 4, 1, 1, false};
    }
    if (sprite_table_loops.draw != nullptr && options.palette == nullptr && item == 4 &&
        (source.records != nullptr || source.table.item_size <= 4) && std::abs(options.at_row) < walk_reach &&
        std::abs(options.at_column) < walk_reach && reads_apart(geometry, read, bank)) {
        const std::int64_t color_sets = bank.colors.size / color_set_bytes;
        bool good = false, behind = false;
        npy_intp behind_count = 0;
        if (source.records != nullptr) {
            // A record's tile is a byte and its set 0 to 3: one check for all where rom holds
            // every tile a byte selects and the four sets are good.
            good = bank.tiles_in_rom() >= byte_tile_numbers * pieces && color_sets >= 4 &&
                   bank.color_set_good(0) && bank.color_set_good(1) && bank.color_set_good(2) &&
                   bank.color_set_good(3);
            for (npy_intp n = 0; options.coverage != nullptr && n < source.count; ++n) {
                behind_count += source.records[4 * n + 2] >> 5 & 1;
            }
            behind = behind_count != 0;
        } else {
            good = in_place_packed(source.table, bank, color_sets, pieces);  // flips of bits 0-1 only
        }
        if (!good) {
            good = scan_sprites(bank, source, behind);
        }
        if (!good && !name_bad_sprite(bank, source)) {
            return false;
        }
        const bool covers = behind && options.coverage != nullptr;
        if (covers && source.records == nullptr) {
            behind_count = count_behind(source);
        }
        if (!covers || coverage_apart(geometry, covered)) {
            // What lies under each sprite behind the map, where the first is on top.
            ScratchArray<std::uint32_t> saved;
            const std::size_t kept = static_cast<std::size_t>(behind_count) * saved_pixels(source.height);
            const bool keeps = covers && options.first_on_top;
            if (keeps && kept > std::size(kept_under) && !saved.allocate(kept)) {
                return false;
            }
            SpriteTable table{read.data, read.rows, read.row_stride, read.column_stride, read.item_size,
                              static_cast<std::ptrdiff_t>(color_sets)};
            table.records = source.records != nullptr;
            table.height = source.height;
            table.at_row = options.at_row;
            table.at_column = options.at_column;
            table.reversed = options.first_on_top;
            if (covers) {
                table.coverage = covered.data;
                table.coverage_row = covered.row_stride;
                table.saved = !keeps ? nullptr : kept > std::size(kept_under) ? saved.get() : kept_under;
            }
            sprite_table_loops.draw(geometry, table, bank.first_tile(), bank.colors.data);
            return true;
        }
    }
    // The visible pieces as a table of 8x8 sprites, in order (or from the end, where the first is
    // on top and is then drawn last), and whether any is behind the map.
    ScratchArray<std::int32_t> table;
    if (!table.allocate(static_cast<std::size_t>(source.count) * static_cast<std::size_t>(pieces) * sprite_columns)) {
        return false;
    }
    std::size_t count = 0;
    bool behind = false;
    const bool good = visit_pieces(bank, source, options.at_row, options.at_column, geometry.rows, geometry.columns,
                                   [&](const Piece& piece) {
                                       std::int32_t* row = table.get() + count++ * sprite_columns;
                                       row[sprite_row] = static_cast<std::int32_t>(piece.row);
                                       row[sprite_column] = static_cast<std::int32_t>(piece.column);
                                       row[sprite_tile] = static_cast<std::int32_t>(piece.tile);
                                       row[sprite_set] = static_cast<std::int32_t>(piece.set);
                                       row[sprite_flips] = static_cast<std::int32_t>(piece.flips);
                                       behind |= (piece.flips & sprite_behind) != 0;
                                   });
    if (!good && !name_bad_sprite(bank, source)) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    const bool covered_behind = behind && options.coverage != nullptr;
    if (options.palette == nullptr && item == 4 && !covered_behind && bank.tiles_in_rom() <= INT32_MAX) {
        if (options.first_on_top) {
            for (std::size_t k = 0; k < count / 2; ++k) {
                std::swap_ranges(table.get() + k * sprite_columns, table.get() + (k + 1) * sprite_columns,
                                 table.get() + (count - 1 - k) * sprite_columns);
            }
        }
        constexpr npy_intp field = sizeof(std::int32_t);
        const IndexGrid grid{reinterpret_cast<const std::byte*>(table.get()), static_cast<npy_intp>(count),
                             sprite_columns, sprite_columns * field, field, field, true};
        return draw_checked_table(geometry, grid, bank, count);
    }
    // The frame walk reads only its scratch and the coverage (copied where drawing could change it).
    ScratchArray<FrameSprite> list;
    ScratchArray<std::uint64_t> rows;
    if (!list.allocate(count) || !rows.allocate(count * tile_size)) {
        return false;
    }
    // Each piece's tile decoded as it is; the walk mirrors it.
    ScratchArray<std::uint32_t> numbers;
    if (!numbers.allocate(count)) {
        return false;
    }
    for (std::size_t k = 0; k < count; ++k) {
        numbers[k] = static_cast<std::uint32_t>(table[k * sprite_columns + sprite_tile]);
    }
    cell_loops.decode_tiles(bank.first_tile(), numbers.get(), count, 1, rows.get());
    for (std::size_t k = 0; k < count; ++k) {
        const std::int32_t* row = table.get() + k * sprite_columns;
        const Piece piece{row[sprite_row], row[sprite_column], row[sprite_tile], row[sprite_set],
                          static_cast<unsigned>(row[sprite_flips])};
        FrameSprite& sprite = list[k];
        sprite.rows = rows.get() + k * tile_size;
        sprite.flips = piece.flips & flip_bits;
        sprite.values[0] = 0;
        for (int index = 1; index < 4; ++index) {
            const unsigned palette_index = bank.colors.data[piece.set * color_set_bytes + index - 1];
            sprite.values[index] = pixels[palette_index];
        }
        sprite.row = piece.row;
        sprite.column = piece.column;
        sprite.behind = (piece.flips & sprite_behind) != 0;
    }
    ScratchArray<std::byte> coverage_copy;
    if (options.coverage != nullptr) {
        const ByteSpan written = span_of(geometry.data, geometry.rows, geometry.columns, geometry.row_stride,
                                         geometry.column_stride, item);
        if (written.overlaps(span_of(covered.data, covered.rows, covered.columns, covered.row_stride,
                                     covered.column_stride, 1))) {
            if (!coverage_copy.allocate(static_cast<std::size_t>(covered.rows * covered.columns))) {
                return false;
            }
            for (npy_intp r = 0; r < covered.rows; ++r) {
                for (npy_intp c = 0; c < covered.columns; ++c) {
                    coverage_copy[static_cast<std::size_t>(r * covered.columns + c)] = *covered.at(r, c);
                }
            }
            covered = {coverage_copy.get(), covered.rows, covered.columns, covered.columns, 1};
        }
    }
    // What lies under the pieces behind the map, where the first is on top: 64 values each.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < count && options.first_on_top && options.coverage != nullptr; ++k) {
        kept += list[k].behind ? 1 : 0;
    }
    ScratchArray<std::uint32_t> saved;
    if (kept != 0 && !saved.allocate(kept * tile_size * tile_size)) {
        return false;
    }
    for (std::size_t k = 0, slot = 0; k < count; ++k) {
        const bool keeps = kept != 0 && list[k].behind;
        list[k].saved = keeps ? saved.get() + slot++ * tile_size * tile_size : nullptr;
    }
    const SpriteTargets targets{geometry, item, options.coverage == nullptr ? nullptr : covered.data,
                                covered.row_stride, covered.column_stride, options.first_on_top};
    cell_loops.draw_frame_sprites(targets, list.get(), count);
    return true;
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
    PyObject* palette = arguments[8] == Py_None ? nullptr : arguments[8];
    PyObject* coverage = arguments[9] == Py_None ? nullptr : arguments[9];
    const bool record_string = PyBytes_Check(sprites) || PyByteArray_Check(sprites);
    if (!check_byte_input(rom, "rom", ByteInput::byte_string_or_array) ||
        (!record_string && !check_index_argument(sprites, "sprites")) ||
        !check_byte_input(colors, "colors", ByteInput::byte_string_or_array) ||
        !check_array_argument(destination, "destination", /*allow_none=*/false) ||
        (palette != nullptr && !check_index_argument(palette, "palette")) ||
        (coverage != nullptr && !check_index_argument(coverage, "coverage"))) {
        return nullptr;
    }
    // What may run Python code.
    Py_ssize_t base = 0, height = tile_size;
    std::int64_t at_row = 0, at_column = 0;
    bool first_on_top = false;
    if (!read_base(arguments[4], base) ||
        (arguments[5] != nullptr && !read_position(arguments[5], "at", at_row, at_column)) ||
        (arguments[6] != nullptr && !to_signed_size(arguments[6], height)) || !read_flag(arguments[7], first_on_top)) {
        return nullptr;
    }
    if (height != tile_size && height != 2 * tile_size) {
        PyErr_Format(PyExc_ValueError, height_error, height);
        return nullptr;
    }
    const bool indexed = is_byte_array(destination);
    PixelView view;
    if (!indexed && !view.acquire(destination, Access::write)) {
        return nullptr;
    }
    // No Python code runs from here on.
    PixelGeometry indexed_geometry{};
    if (indexed && (!read_byte_grid(destination, "destination", false, true, nullptr, indexed_geometry) ||
                    (palette != nullptr && raise_value_error(indexed_palette_error)))) {
        return nullptr;
    }
    const bool records = record_string || is_byte_array(sprites);
    const bool plain = !records && height == tile_size && at_row == 0 && at_column == 0 && !first_on_top &&
                       palette == nullptr && coverage == nullptr && !indexed;
    if (!plain) {
        HeldBytes rom_bytes, color_bytes, record_bytes;
        if (!rom_bytes.hold(rom, "rom") || !color_bytes.hold(colors, "colors") ||
            (record_string && !record_bytes.hold(sprites, "sprites"))) {
            return nullptr;
        }
        const Bank bank{rom_bytes.contents(), color_bytes.contents(), base};
        const SpriteOptions options{static_cast<int>(height), at_row, at_column, first_on_top, palette, coverage};
        return draw_frame_sprites_call(bank, sprites, record_string ? &record_bytes.contents() : nullptr,
                                       indexed ? indexed_geometry : view.geometry(), indexed ? 1 : 4, options)
                   ? Py_NewRef(Py_None)
                   : nullptr;
    }
    IndexGrid grid;
    if (!read_sprite_table(sprites, grid)) {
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
    return draw_checked_table(geometry, grid, bank, visible) ? Py_NewRef(Py_None) : nullptr;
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
