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
#include "core/tile_format.hpp"
#include "py/byte_input.hpp"
#include "py/index_array.hpp"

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

// `base` (null: not given, 0) as a non-negative size: ValueError if negative.
bool read_base(PyObject* object, Py_ssize_t& base);

// The columns of a sprite row.
enum SpriteColumn : int { sprite_row, sprite_column, sprite_tile, sprite_set, sprite_flips, sprite_columns };

// The byte inputs and the tile bank, read once no more Python code can run.
struct Bank {
    ByteString rom;
    ByteString colors;
    std::int64_t base;

    // IndexError naming `place` unless tile `number` lies wholly inside rom.
    bool check_tile(std::int64_t number, const Place& place) const;

    // How many whole tiles rom holds from base on: the valid tile numbers are below it.
    std::int64_t tiles_in_rom() const { return rom.size < base ? 0 : (rom.size - base) / tile_bytes; }

    void decode(std::int64_t number, DecodedTile& decoded) const {
        decode_tile_indices(rom.data + base + number * tile_bytes, decoded);
    }

    // IndexError / ValueError naming `place` unless colour set `set` lies wholly inside colors
    // and its three bytes are palette indices; then its pixels.
    bool color_set(std::int64_t set, const Place& place, ColorSetPixels& pixels) const;
};

// ValueError naming `place` unless `flips` has only the two flip bits.
bool check_flips(std::int64_t flips, const Place& place);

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

// The scratch of one draw_map call that does not grow with the map.
struct MapScratch {
    UsedTiles used;
    ColorSetCache sets;
};

// The one pass over a map's cells before anything is drawn: each cell is checked (in
// row-major order, so the first bad cell is the one named), its tile noted as used, its colour
// set checked the first time it is used, and (tile number, set, flips) kept in `cells`.
struct MapScan {
    const Bank& bank;
    UsedTiles& used;
    ColorSetCache& set_cache;
    MapCell* cells;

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
                if (!set_cache.checked(set)) {
                    const Place place = sets == nullptr ? Place{"the colour set of ", "tiles", r, c}
                                                        : cell_place("sets", r, c);
                    if (set_cache.get(bank, set, place) == nullptr) {
                        return false;
                    }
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
void visible_cells(std::int64_t at, npy_intp cells, npy_intp size, npy_intp& first, npy_intp& stop);

}  // namespace pixmural
