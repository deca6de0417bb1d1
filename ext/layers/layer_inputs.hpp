// The inputs of the layer functions once no more Python code can run: the tile bank (rom,
// colors, base) with its checks, the colour-set cache, the used-tile set and the one checking
// pass over a map. Every check names the cell or sprite it failed on ("tiles[2, 5]").
#pragma once

#include <Python.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "core/bit_count.hpp"
#include "core/cell_loops.hpp"
#include "core/color_set.hpp"
#include "core/pixel_geometry.hpp"
#include "core/tile_format.hpp"
#include "py/byte_input.hpp"
#include "py/index_array.hpp"
#include "py/owned_ref.hpp"

namespace pixmural {

// What a cell or sprite is called in messages: "tiles[2, 5]", "sprites[3, 2]",
// "the colour set of tiles[0, 1]". The text is made only when a message needs it.
struct Place {
    const char* prefix;
    const char* grid;
    npy_intp row, column;

    struct Text {
        char text[120];
    };
    Text text() const;
};

inline Place cell_place(const char* grid, npy_intp row, npy_intp column) {
    return {"", grid, row, column};
}


// The columns of a sprite row.
enum SpriteColumn : int { sprite_row, sprite_column, sprite_tile, sprite_set, sprite_flips, sprite_columns };

// The byte inputs and the tile bank, read once no more Python code can run.
struct Bank {
    ByteString rom;
    ByteString colors;
    std::int64_t base;

    // IndexError naming `place` unless tile `number` (and the count - 1 after it: 1 or 2
    // tiles) lies wholly inside rom.
    bool check_tile(std::int64_t number, const Place& place, int count = 1) const;

    // How many whole tiles rom holds from base on: the valid tile numbers are below it.
    std::int64_t tiles_in_rom() const { return rom.size < base ? 0 : (rom.size - base) / tile_bytes; }

    // The 16 bytes of tile 0 (there may be none).
    const std::uint8_t* first_tile() const { return rom.data + base; }

    // IndexError / ValueError naming `place` unless colour set `set` lies wholly inside colors
    // and its three bytes are palette indices; then its pixels.
    bool color_set(std::int64_t set, const Place& place, ColorSetPixels& pixels) const;

    // Whether colour set `set` (not negative) lies inside colors with three palette indices.
    // Whether every colour set wholly inside colors is good.
    bool all_color_sets_good() const {
        unsigned any = 0;
        const std::size_t bytes = colors.size / color_set_bytes * color_set_bytes;
        for (std::size_t k = 0; k < bytes; ++k) {
            any |= colors.data[k];
        }
        return is_palette_index(any);
    }

    bool color_set_good(std::int64_t set) const {
        if (set >= colors.size / color_set_bytes) {
            return false;
        }
        const std::uint8_t* bytes = colors.data + set * color_set_bytes;
        return is_palette_index(bytes[0] | bytes[1] | bytes[2]);
    }
};

// ValueError naming `place` unless `flips` has only the two flip bits.
bool check_flips(std::int64_t flips, const Place& place);

// A sprite's flip bits, and bit 2: behind the map.
inline constexpr unsigned sprite_behind = 4, sprite_flip_bits = 7;

// ValueError naming `place` unless a sprite's `flips` has only sprite_flip_bits.
bool check_sprite_flips(std::int64_t flips, const Place& place);

// ValueError unless `grid` (the parameter `name`) has the shape of `tiles`.
bool same_shape(const IndexGrid& grid, const IndexGrid& tiles, const char* name);

// The colour sets below max_color_sets, each checked and turned into pixels the first time it
// is used. Kept off the stack (the functions' frames can run Python code, whose recursion
// needs the room): made with `clear` on memory of the interpreter's heap.
class ColorSetCache {
public:
    void clear() { std::fill_n(checked_, max_color_sets, false); }

    // The pixels of `set`, checked through `bank` the first time; null with an exception set
    // if the set is bad.
    const ColorSetPixels* get(const Bank& bank, std::int64_t set, const Place& place) {
        if (set >= 0 && set < max_color_sets && checked_[set]) {
            return &pixels_[set];
        }
        if (set >= 0 && set < max_color_sets) {
            if (!bank.color_set(set, place, pixels_[set])) {
                return nullptr;
            }
            checked_[set] = true;
            return &pixels_[set];
        }
        return bank.color_set(set, place, outside_) ? &outside_ : nullptr;
    }
    bool checked(std::uint8_t set) const { return checked_[set]; }
    // Whether each set below max_color_sets is checked, a bool a set.
    const bool* checked_sets() const { return checked_; }
    // Whether `set` (below max_color_sets) is good, keeping its pixels if so; never raises.
    bool take_if_good(const Bank& bank, unsigned set) {
        if (!checked_[set] && bank.color_set_good(set)) {
            pixels_[set] = ColorSetPixels::of(bank.colors.data + set * color_set_bytes);
            checked_[set] = true;
        }
        return checked_[set];
    }
    const ColorSetPixels* all() const { return pixels_; }

private:
    ColorSetPixels pixels_[max_color_sets];  // set s is filled when checked_[s] becomes true
    ColorSetPixels outside_;                 // the last set at or above max_color_sets
    bool checked_[max_color_sets];
};

// The tiles a map uses, as a set of tile numbers with a slot each, numbered in increasing tile
// order: slot(n) counts the used tiles below n. Kept off the stack, like ColorSetCache.
class UsedTiles {
public:
    // An empty set for tile numbers below `tile_numbers` (a multiple of 64).
    void clear(int tile_numbers) {
        words_ = tile_numbers / 64;
        std::fill_n(bits_, words_, 0);
    }
    void add(unsigned number) { bits_[number / 64] |= std::uint64_t{1} << (number % 64); }
    // Counts the tiles; slot() works from here on.
    std::uint32_t number_slots() {
        std::uint32_t count = 0;
        for (int w = 0; w < words_; ++w) {
            below_[w] = count;
            count += bits_set(bits_[w]);
        }
        return count;
    }
    std::uint32_t slot(unsigned number) const {
        const std::uint64_t lower = bits_[number / 64] & ((std::uint64_t{1} << (number % 64)) - 1);
        return below_[number / 64] + bits_set(lower);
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
    static constexpr int max_words = max_tile_numbers / 64;
    int words_;
    std::uint64_t bits_[max_words];
    std::uint32_t below_[max_words];
};

// The scratch of one draw_map call that does not grow with the map or the destination.
struct MapScratch {
    UsedTiles used;
    ColorSetCache sets;
    std::uint32_t set_values[4 * max_color_sets];  // the frame options' values, 4 a set
};

// The largest element of a grid (0 for an empty one), read at any strides; an axis of stride 0
// is one element read once, however long it is.
template <class T>
T grid_max(const IndexGrid& grid) {
    const std::byte* const data = grid.data;
    npy_intp rows = grid.row_stride == 0 ? std::min<npy_intp>(grid.rows, 1) : grid.rows;
    npy_intp columns = grid.column_stride == 0 ? std::min<npy_intp>(grid.columns, 1) : grid.columns;
    npy_intp row_stride = grid.row_stride;
    const npy_intp column_stride = grid.column_stride;
    T highest = 0;
    if (columns == 0) {
        return highest;
    }
    if (column_stride == static_cast<npy_intp>(sizeof(T)) && row_stride == columns * column_stride) {
        // One run of adjacent elements: a single long loop.
        columns *= rows;
        rows = 1;
    }
    for (npy_intp r = 0; r < rows; ++r) {
        const std::byte* const row = data + r * row_stride;
        if (column_stride == static_cast<npy_intp>(sizeof(T))) {
            // Loops the compiler turns into vectors: 64 elements at a time, each into a maximum
            // of its own (several vectors whose maxima do not wait for each other), the rest one
            // by one.
            constexpr npy_intp lanes = 64;
            T lane_highest[lanes] = {};
            npy_intp c = 0;
            for (; c + lanes <= columns; c += lanes) {
                for (npy_intp k = 0; k < lanes; ++k) {
                    lane_highest[k] = std::max(
                        lane_highest[k], load_element<T>(row + (c + k) * static_cast<npy_intp>(sizeof(T))));
                }
            }
            T row_highest = 0;
            for (; c < columns; ++c) {
                row_highest = std::max(row_highest, load_element<T>(row + c * static_cast<npy_intp>(sizeof(T))));
            }
            for (const T lane : lane_highest) {
                row_highest = std::max(row_highest, lane);
            }
            highest = std::max(highest, row_highest);
        } else {
            for (npy_intp c = 0; c < columns; ++c) {
                highest = std::max(highest, load_element<T>(row + c * column_stride));
            }
        }
    }
    return highest;
}

// Every cell checked, in row-major order, so that the first bad cell is the one named: its
// tile inside rom, its colour set checked the first time it is used, its flips. Keeps nothing
// but the colour sets it checked; the pass that finds the error once the quick check failed.
struct MapScan {
    const Bank& bank;
    ColorSetCache& set_cache;

    template <class Tile>
    bool run(const IndexGrid& tiles, const IndexGrid* sets, const IndexGrid* flips) {
        const std::int64_t tiles_in_rom = bank.tiles_in_rom();
        for (npy_intp r = 0; r < tiles.rows; ++r) {
            for (npy_intp c = 0; c < tiles.columns; ++c) {
                const Tile number = load_element<Tile>(tiles.element(r, c));
                if (number >= tiles_in_rom) {
                    return bank.check_tile(number, cell_place("tiles", r, c));
                }
                const std::uint8_t set = sets == nullptr ? 0 : load_element<std::uint8_t>(sets->element(r, c));
                if (!set_cache.checked(set)) {
                    const Place place = sets == nullptr ? Place{"the colour set of ", "tiles", r, c}
                                                        : cell_place("sets", r, c);
                    if (set_cache.get(bank, set, place) == nullptr) {
                        return false;
                    }
                }
                const std::uint8_t flip = flips == nullptr ? 0 : load_element<std::uint8_t>(flips->element(r, c));
                if (flip > flip_bits) {
                    return check_flips(flip, cell_place("flips", r, c));
                }
            }
        }
        return true;
    }
};

// The check of a whole map before anything is drawn, in a pass that keeps nothing per cell:
// the largest tile number, colour set and flips of the grids, and if every tile up to the
// largest is inside rom, the flips are flip bits and every colour set up to the largest is
// good, the map is good (and those sets are in `set_cache`). Otherwise MapScan finds the first
// bad cell (or finds none: a bad colour set below the largest that no cell uses).
// `flipped` tells whether any cell has flip bits, `highest_tile` is the largest tile number.
template <class Tile>
bool check_map(const Bank& bank, ColorSetCache& set_cache, const IndexGrid& tiles, const IndexGrid* sets,
               const IndexGrid* flips, bool& flipped, std::uint32_t& highest_tile) {
    flipped = false;
    highest_tile = 0;
    if (tiles.rows == 0 || tiles.columns == 0) {
        return true;
    }
    const std::int64_t tiles_in_rom = bank.tiles_in_rom();
    const unsigned highest_set = sets == nullptr ? 0 : grid_max<std::uint8_t>(*sets);
    const unsigned highest_flips = flips == nullptr ? 0 : grid_max<std::uint8_t>(*flips);
    flipped = highest_flips != 0;
    highest_tile = grid_max<Tile>(tiles);
    bool good = highest_tile < tiles_in_rom && highest_flips <= flip_bits;
    for (unsigned set = 0; good && set <= highest_set; ++set) {
        good = set_cache.take_if_good(bank, set);
    }
    return good || MapScan{bank, set_cache}.run<Tile>(tiles, sets, flips);
}

// The visible part of a map, rows [first_row, stop_row) and columns [first_column,
// stop_column), packed row-major into `cells`: entry `number * orientations + flips` (a tile's
// own slot), its colour set; the largest tile number is noted.
struct VisibleCells {
    PackedCell* cells;
    std::uint32_t highest_tile;

    template <class Tile>
    void copy(const IndexGrid& tiles, const IndexGrid* sets, const IndexGrid* flips, npy_intp first_row,
              npy_intp stop_row, npy_intp first_column, npy_intp stop_column, unsigned orientations) {
        // Locals, and absent grids read as one zero byte: the loop reloads nothing per cell.
        static constexpr std::byte zero{0};
        const std::byte* const tile_data = tiles.data;
        const std::byte* const set_data = sets == nullptr ? &zero : sets->data;
        const std::byte* const flip_data = flips == nullptr ? &zero : flips->data;
        const npy_intp tile_row = tiles.row_stride, tile_column = tiles.column_stride;
        const npy_intp set_row = sets == nullptr ? 0 : sets->row_stride;
        const npy_intp set_column = sets == nullptr ? 0 : sets->column_stride;
        const npy_intp flip_row = flips == nullptr ? 0 : flips->row_stride;
        const npy_intp flip_column = flips == nullptr ? 0 : flips->column_stride;
        PackedCell* cell = cells;
        std::uint32_t highest = 0;
        for (npy_intp r = first_row; r < stop_row; ++r) {
            const std::byte* tile = tile_data + r * tile_row + first_column * tile_column;
            const std::byte* set = set_data + r * set_row + first_column * set_column;
            const std::byte* flip = flip_data + r * flip_row + first_column * flip_column;
            if (tile_column == static_cast<npy_intp>(sizeof(Tile)) && set_column <= 1 && flip_column <= 1) {
                // Rows of adjacent elements (or one byte for all): a loop the compiler turns
                // into vectors.
                const npy_intp count = stop_column - first_column;
                for (npy_intp c = 0; c < count; ++c) {
                    const std::uint32_t number = load_element<Tile>(tile + c * static_cast<npy_intp>(sizeof(Tile)));
                    highest = std::max(highest, number);
                    cell[c] = pack_cell(number * orientations + load_element<std::uint8_t>(flip + c * flip_column),
                                        load_element<std::uint8_t>(set + c * set_column));
                }
                cell += count;
                continue;
            }
            for (npy_intp c = first_column; c < stop_column;
                 ++c, ++cell, tile += tile_column, set += set_column, flip += flip_column) {
                const std::uint32_t number = load_element<Tile>(tile);
                highest = std::max(highest, number);
                *cell = pack_cell(number * orientations + load_element<std::uint8_t>(flip),
                                  load_element<std::uint8_t>(set));
            }
        }
        highest_tile = highest;
    }
};

// Up to this many colour sets (or as many as there are sprites) are checked all at once
// before a sprite list, rather than one by one as the sprites use them.
inline constexpr std::int64_t sprite_sets_scanned = 256;

// The one pass that checks a sprite list before anything is drawn, in order, keeping nothing
// per sprite but counting those that reach into a destination of `height` x `width` pixels.
// Without a cache it only tells whether every sprite is good, raising nothing and keeping
// nothing; with one it raises the error of the first bad sprite, naming it, and checks each
// colour set once.
template <class T>
bool check_sprites(const Bank& bank, ColorSetCache* set_cache, const IndexGrid& sprites, std::ptrdiff_t height,
                   std::ptrdiff_t width, std::size_t& visible) {
    const std::int64_t tiles_in_rom = bank.tiles_in_rom();
    const std::byte* entry = sprites.data;
    const npy_intp pitch = sprites.row_stride, step = sprites.column_stride;
    std::size_t count = 0;
    const std::int64_t color_sets = bank.colors.size / color_set_bytes;
    if (set_cache == nullptr && color_sets <= std::max<std::int64_t>(sprite_sets_scanned, sprites.rows) &&
        bank.all_color_sets_good()) {
        // Every colour set is good, so a sprite is good where its fields are in range: no
        // branch a sprite, only one at the end.
        bool bad = false;
        for (npy_intp n = 0; n < sprites.rows; ++n, entry += pitch) {
            const auto field = [entry, step](int column) -> std::int64_t {
                return load_element<T>(entry + column * step);
            };
            const std::int64_t row = field(sprite_row), column = field(sprite_column);
            bad |= static_cast<std::uint64_t>(field(sprite_tile)) >= static_cast<std::uint64_t>(tiles_in_rom);
            bad |= static_cast<std::uint64_t>(field(sprite_set)) >= static_cast<std::uint64_t>(color_sets);
            bad |= static_cast<std::uint64_t>(field(sprite_flips)) > sprite_flip_bits;
            // row > -tile_size && row < height, and the same for the column, unsigned.
            constexpr std::uint64_t reach = tile_size - 1;
            count += (static_cast<std::uint64_t>(row) + reach < static_cast<std::uint64_t>(height) + reach) &
                     (static_cast<std::uint64_t>(column) + reach < static_cast<std::uint64_t>(width) + reach);
        }
        visible = count;
        return !bad;
    }
    for (npy_intp n = 0; n < sprites.rows; ++n, entry += pitch) {
        const auto field = [entry, step](int column) -> std::int64_t { return load_element<T>(entry + column * step); };
        const std::int64_t number = field(sprite_tile), set = field(sprite_set), flips = field(sprite_flips);
        if (set_cache == nullptr) {
            if (number < 0 || number >= tiles_in_rom || set < 0 || !bank.color_set_good(set) || flips < 0 ||
                flips > sprite_flip_bits) {
                return false;
            }
        } else {
            if (number < 0 || number >= tiles_in_rom) {
                return bank.check_tile(number, cell_place("sprites", n, sprite_tile));
            }
            if (!(set >= 0 && set < max_color_sets && set_cache->checked(static_cast<std::uint8_t>(set))) &&
                set_cache->get(bank, set, cell_place("sprites", n, sprite_set)) == nullptr) {
                return false;
            }
            if (flips < 0 || flips > sprite_flip_bits) {
                return check_sprite_flips(flips, cell_place("sprites", n, sprite_flips));
            }
        }
        const std::int64_t row = field(sprite_row), column = field(sprite_column);
        count += row > -tile_size && row < height && column > -tile_size && column < width ? 1 : 0;
    }
    visible = count;
    return true;
}

// ---- Frame options ------------------------------------------------------------------------

// One of draw_map's `at` values as the pass that may run Python code leaves it: an int, or a
// NumPy array (held) that is read once no more Python code can run.
struct RowOffsets {
    std::int64_t value = 0;
    OwnedRef array;  // null: `value` for every row

    bool per_row() const { return static_cast<bool>(array); }
    // One offset per destination row into `out` (`rows` of them), for at[k]: ValueError unless
    // the array is one-dimensional with `rows` values, TypeError unless they are integers,
    // OverflowError naming the value that does not fit 64 bits.
    bool fill(int k, npy_intp rows, std::int64_t* out) const;
};

// at[0] and at[1] of draw_map's `at` (null: (0, 0)), each an int or an array. Runs Python code.
bool read_row_offsets(PyObject* at, RowOffsets (&offsets)[2]);

// `object` (null or None: not given) as a palette index into `index` (-1 when not given):
// ValueError naming `name` unless it is 0 to 63. Runs Python code (__index__).
bool read_palette_index(PyObject* object, const char* name, int& index);

// A truth value (null: false). Runs Python code (__bool__).
bool read_flag(PyObject* object, bool& flag);

// Whether `object` (a NumPy array) holds uint8 elements: a destination of palette indices.
bool is_byte_array(PyObject* object);

// A two-dimensional NumPy array of one-byte elements (uint8; also bool where `bools`), read
// from its own fields, so that taking it runs no Python code: ValueError naming `parameter`
// unless it has that dtype and two dimensions (and, where `shape` is given, that shape), or
// if `writable` and it is read-only. The geometry counts in bytes.
bool read_byte_grid(PyObject* object, const char* parameter, bool bools, bool writable, const npy_intp* shape,
                    PixelGeometry& grid);

// The range [first, stop) of cells along one axis whose 8 pixels from `at + 8 * cell` reach
// into [0, size).
void visible_cells(std::int64_t at, npy_intp cells, npy_intp size, npy_intp& first, npy_intp& stop);

}  // namespace pixmural
