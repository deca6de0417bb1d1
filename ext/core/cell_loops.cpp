// Decoding tiles and drawing decoded cells. A cell row's eight pixels come from its eight
// colour-index bytes through the colour set; colour index 0 leaves the destination pixel as it
// was.
//
// Two walks draw a map. The exact walk goes cell after cell as the tilepx loop does (rows of
// adjacent pixels take whole-row vectors with AVX2; anything else, and cells cut by the
// destination's edge, goes pixel by pixel): it serves every destination, also one whose
// elements share memory. The cell walk (AVX2 only) reads each cell as it goes, from the map's
// own grids where drawing cannot change them, and draws every row of a cell as one vector,
// also at the destination's edges (moved inside it); where the destination's pixels share no
// memory the two give the same pixels.
//
// Maps drawn for a frame (each row placed on its own, wrapped, colour index 0 drawn, values of
// another palette or palette indices, a coverage written) go line by line, destination row
// after row; or, with AVX2, where every row is placed the same way onto rows of adjacent
// elements, whole cells at a time (the aligned walk). The sprites of a frame (behind the map,
// the first on top, other values) are drawn piece by piece, row by row.
#include "core/cell_loops.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/cpu_features.hpp"
#include "core/tile_decode_avx2.hpp"

namespace pixmural {
namespace {

template <class T>
[[gnu::always_inline]] inline T load_element_of(const std::byte* element) {
    T value;
    std::memcpy(&value, element, sizeof value);
    return value;
}

// ---- Decoding -------------------------------------------------------------------------------

void decode_one_portable(const std::uint8_t tile[tile_bytes], int orientations, std::uint64_t* out) {
    std::uint64_t rows[tile_size];
    for (int y = 0; y < tile_size; ++y) {
        rows[y] = row_color_indices(tile, y);
    }
    for (int o = 0; o < orientations; ++o) {
        for (int y = 0; y < tile_size; ++y) {
            const std::uint64_t row = rows[(o & flip_top_bottom) != 0 ? tile_size - 1 - y : y];
            out[o * tile_size + y] = (o & flip_left_right) != 0 ? __builtin_bswap64(row) : row;
        }
    }
}

void decode_tiles_portable(const std::uint8_t* rom, const std::uint32_t* numbers, std::size_t count,
                           int orientations, std::uint64_t* out) {
    for (std::size_t k = 0; k < count; ++k, out += static_cast<std::size_t>(orientations) * tile_size) {
        const std::size_t number = numbers == nullptr ? k : numbers[k];
        decode_one_portable(rom + number * tile_bytes, orientations, out);
    }
}

// ---- The exact walk -----------------------------------------------------------------------

// Pixel by pixel over rows [y0, y1) and columns [x0, x1) of the cell whose pixel (0, 0) is
// `corner` bytes from `data` (an offset, since a cell cut by the top or left edge starts
// outside the array); any strides.
[[gnu::always_inline]] inline void draw_cell_pixels(std::byte* data, std::ptrdiff_t corner,
                                                    std::ptrdiff_t row_stride, std::ptrdiff_t column_stride,
                                                    const std::uint64_t* rows, const ColorSetPixels& set,
                                                    int y0, int y1, int x0, int x1) {
    for (int y = y0; y < y1; ++y) {
        const std::uint64_t indices = rows[y];
        const std::ptrdiff_t row = corner + y * row_stride;
        for (int x = x0; x < x1; ++x) {
            const unsigned index = static_cast<unsigned>(indices >> (8 * x)) & 0xFF;
            if (index != 0) {
                store_pixel(data + (row + x * column_stride), set.pixel_of_index[index]);
            }
        }
    }
}

// Whether no two elements of the destination share memory.
[[gnu::always_inline]] inline bool rows_apart(const PixelGeometry& destination) {
    return !may_overlap_itself(destination.rows, destination.columns, destination.row_stride,
                               destination.column_stride);
}

// The pixels [first, stop) of a cell's eight along one axis that fall inside [0, size) when
// the cell starts at `at`; false if none do.
[[gnu::always_inline]] inline bool clip_span(std::int64_t at, std::ptrdiff_t size, int& first, int& stop) {
    if (at <= -tile_size || at >= size) {
        return false;
    }
    first = at < 0 ? static_cast<int>(-at) : 0;
    stop = static_cast<int>(std::min<std::int64_t>(tile_size, size - at));
    return true;
}

template <class DrawWholeRows>
[[gnu::always_inline]] inline void draw_cell(const PixelGeometry& destination, const std::uint64_t* rows,
                                             const ColorSetPixels& set, std::int64_t row, std::int64_t column,
                                             bool apart, DrawWholeRows draw_whole_rows) {
    int y0, y1, x0, x1;
    if (!clip_span(row, destination.rows, y0, y1) || !clip_span(column, destination.columns, x0, x1)) {
        return;
    }
    const std::ptrdiff_t corner = static_cast<std::ptrdiff_t>(row) * destination.row_stride +
                                  static_cast<std::ptrdiff_t>(column) * destination.column_stride;
    if (x0 == 0 && x1 == tile_size &&
        destination.column_stride == static_cast<std::ptrdiff_t>(sizeof(std::uint32_t))) {
        // Rows in order, and a row's pixels never share bytes: the row-major result also where
        // the destination's rows overlap each other.
        draw_whole_rows(destination.data, corner, destination.row_stride, rows, set, y0, y1, apart);
        return;
    }
    draw_cell_pixels(destination.data, corner, destination.row_stride, destination.column_stride, rows, set, y0,
                     y1, x0, x1);
}

[[gnu::always_inline]] inline void whole_rows_portable(std::byte* data, std::ptrdiff_t corner,
                                                       std::ptrdiff_t row_stride, const std::uint64_t* rows,
                                                       const ColorSetPixels& set, int y0, int y1, bool) {
    draw_cell_pixels(data, corner, row_stride, sizeof(std::uint32_t), rows, set, y0, y1, 0, tile_size);
}

template <class WholeRows>
[[gnu::always_inline]] inline void draw_map_block_inline(const PixelGeometry& destination,
                                                         const MapBlock& block, WholeRows whole_rows) {
    // Everything in locals: stores through std::byte* may alias any field, which would make
    // the loops reload them for every cell.
    std::byte* const data = destination.data;
    const std::ptrdiff_t height = destination.rows, width = destination.columns;
    const std::ptrdiff_t row_stride = destination.row_stride, column_stride = destination.column_stride;
    const PackedCell* const cells = block.cells;
    const std::ptrdiff_t rows = block.rows, columns = block.columns;
    const std::ptrdiff_t top = block.top, left = block.left;
    const DecodedTiles tiles = block.tiles;
    const ColorSetPixels* const sets = block.sets;
    const bool contiguous = column_stride == static_cast<std::ptrdiff_t>(sizeof(std::uint32_t));
    const bool apart = rows_apart(destination);
    // The columns of cells that lie wholly inside the destination, [inner_first, inner_stop).
    const std::ptrdiff_t inner_first = left >= 0 ? 0 : (-left + tile_size - 1) / tile_size;
    const std::ptrdiff_t inner_stop = std::max(
        inner_first,
        std::min(columns, width - left < tile_size ? 0 : (width - left - tile_size) / tile_size + 1));
    // Every cell of the block reaches into the destination, so the spans are never empty.
    const auto edge_cell = [&](PackedCell cell, std::ptrdiff_t row, std::ptrdiff_t column, int y0, int y1) {
        int x0 = 0, x1 = 0;
        clip_span(column, width, x0, x1);
        draw_cell_pixels(data, row * row_stride + column * column_stride, row_stride, column_stride,
                         tiles.of(cell_entry(cell)), sets[cell_set(cell)], y0, y1, x0, x1);
    };
    for (std::ptrdiff_t r = 0; r < rows; ++r) {
        const std::ptrdiff_t row = top + r * tile_size;
        int y0 = 0, y1 = 0;
        clip_span(row, height, y0, y1);
        const PackedCell* const line = cells + r * columns;
        if (!contiguous) {
            for (std::ptrdiff_t c = 0; c < columns; ++c) {
                edge_cell(line[c], row, left + c * tile_size, y0, y1);
            }
            continue;
        }
        for (std::ptrdiff_t c = 0; c < inner_first; ++c) {
            edge_cell(line[c], row, left + c * tile_size, y0, y1);
        }
        std::ptrdiff_t corner = row * row_stride + (left + inner_first * tile_size) * column_stride;
        for (std::ptrdiff_t c = inner_first; c < inner_stop; ++c, corner += tile_size * column_stride) {
            const PackedCell cell = line[c];
            whole_rows(data, corner, row_stride, tiles.of(cell_entry(cell)), sets[cell_set(cell)],
                       y0, y1, apart);
        }
        for (std::ptrdiff_t c = inner_stop; c < columns; ++c) {
            edge_cell(line[c], row, left + c * tile_size, y0, y1);
        }
    }
}

template <class WholeRows>
[[gnu::always_inline]] inline void draw_sprite_list_inline(const PixelGeometry& destination,
                                                           const Sprite* sprites, std::size_t count,
                                                           WholeRows whole_rows) {
    const bool apart = rows_apart(destination);
    for (std::size_t n = 0; n < count; ++n) {
        const Sprite& sprite = sprites[n];
        draw_cell(destination, sprite.rows, sprite.set, sprite.row, sprite.column, apart, whole_rows);
    }
}

// ---- The line walk ------------------------------------------------------------------------

// A map drawn destination row after destination row, each with its own placement: the cells a
// row reaches are read in turn (wrapping around where the map repeats) into a line of index
// bytes and a line of values, cell-aligned; then the row's elements are written from the
// lines, starting at the pixel of the first cell that the row begins in.

using u32x4 = std::uint32_t __attribute__((vector_size(16)));
using u8x4 = std::uint8_t __attribute__((vector_size(4)));
using i32x4 = std::int32_t __attribute__((vector_size(16)));

// x mod m for m > 0, in [0, m): in 64 bits where x fits them (a 128-bit division is a call).
[[gnu::always_inline]] inline __int128 floor_mod(__int128 x, __int128 m) {
    if (x >= INT64_MIN && x <= INT64_MAX && m <= INT64_MAX) {
        const std::int64_t r = static_cast<std::int64_t>(x) % static_cast<std::int64_t>(m);
        return r < 0 ? r + static_cast<std::int64_t>(m) : r;
    }
    const __int128 r = x % m;
    return r < 0 ? r + m : r;
}

// The index row `y` of the cell (row, column), in its orientation.
[[gnu::always_inline]] inline std::uint64_t cell_index_row(const MapLines& map, std::ptrdiff_t row,
                                                           std::ptrdiff_t column, int y, unsigned& set) {
    const MapCells& cells = map.cells;
    const std::byte* tile = cells.tiles + row * cells.tile_row + column * cells.tile_column;
    const unsigned number = cells.tile_item == 1 ? load_element_of<std::uint8_t>(tile)
                                                 : load_element_of<std::uint16_t>(tile);
    const unsigned flips = cells.flips[row * cells.flip_row + column * cells.flip_column];
    set = cells.sets[row * cells.set_row + column * cells.set_column];
    if (map.decoded != nullptr) {
        return map.decoded[(static_cast<std::size_t>(number) * 4 + flips) * tile_size + y];
    }
    const std::uint64_t indices =
        row_color_indices(map.rom + static_cast<std::size_t>(number) * tile_bytes,
                          (flips & flip_top_bottom) != 0 ? tile_size - 1 - y : y);
    return (flips & flip_left_right) != 0 ? __builtin_bswap64(indices) : indices;
}

// The eight values of a cell row: set_values[4 set + index] for each index byte.
[[gnu::always_inline]] inline void cell_values_portable(const std::uint32_t* set_values, std::uint64_t indices,
                                                        std::uint32_t* out) {
    for (int x = 0; x < tile_size; ++x) {
        out[x] = set_values[(indices >> (8 * x)) & 0xFF];
    }
}

// Writes `count` elements of one destination row from the lines, from line pixel `from` on.
[[gnu::always_inline]] inline void write_line(const LineTargets& targets, std::ptrdiff_t y, std::ptrdiff_t x0,
                                              std::ptrdiff_t count, const std::uint8_t* indices,
                                              const std::uint32_t* values, bool background) {
    const PixelGeometry& destination = targets.destination;
    std::byte* out = destination.data + y * destination.row_stride + x0 * destination.column_stride;
    const std::ptrdiff_t step = destination.column_stride;
    std::ptrdiff_t x = 0;
    if (targets.item == 4) {
        if (step == 4) {
            // Four pixels a vector: the line's value, or the destination's where the index is 0
            // and colour index 0 is transparent.
            const i32x4 all = background ? i32x4{0, 0, 0, 0} : i32x4{-1, -1, -1, -1};
            for (; x + 4 <= count; x += 4) {
                u8x4 index;
                u32x4 value, under;
                std::memcpy(&index, indices + x, sizeof index);
                std::memcpy(&value, values + x, sizeof value);
                std::memcpy(&under, out + 4 * x, sizeof under);
                const auto keep = std::bit_cast<u32x4>((__builtin_convertvector(index, u32x4) == 0) & all);
                const u32x4 result = (value & ~keep) | (under & keep);
                std::memcpy(out + 4 * x, &result, sizeof result);
            }
        }
        for (; x < count; ++x) {
            if (background || indices[x] != 0) {
                store_pixel(out + x * step, values[x]);
            }
        }
    } else {
        for (; x < count; ++x) {
            if (background || indices[x] != 0) {
                out[x * step] = static_cast<std::byte>(values[x]);
            }
        }
    }
    if (targets.coverage != nullptr) {
        std::byte* covered = targets.coverage + y * targets.coverage_row + x0 * targets.coverage_column;
        const std::ptrdiff_t covered_step = targets.coverage_column;
        x = 0;
        if (covered_step == 1) {
            // Eight bytes at once: 1 where the index byte (0-3) is not 0.
            for (; x + 8 <= count; x += 8) {
                std::uint64_t bytes;
                std::memcpy(&bytes, indices + x, sizeof bytes);
                const std::uint64_t ones = (bytes | bytes >> 1) & 0x0101010101010101u;
                std::memcpy(covered + x, &ones, sizeof ones);
            }
        }
        for (; x < count; ++x) {
            covered[x * covered_step] = static_cast<std::byte>(indices[x] != 0 ? 1 : 0);
        }
    }
}

// Where a row of a map drawn line by line starts: its cell row and the row inside the cell,
// the map column of its first pixel (cell and pixel inside it), and its pixels [x0, x0 + count).
struct PlacedRow {
    std::ptrdiff_t y, cell_row, column, from, x0, count;
    int y_in_cell;
};

// The rows' cells through cell_values into the lines, then the elements written from them.
template <class CellValues>
[[gnu::always_inline]] inline void draw_row_by_lines(const LineTargets& targets, const MapLines& map,
                                                     const PlacedRow& placed, CellValues cell_values) {
    std::ptrdiff_t column = placed.column;
    const std::ptrdiff_t cells = (placed.from + placed.count + tile_size - 1) / tile_size;
    for (std::ptrdiff_t k = 0; k < cells; ++k) {
        unsigned set;
        const std::uint64_t indices = cell_index_row(map, placed.cell_row, column, placed.y_in_cell, set);
        map.index_line[k] = indices;
        cell_values(map.set_values + 4 * set, indices, map.value_line + k * tile_size);
        if (++column == map.cells.columns) {
            column = 0;  // only a wrapped map goes on past its last column
        }
    }
    write_line(targets, placed.y, placed.x0, placed.count,
               reinterpret_cast<const std::uint8_t*>(map.index_line) + placed.from, map.value_line + placed.from,
               map.background);
}

template <class DrawRow>
[[gnu::always_inline]] inline void draw_map_lines_inline(const LineTargets& targets, const MapLines& map,
                                                         DrawRow draw_row) {
    const std::ptrdiff_t height = targets.destination.rows, width = targets.destination.columns;
    const __int128 map_height = static_cast<__int128>(map.cells.rows) * tile_size;
    const __int128 map_width = static_cast<__int128>(map.cells.columns) * tile_size;
    // A row placed as the row before it continues from it: no division.
    std::int64_t last_row_at = 0, last_column_at = 0;
    __int128 map_row = 0, map_column = 0;
    std::ptrdiff_t x0 = 0, x1 = width;
    for (std::ptrdiff_t y = 0; y < height; ++y) {
        const std::ptrdiff_t whole_y = map.top + y;
        const std::int64_t row_at = map.row_at[whole_y], column_at = map.column_at[whole_y];
        const bool same_row = y > 0 && row_at == last_row_at, same_column = y > 0 && column_at == last_column_at;
        last_row_at = row_at;
        last_column_at = column_at;
        if (!same_row) {
            map_row = static_cast<__int128>(whole_y) - row_at;
            if (map.wrap) {
                map_row = floor_mod(map_row, map_height);
            }
        } else if (++map_row == map_height && map.wrap) {
            map_row = 0;
        }
        if (!same_column) {
            if (map.wrap) {
                map_column = floor_mod(static_cast<__int128>(map.left) - column_at, map_width);
            } else {
                const __int128 left = static_cast<__int128>(column_at) - map.left;
                x0 = static_cast<std::ptrdiff_t>(std::clamp<__int128>(left, 0, width));
                x1 = static_cast<std::ptrdiff_t>(std::clamp<__int128>(left + map_width, 0, width));
                map_column = x0 - left;
            }
        }
        if (map_row < 0 || map_row >= map_height || x0 >= x1) {
            continue;
        }
        const PlacedRow placed{y,  static_cast<std::ptrdiff_t>(map_row >> 3), static_cast<std::ptrdiff_t>(map_column >> 3),
                               static_cast<std::ptrdiff_t>(map_column & 7), x0, x1 - x0, static_cast<int>(map_row & 7)};
        draw_row(targets, map, placed);
    }
}

void draw_row_portable(const LineTargets& targets, const MapLines& map, const PlacedRow& placed) {
    draw_row_by_lines(targets, map, placed, cell_values_portable);
}

void draw_map_lines_portable(const LineTargets& targets, const MapLines& map) {
    draw_map_lines_inline(targets, map, draw_row_portable);
}

// ---- Sprites of a frame -----------------------------------------------------------------------

// Which of a piece row's eight pixels (bit x) have a colour index 1-3.
[[gnu::always_inline]] inline unsigned opaque_bits(std::uint64_t indices) {
    unsigned bits = 0;
    for (int x = 0; x < tile_size; ++x) {
        bits |= ((indices >> (8 * x)) & 0xFF) != 0 ? 1u << x : 0u;
    }
    return bits;
}

// Stores at offset `out` (+ x steps) from the destination's data each pixel x of `drawn`: the
// kept element saved[x] where bit x of `restored` is set, the value of its colour index otherwise.
[[gnu::always_inline]] inline void store_drawn(const SpriteTargets& targets, std::ptrdiff_t out, unsigned drawn,
                                               unsigned restored, std::uint64_t indices, const std::uint32_t* values,
                                               const std::uint32_t* saved) {
    const PixelGeometry& destination = targets.destination;
    for (; drawn != 0; drawn &= drawn - 1) {
        const int x = __builtin_ctz(drawn);
        const std::uint32_t value = (restored >> x & 1) != 0 ? saved[x] : values[(indices >> (8 * x)) & 0xFF];
        std::byte* to = destination.data + (out + x * destination.column_stride);
        if (targets.item == 4) {
            store_pixel(to, value);
        } else {
            *to = static_cast<std::byte>(value);
        }
    }
}

// Which pixels x of `drawn` the coverage (at offset `under`) is non-zero at.
[[gnu::always_inline]] inline unsigned covered_portable(const SpriteTargets& targets, std::ptrdiff_t under,
                                                        unsigned drawn) {
    unsigned covered = 0;
    for (unsigned bits = drawn; bits != 0; bits &= bits - 1) {
        const int x = __builtin_ctz(bits);
        if (targets.coverage[under + x * targets.coverage_column] != std::byte{0}) {
            covered |= 1u << x;
        }
    }
    return covered;
}

// The portable build's piece rows, pixel by pixel.
struct FrameRowPortable {
    [[gnu::always_inline]] bool piece(const SpriteTargets&, const FrameSprite&, bool, const std::uint32_t*) const {
        return false;
    }
    [[gnu::always_inline]] unsigned opaque(std::uint64_t indices) const { return opaque_bits(indices); }
    [[gnu::always_inline]] unsigned covered(const SpriteTargets& targets, std::ptrdiff_t under, unsigned drawn,
                                            bool) const {
        return covered_portable(targets, under, drawn);
    }
    [[gnu::always_inline]] void store(const SpriteTargets& targets, std::ptrdiff_t out, unsigned drawn,
                                      unsigned restored, std::uint64_t indices, const std::uint32_t* values,
                                      const std::uint32_t* saved, bool) const {
        store_drawn(targets, out, drawn, restored, indices, values, saved);
    }
};

template <class Row>
[[gnu::always_inline]] inline void draw_frame_sprites_inline(const SpriteTargets& targets, const FrameSprite* sprites,
                                                             std::size_t count, Row whole_row) {
    const PixelGeometry& destination = targets.destination;
    const std::ptrdiff_t height = destination.rows, width = destination.columns;
    const bool on_top = targets.first_on_top;
    const auto clip = [&](const FrameSprite& sprite, std::ptrdiff_t& y0, std::ptrdiff_t& y1, std::ptrdiff_t& x0,
                          std::ptrdiff_t& x1) {
        y0 = std::max<std::ptrdiff_t>(0, -sprite.row);
        y1 = std::min<std::ptrdiff_t>(tile_size, height - sprite.row);
        x0 = std::max<std::ptrdiff_t>(0, -sprite.column);
        x1 = std::min<std::ptrdiff_t>(tile_size, width - sprite.column);
    };
    if (on_top && targets.coverage != nullptr) {
        // What the destination holds under each piece behind the map, before anything is drawn.
        for (std::size_t n = 0; n < count; ++n) {
            std::uint32_t* const saved = sprites[n].saved;
            if (saved == nullptr) {
                continue;
            }
            std::ptrdiff_t y0, y1, x0, x1;
            clip(sprites[n], y0, y1, x0, x1);
            if (targets.item == 4 && destination.column_stride == 4 && x0 == 0 && x1 == tile_size) {
                // Rows of eight adjacent pixels.
                for (std::ptrdiff_t y = y0; y < y1; ++y) {
                    std::memcpy(saved + static_cast<std::size_t>(y * tile_size),
                                destination.at(sprites[n].row + y, sprites[n].column), tile_size * 4);
                }
                continue;
            }
            for (std::ptrdiff_t y = y0; y < y1; ++y) {
                for (std::ptrdiff_t x = x0; x < x1; ++x) {
                    const std::byte* from = destination.at(sprites[n].row + y, sprites[n].column + x);
                    saved[static_cast<std::size_t>(y * tile_size + x)] =
                        targets.item == 4 ? load_pixel(from) : static_cast<std::uint32_t>(*from);
                }
            }
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t n = on_top ? count - 1 - k : k;
        const FrameSprite& sprite = sprites[n];
        const auto row = static_cast<std::ptrdiff_t>(sprite.row), column = static_cast<std::ptrdiff_t>(sprite.column);
        std::ptrdiff_t y0, y1, x0, x1;
        clip(sprite, y0, y1, x0, x1);
        const bool inside = x0 == 0 && x1 == tile_size;
        const bool covered = sprite.behind && targets.coverage != nullptr;
        if (inside && y0 == 0 && y1 == tile_size &&
            whole_row.piece(targets, sprite, covered, on_top ? sprite.saved : nullptr)) {
            continue;
        }
        const unsigned within = (0xFFu << x0) & (0xFFu >> (tile_size - x1));
        const bool upside_down = (sprite.flips & flip_top_bottom) != 0, mirrored = (sprite.flips & flip_left_right) != 0;
        for (std::ptrdiff_t y = y0; y < y1; ++y) {
            std::uint64_t indices = sprite.rows[upside_down ? tile_size - 1 - y : y];
            if (mirrored) {
                indices = __builtin_bswap64(indices);
            }
            unsigned drawn = whole_row.opaque(indices) & within;
            unsigned restored = 0;
            // Offsets, not pointers: a piece cut by the left edge starts outside the arrays.
            if (covered && drawn != 0) {
                const std::ptrdiff_t under = (row + y) * targets.coverage_row + column * targets.coverage_column;
                const unsigned hidden = whole_row.covered(targets, under, drawn, inside);
                if (on_top) {
                    restored = hidden;
                } else {
                    drawn &= ~hidden;
                }
            }
            if (drawn == 0) {
                continue;
            }
            const std::ptrdiff_t out = (row + y) * destination.row_stride + column * destination.column_stride;
            const std::uint32_t* saved = on_top && sprite.saved != nullptr ? sprite.saved + y * tile_size : nullptr;
            whole_row.store(targets, out, drawn, restored, indices, sprite.values, saved, inside);
        }
    }
}

void draw_frame_sprites_portable(const SpriteTargets& targets, const FrameSprite* sprites, std::size_t count) {
    draw_frame_sprites_inline(targets, sprites, count, FrameRowPortable{});
}

void draw_map_block_portable(const PixelGeometry& destination, const MapBlock& block) {
    draw_map_block_inline(destination, block, whole_rows_portable);
}

void draw_sprite_list_portable(const PixelGeometry& destination, const Sprite* sprites, std::size_t count) {
    draw_sprite_list_inline(destination, sprites, count, whole_rows_portable);
}

}  // namespace

namespace {

// A plane of a tile, byte y its row y, bit 7 - x its pixel x, held as the 64-bit number whose
// bit 8y + 7 - x is pixel (y, x): the plane with rows and columns swapped. That is the matrix
// transposed about the other diagonal, so: the usual 8x8 bit-matrix transpose (bit 8i + j to
// bit 8j + i), then all 64 bits in reverse order.
std::uint64_t transpose_plane(std::uint64_t x) {
    std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAu;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCu;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0u;
    x ^= t ^ (t << 28);
    x = __builtin_bswap64(x);
    x = ((x >> 1) & 0x5555555555555555u) | ((x & 0x5555555555555555u) << 1);
    x = ((x >> 2) & 0x3333333333333333u) | ((x & 0x3333333333333333u) << 2);
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((x & 0x0F0F0F0F0F0F0F0Fu) << 4);
}

}  // namespace

void transpose_tiles(const std::uint8_t* rom, const std::uint32_t* numbers, std::size_t count, std::uint8_t* out) {
    for (std::size_t k = 0; k < count; ++k, out += tile_bytes) {
        const std::uint8_t* tile = rom + static_cast<std::size_t>(numbers == nullptr ? k : numbers[k]) * tile_bytes;
        for (int plane = 0; plane < 2; ++plane) {
            std::uint64_t bits;
            std::memcpy(&bits, tile + plane * tile_size, sizeof bits);
            bits = transpose_plane(bits);
            std::memcpy(out + plane * tile_size, &bits, sizeof bits);
        }
    }
}

void decode_oriented(const std::uint8_t tile[tile_bytes], unsigned flips, std::uint64_t rows[tile_size]) {
    for (int y = 0; y < tile_size; ++y) {
        const std::uint64_t row = row_color_indices(tile, (flips & flip_top_bottom) != 0 ? tile_size - 1 - y : y);
        rows[y] = (flips & flip_left_right) != 0 ? __builtin_bswap64(row) : row;
    }
}

bool cell_walk_applies(const PixelGeometry& destination) {
    return destination.column_stride == static_cast<std::ptrdiff_t>(sizeof(std::uint32_t)) &&
           rows_apart(destination);
}

namespace {

#ifdef PIXMURAL_AVX2
// ---- AVX2 builds ----------------------------------------------------------------------------

[[gnu::target("avx2"), gnu::always_inline]] inline void store_rows_avx2(std::uint64_t* out, __m256i lo,
                                                                        __m256i hi) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), hi);
}

// The four orientations are shuffles of the first: a left-right mirror reverses the bytes of
// each row, a top-bottom mirror the order of the rows.
[[gnu::target("avx2")]] void decode_tiles_avx2(const std::uint8_t* rom, const std::uint32_t* numbers,
                                               std::size_t count, int orientations, std::uint64_t* out) {
    const __m256i mirror = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                                            1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    for (std::size_t k = 0; k < count; ++k, out += static_cast<std::size_t>(orientations) * tile_size) {
        const std::size_t number = numbers == nullptr ? k : numbers[k];
        __m256i lo, hi;
        decode_rows_avx2(rom + number * tile_bytes, lo, hi);
        store_rows_avx2(out, lo, hi);
        if (orientations == 1) {
            continue;
        }
        store_rows_avx2(out + tile_size, _mm256_shuffle_epi8(lo, mirror), _mm256_shuffle_epi8(hi, mirror));
        const __m256i upside_lo = _mm256_permute4x64_epi64(hi, 0x1B), upside_hi = _mm256_permute4x64_epi64(lo, 0x1B);
        store_rows_avx2(out + 2 * tile_size, upside_lo, upside_hi);
        store_rows_avx2(out + 3 * tile_size, _mm256_shuffle_epi8(upside_lo, mirror),
                        _mm256_shuffle_epi8(upside_hi, mirror));
    }
}

// A row's eight index bytes widen to eight lanes that pick their pixel from the colour set
// (repeated in both 128-bit halves); lanes of index 0 keep the destination's pixel, so each
// row is one load and one store.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i row_pixels_avx2(__m256i pixels_of_index,
                                                                           __m256i indices, __m256i under) {
    const __m256i pixels = _mm256_permutevar8x32_epi32(pixels_of_index, indices);
    // Colour index 0's pixel is 0, so an OR puts the destination's pixel in: two simple
    // instructions, where a variable blend costs more on some CPUs.
    return _mm256_or_si256(pixels, _mm256_and_si256(under, _mm256_cmpeq_epi32(indices, _mm256_setzero_si256())));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i row_indices_avx2(const void* bytes) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(static_cast<const __m128i*>(bytes)));
}

[[gnu::target("avx2")]] inline void whole_rows_avx2(std::byte* data, std::ptrdiff_t corner,
                                                    std::ptrdiff_t row_stride, const std::uint64_t* rows,
                                                    const ColorSetPixels& set, int y0, int y1, bool rows_apart) {
    const __m256i pixels_of_index =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(set.pixel_of_index)));
    std::byte* const first = data + (corner + y0 * row_stride);
    if (y0 == 0 && y1 == tile_size && rows_apart) {
        // The usual whole cell. Every row is loaded before the first is stored: rows 4 KiB
        // apart (a 1024-pixel canvas) would otherwise make each load wait for the store before
        // it, whose address looks the same to the CPU's quick check. (Only where the rows do
        // not share memory: then no row's load may see another's store.)
        __m256i under[tile_size];
        for (int y = 0; y < tile_size; ++y) {
            under[y] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + y * row_stride));
        }
        for (int y = 0; y < tile_size; ++y) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + y * row_stride),
                                row_pixels_avx2(pixels_of_index, row_indices_avx2(rows + y), under[y]));
        }
        return;
    }
    for (int y = y0; y < y1; ++y) {
        auto* out = reinterpret_cast<__m256i*>(first + (y - y0) * row_stride);
        _mm256_storeu_si256(out,
                            row_pixels_avx2(pixels_of_index, row_indices_avx2(rows + y), _mm256_loadu_si256(out)));
    }
}

[[gnu::target("avx2")]] void draw_map_block_avx2(const PixelGeometry& destination, const MapBlock& block) {
    draw_map_block_inline(destination, block, whole_rows_avx2);
}

[[gnu::target("avx2")]] void draw_sprite_list_avx2(const PixelGeometry& destination, const Sprite* sprites,
                                                   std::size_t count) {
    draw_sprite_list_inline(destination, sprites, count, whole_rows_avx2);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i set_twice(const ColorSetPixels& set) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(set.pixel_of_index)));
}

// The cell walk's two sources of cells: the packed cells of the block, or the map's grids
// read in place. line(r) gives what the walk reads of line r: entry(c) and set(c) of its cell c.
struct PackedCells {
    const PackedCell* cells;
    std::ptrdiff_t columns;

    struct Line {
        const PackedCell* cells;
        std::uint32_t entry(std::ptrdiff_t c) const { return cell_entry(cells[c]); }
        std::uint32_t set(std::ptrdiff_t c) const { return cell_set(cells[c]); }
    };
    Line line(std::ptrdiff_t r) const { return {cells + r * columns}; }
};

template <unsigned Orientations>
struct GridCells {
    MapGrids grids;

    struct Line {
        const std::uint8_t* tiles;
        const std::uint8_t* sets;
        const std::uint8_t* flips;
        std::ptrdiff_t tile_column, set_column, flip_column;
        std::uint32_t entry(std::ptrdiff_t c) const {
            return tiles[c * tile_column] * Orientations + flips[c * flip_column];
        }
        std::uint32_t set(std::ptrdiff_t c) const { return sets[c * set_column]; }
    };
    Line line(std::ptrdiff_t r) const {
        return {grids.tiles + r * grids.tile_row,
                grids.sets + r * grids.set_row,
                grids.flips + r * grids.flip_row,
                grids.tile_column,
                grids.set_column,
                grids.flip_column};
    }
};

// Eight pixels of a cell's row from its eight index bytes, drawn over `under`. Colour index 0's
// pixel is 0 and every other is opaque, its top bit set: one blend on the pixels' own top bits
// keeps the destination's pixel where the colour index is 0.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i cell_row_avx2(__m256i pixels_of_index,
                                                                         __m128i indices, __m256i under) {
    static_assert(opaque_alpha >> 31 == 1, "opaque pixels have their top bit set");
    const __m256 pixels =
        _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(pixels_of_index, _mm256_cvtepu8_epi32(indices)));
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(under), pixels, pixels));
}

// A cell cut by the left or right edge of the destination, its rows [y0, y1) moved inside it
// (a destination at least 8 pixels wide; narrower ones are drawn pixel by pixel).
[[gnu::target("avx2"), gnu::noinline]] void draw_cut_cell_avx2(const PixelGeometry& destination,
                                                               const std::uint64_t* tile_rows,
                                                               const ColorSetPixels& set, std::ptrdiff_t row,
                                                               std::ptrdiff_t column, int y0, int y1) {
    std::byte* const data = destination.data;
    const std::ptrdiff_t width = destination.columns, row_stride = destination.row_stride;
    constexpr std::ptrdiff_t pixel = sizeof(std::uint32_t);
    if (width < tile_size) {
        int x0 = 0, x1 = 0;
        clip_span(column, width, x0, x1);
        draw_cell_pixels(data, row * row_stride + column * pixel, row_stride, pixel, tile_rows, set, y0, y1,
                         x0, x1);
        return;
    }
    // Lane x of the vector at `start` shows the cell's pixel x + shift.
    const __m256i pixels_of_index = set_twice(set);
    const std::ptrdiff_t start = std::clamp<std::ptrdiff_t>(column, 0, width - tile_size);
    const int shift = static_cast<int>(start - column);
    std::byte* out = data + (row + y0) * row_stride + start * pixel;
    for (int y = y0; y < y1; ++y, out += row_stride) {
        const std::uint64_t indices = shift >= 0 ? tile_rows[y] >> (8 * shift) : tile_rows[y] << (-8 * shift);
        auto* to = reinterpret_cast<__m256i*>(out);
        _mm256_storeu_si256(to,
                            cell_row_avx2(pixels_of_index, _mm_cvtsi64_si128(static_cast<long long>(indices)),
                                          _mm256_loadu_si256(to)));
    }
}

// `Rows` rows of a cell from `out` on, its index rows from `index_rows`, through `table`. Every
// row is loaded before the first is stored: rows 4 KiB apart would otherwise make each load
// wait for the store before it, whose address looks the same to the CPU's quick check.
template <int Rows>
[[gnu::target("avx2"), gnu::always_inline]] inline void draw_cell_rows_avx2(std::byte* out,
                                                                            std::ptrdiff_t row_stride,
                                                                            __m256i table,
                                                                            const std::uint64_t* index_rows) {
    __m256i under[Rows];
    for (int y = 0; y < Rows; ++y) {
        under[y] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + y * row_stride));
    }
    for (int y = 0; y < Rows; ++y) {
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out + y * row_stride),
            cell_row_avx2(table, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(index_rows + y)),
                          under[y]));
    }
}

// The cell walk: line of cells after line of cells, each row of a cell one vector. Cells wholly
// inside the destination go through draw_cell_rows_avx2, eight rows at a time (four where rows
// 4 KiB apart would crowd one cache set); cells cut by the top or bottom edge row by row;
// cells cut by the left or right edge through draw_cut_cell_avx2.
template <class Cells>
[[gnu::target("avx2"), gnu::always_inline]] inline void draw_map_cells_of(const PixelGeometry& destination,
                                                                          const MapBlock& block,
                                                                          Cells cells) {
    std::byte* const data = destination.data;
    const std::ptrdiff_t height = destination.rows, width = destination.columns;
    const std::ptrdiff_t row_stride = destination.row_stride;
    const std::ptrdiff_t rows = block.rows, columns = block.columns;
    const std::ptrdiff_t top = block.top, left = block.left;
    const DecodedTiles tiles = block.tiles;
    const ColorSetPixels* const sets = block.sets;
    constexpr std::ptrdiff_t pixel = sizeof(std::uint32_t);
    // The cells [inner_first, inner_stop) of a line lie wholly inside the destination's columns.
    const std::ptrdiff_t inner_first = left >= 0 ? 0 : 1;
    const std::ptrdiff_t inner_stop = std::max(inner_first, std::min(columns, (width - left) / tile_size));
    // Whether all eight rows of a cell fall into one set of the first-level cache (whose sets
    // repeat every 4 KiB).
    const bool rows_in_one_set = row_stride % 4096 == 0;
    for (std::ptrdiff_t r = 0; r < rows; ++r) {
        const auto line = cells.line(r);
        const std::ptrdiff_t row = top + r * tile_size;
        const int y0 = row < 0 ? static_cast<int>(-row) : 0;
        const int y1 = static_cast<int>(std::min<std::ptrdiff_t>(tile_size, height - row));
        for (std::ptrdiff_t c = 0; c < inner_first; ++c) {
            draw_cut_cell_avx2(destination, tiles.of(line.entry(c)), sets[line.set(c)], row,
                               left + c * tile_size, y0, y1);
        }
        std::byte* out = data + row * row_stride + (left + inner_first * tile_size) * pixel;
        if (y0 == 0 && y1 == tile_size && !rows_in_one_set) {
            for (std::ptrdiff_t c = inner_first; c < inner_stop; ++c, out += tile_size * pixel) {
                draw_cell_rows_avx2<tile_size>(out, row_stride, set_twice(sets[line.set(c)]),
                                               tiles.of(line.entry(c)));
            }
        } else if (y0 == 0 && y1 == tile_size) {
            // Rows 0-3 of every cell, then rows 4-7: four lines of the destination's in one
            // cache set at a time, not eight (the first-level cache keeps eight a set).
            for (int half = 0; half < tile_size; half += tile_size / 2) {
                std::byte* to = out + half * row_stride;
                for (std::ptrdiff_t c = inner_first; c < inner_stop; ++c, to += tile_size * pixel) {
                    draw_cell_rows_avx2<tile_size / 2>(to, row_stride, set_twice(sets[line.set(c)]),
                                                       tiles.of(line.entry(c)) + half);
                }
            }
        } else {
            for (std::ptrdiff_t c = inner_first; c < inner_stop; ++c, out += tile_size * pixel) {
                const __m256i pixels_of_index = set_twice(sets[line.set(c)]);
                const std::uint64_t* tile_rows = tiles.of(line.entry(c));
                for (int y = y0; y < y1; ++y) {
                    auto* to = reinterpret_cast<__m256i*>(out + y * row_stride);
                    _mm256_storeu_si256(
                        to, cell_row_avx2(pixels_of_index,
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tile_rows + y)),
                                          _mm256_loadu_si256(to)));
                }
            }
        }
        for (std::ptrdiff_t c = inner_stop; c < columns; ++c) {
            draw_cut_cell_avx2(destination, tiles.of(line.entry(c)), sets[line.set(c)], row,
                               left + c * tile_size, y0, y1);
        }
    }
}

[[gnu::target("avx2")]] void draw_map_cell_walk_avx2(const PixelGeometry& destination, const MapBlock& block) {
    if (block.grids != nullptr) {
        if (block.tiles.orientations == 4) {
            draw_map_cells_of(destination, block, GridCells<4>{*block.grids});
        } else {
            draw_map_cells_of(destination, block, GridCells<1>{*block.grids});
        }
    } else {
        draw_map_cells_of(destination, block, PackedCells{block.cells, block.columns});
    }
}

// A cell row's eight values: the index bytes widened pick from the set's four values, repeated
// in both halves.
[[gnu::target("avx2"), gnu::always_inline]] inline void cell_values_avx2(const std::uint32_t* set_values,
                                                                         std::uint64_t indices, std::uint32_t* out) {
    const __m256i table = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(set_values)));
    const __m256i lanes = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(indices)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(table, lanes));
}

// A row of a byte map onto rows of adjacent elements, eight destination elements a vector, each
// from the two cells it lies across (the row's pixel offset inside a cell is the same for all):
// their index rows joined, and their two sets' values in the two halves of one table that the
// lanes of the second cell pick from with 4 added. The last few elements go through a vector in
// memory. Anything else by lines.
[[gnu::target("avx2")]] void draw_row_avx2(const LineTargets& targets, const MapLines& map, const PlacedRow& placed) {
    const int item = targets.item;
    if (map.decoded == nullptr || targets.destination.column_stride != item || placed.count < tile_size) {
        draw_row_by_lines(targets, map, placed, cell_values_avx2);
        return;
    }
    const MapCells& cells = map.cells;
    const auto* tiles = reinterpret_cast<const std::uint8_t*>(cells.tiles + placed.cell_row * cells.tile_row);
    const std::uint8_t* sets = cells.sets + placed.cell_row * cells.set_row;
    const std::uint8_t* flips = cells.flips + placed.cell_row * cells.flip_row;
    const std::uint64_t* const decoded = map.decoded + placed.y_in_cell;
    const std::uint32_t* const set_values = map.set_values;
    const std::ptrdiff_t columns = cells.columns;
    std::ptrdiff_t column = placed.column;
    const auto fetch = [&](std::uint64_t& indices, const std::uint32_t*& values) {
        const std::size_t entry = static_cast<std::size_t>(tiles[column * cells.tile_column]) * 4 +
                                  flips[column * cells.flip_column];
        indices = decoded[entry * tile_size];
        values = set_values + 4 * sets[column * cells.set_column];
        if (++column == columns) {
            column = 0;  // past the last column of a map that does not wrap: read, never drawn
        }
    };
    const int from = static_cast<int>(placed.from);
    // Lanes from 8 - from on show the second cell.
    const __m256i second = _mm256_and_si256(
        _mm256_cmpgt_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(tile_size - 1 - from)),
        _mm256_set1_epi32(4));
    const __m128i second_bytes = _mm_and_si128(
        _mm_cmpgt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                       _mm_set1_epi8(static_cast<char>(tile_size - 1 - from))),
        _mm_set1_epi8(4));
    const bool background = map.background;
    std::byte* out = targets.destination.data + placed.y * targets.destination.row_stride + placed.x0 * item;
    std::byte* covered = targets.coverage == nullptr
                             ? nullptr
                             : targets.coverage + placed.y * targets.coverage_row + placed.x0 * targets.coverage_column;
    std::uint64_t first_indices;
    const std::uint32_t* first_values;
    fetch(first_indices, first_values);
    for (std::ptrdiff_t x = 0; x < placed.count; x += tile_size) {
        std::uint64_t next_indices;
        const std::uint32_t* next_values;
        fetch(next_indices, next_values);
        const std::uint64_t indices =
            from == 0 ? first_indices : first_indices >> (8 * from) | next_indices << (64 - 8 * from);
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first_values));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(next_values));
        const __m128i row = _mm_cvtsi64_si128(static_cast<long long>(indices));
        const std::ptrdiff_t left = placed.count - x;
        alignas(32) std::byte last[tile_size * 4];
        std::byte* to = left >= tile_size ? out + x * item : last;
        if (to == last) {
            std::memcpy(last, out + x * item, static_cast<std::size_t>(left * item));
        }
        if (item == 4) {
            const __m256i lanes = _mm256_cvtepu8_epi32(row);
            __m256i pixels =
                _mm256_permutevar8x32_epi32(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1),
                                            _mm256_add_epi32(lanes, second));
            if (!background) {
                pixels = _mm256_blendv_epi8(pixels, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to)),
                                            _mm256_cmpeq_epi32(lanes, _mm256_setzero_si256()));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), pixels);
        } else {
            const __m128i table = _mm_packus_epi16(_mm_packus_epi32(low, high), _mm_setzero_si128());
            __m128i bytes = _mm_shuffle_epi8(table, _mm_add_epi8(row, second_bytes));
            if (!background) {
                bytes = _mm_blendv_epi8(bytes, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(to)),
                                        _mm_cmpeq_epi8(row, _mm_setzero_si128()));
            }
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to), bytes);
        }
        if (to == last) {
            std::memcpy(out + x * item, last, static_cast<std::size_t>(left * item));
        }
        if (covered != nullptr) {
            const std::ptrdiff_t drawn = std::min<std::ptrdiff_t>(left, tile_size);
            for (std::ptrdiff_t k = 0; k < drawn; ++k) {
                covered[(x + k) * targets.coverage_column] =
                    static_cast<std::byte>(((indices >> (8 * k)) & 0xFF) != 0 ? 1 : 0);
            }
        }
        first_indices = next_indices;
        first_values = next_values;
    }
}

[[gnu::target("avx2")]] void draw_map_lines_avx2(const LineTargets& targets, const MapLines& map) {
    draw_map_lines_inline(targets, map, draw_row_avx2);
}

// Rows [y0, y1) of a cell as vectors of eight elements from `out` (the row y0 of destination
// column `start`) on, lane x showing the cell's pixel x + shift (shift -7 to 7: a vector moved
// inside an edge that cuts the cell; lanes off the cell keep the destination's element): the
// set's values picked by the indices, the destination's kept where the index is 0 (unless
// colour index 0 is drawn too); and each row's coverage, one byte a pixel.
// Whole: all eight rows, shift 0 (folded away where the cell lies inside the destination).
// Shifted: the vector is moved (shift not 0; where it is 0 the shifts are folded away).
template <int Item, bool Whole, bool Background, bool Shifted = false>
[[gnu::target("avx2"), gnu::always_inline]] inline void aligned_cell_avx2(std::byte* out, std::ptrdiff_t row_stride,
                                                                          const std::uint64_t* index_rows,
                                                                          const std::uint32_t* values, bool opaque,
                                                                          std::byte* covered,
                                                                          std::ptrdiff_t covered_row, int y0, int y1,
                                                                          int shift) {
    if constexpr (Whole) {
        y0 = 0;
        y1 = tile_size;
    }
    if constexpr (!Shifted) {
        shift = 0;
    }
    constexpr bool background = Background;
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
    // Byte x of `on` is 0xFF where lane x shows a pixel of the cell.
    const std::uint64_t on = shift >= 0 ? ~std::uint64_t{0} >> (8 * shift) : ~std::uint64_t{0} << (-8 * shift);
    const auto moved = [shift](std::uint64_t indices) {
        return shift >= 0 ? indices >> (8 * shift) : indices << (-8 * shift);
    };
    const __m128i off_bytes = _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(on)), _mm_setzero_si128());
    if constexpr (Item == 4 && Whole) {
        // Every row loaded before the first is stored: rows 4 KiB apart would otherwise make each
        // load wait for the store before it, whose address looks the same to the CPU's quick check.
        const __m256i table = _mm256_broadcastsi128_si256(four);
        __m256i under[tile_size];
        for (int y = 0; y < tile_size; ++y) {
            under[y] = Background ? _mm256_setzero_si256()
                                  : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + y * row_stride));
        }
        for (int y = 0; y < tile_size; ++y) {
            const __m256i lanes =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(index_rows + y)));
            __m256i pixels = _mm256_permutevar8x32_epi32(table, lanes);
            if (!Background && opaque) {
                // Colour index 0's value is 0 and every other has its top bit set: one blend on it.
                pixels = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(under[y]), _mm256_castsi256_ps(pixels),
                                                              _mm256_castsi256_ps(pixels)));
            } else if (!Background) {
                pixels = _mm256_blendv_epi8(pixels, under[y], _mm256_cmpeq_epi32(lanes, _mm256_setzero_si256()));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + y * row_stride), pixels);
        }
    } else if constexpr (Item == 4) {
        const __m256i table = _mm256_broadcastsi128_si256(four);
        const __m256i off = _mm256_cvtepi8_epi32(off_bytes);
        for (int y = y0; y < y1; ++y) {
            auto* to = reinterpret_cast<__m256i*>(out + (y - y0) * row_stride);
            const __m128i row = Whole ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(index_rows + y))
                                      : _mm_cvtsi64_si128(static_cast<long long>(moved(index_rows[y])));
            const __m256i lanes = _mm256_cvtepu8_epi32(row);
            const __m256i pixels = _mm256_permutevar8x32_epi32(table, lanes);
            const __m256i keep =
                background ? off : _mm256_or_si256(off, _mm256_cmpeq_epi32(lanes, _mm256_setzero_si256()));
            _mm256_storeu_si256(to, _mm256_blendv_epi8(pixels, _mm256_loadu_si256(to), keep));
        }
    } else {
        // The four values (palette indices) as the first four bytes.
        const __m128i table = _mm_packus_epi16(_mm_packus_epi32(four, four), _mm_setzero_si128());
        for (int y = y0; y < y1; ++y) {
            auto* to = reinterpret_cast<__m128i*>(out + (y - y0) * row_stride);
            const __m128i indices = Whole ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(index_rows + y))
                                          : _mm_cvtsi64_si128(static_cast<long long>(moved(index_rows[y])));
            const __m128i keep =
                background ? off_bytes : _mm_or_si128(off_bytes, _mm_cmpeq_epi8(indices, _mm_setzero_si128()));
            _mm_storel_epi64(to, _mm_blendv_epi8(_mm_shuffle_epi8(table, indices), _mm_loadl_epi64(to), keep));
        }
    }
    if (covered != nullptr && Whole) {
        // 1 where the index (0-3) is not 0, four rows a vector.
        const __m256i one = _mm256_set1_epi8(1);
        for (int half = 0; half < tile_size; half += tile_size / 2) {
            const __m256i ones =
                _mm256_min_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(index_rows + half)), one);
            const __m128i rows01 = _mm256_castsi256_si128(ones), rows23 = _mm256_extracti128_si256(ones, 1);
            std::byte* to = covered + half * covered_row;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to), rows01);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to + covered_row), _mm_unpackhi_epi64(rows01, rows01));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 2 * covered_row), rows23);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 3 * covered_row), _mm_unpackhi_epi64(rows23, rows23));
        }
    } else if (covered != nullptr) {
        for (int y = y0; y < y1; ++y) {
            const std::uint64_t indices = moved(index_rows[y]);
            std::byte* to = covered + (y - y0) * covered_row;
            std::uint64_t before;
            std::memcpy(&before, to, sizeof before);
            const std::uint64_t ones = ((indices | indices >> 1) & 0x0101010101010101u & on) | (before & ~on);
            std::memcpy(to, &ones, sizeof ones);
        }
    }
}

// The coverage of four cells side by side, 1 where the index (0-3) is not 0: each cell's rows
// four to a vector, the four cells' vectors transposed by 64-bit lanes into rows of 32 bytes.
[[gnu::target("avx2"), gnu::always_inline]] inline void four_cells_coverage_avx2(const std::uint64_t* const (&rows)[4],
                                                                                 std::byte* covered,
                                                                                 std::ptrdiff_t covered_row) {
    const __m256i one = _mm256_set1_epi8(1);
    for (int half = 0; half < tile_size; half += tile_size / 2) {
        __m256i cell[4];
        for (int q = 0; q < 4; ++q) {
            cell[q] = _mm256_min_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[q] + half)), one);
        }
        const __m256i even01 = _mm256_unpacklo_epi64(cell[0], cell[1]), odd01 = _mm256_unpackhi_epi64(cell[0], cell[1]);
        const __m256i even23 = _mm256_unpacklo_epi64(cell[2], cell[3]), odd23 = _mm256_unpackhi_epi64(cell[2], cell[3]);
        std::byte* to = covered + half * covered_row;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_permute2x128_si256(even01, even23, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + covered_row), _mm256_permute2x128_si256(odd01, odd23, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 2 * covered_row),
                            _mm256_permute2x128_si256(even01, even23, 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 3 * covered_row),
                            _mm256_permute2x128_si256(odd01, odd23, 0x31));
    }
}

// What four_cell_groups_avx2 reads of a line of cells.
struct CoveredCells {
    const std::uint8_t* tiles;
    const std::uint8_t* sets;
    const std::uint8_t* flips;
    std::ptrdiff_t tile_column, set_column, flip_column, columns;
    const std::uint64_t* decoded;
    const std::uint32_t* set_values;
    std::ptrdiff_t row_stride, covered_row;
    bool opaque;
};

// `groups` groups of four cells wholly inside the destination from `out` (and the coverage
// from `covered`) on, from map column `column` on; returns the map column after them.
template <int Item, bool Background>
[[gnu::target("avx2"), gnu::noinline]] std::ptrdiff_t four_cell_groups_avx2(const CoveredCells& line, std::byte* out,
                                                                            std::byte* covered, std::ptrdiff_t groups,
                                                                            std::ptrdiff_t column) {
    for (std::ptrdiff_t g = 0; g < groups; ++g, out += 4 * tile_size * Item, covered += 4 * tile_size) {
        const std::uint64_t* index_rows[4];
        for (int q = 0; q < 4; ++q) {
            const std::size_t entry = static_cast<std::size_t>(line.tiles[column * line.tile_column]) * 4 +
                                      line.flips[column * line.flip_column];
            index_rows[q] = line.decoded + entry * tile_size;
            const std::uint32_t* values = line.set_values + 4 * line.sets[column * line.set_column];
            if (++column == line.columns) {
                column = 0;
            }
            aligned_cell_avx2<Item, true, Background>(out + q * tile_size * Item, line.row_stride, index_rows[q],
                                                      values, line.opaque, nullptr, 0, 0, tile_size, 0);
        }
        four_cells_coverage_avx2(index_rows, covered, line.covered_row);
    }
    return column;
}

template <int Item>
[[gnu::target("avx2"), gnu::noinline]] void cut_cell_avx2(std::byte* out, std::ptrdiff_t row_stride,
                                                          const std::uint64_t* index_rows, const std::uint32_t* values,
                                                          bool background, std::byte* covered,
                                                          std::ptrdiff_t covered_row, int y0, int y1, int shift) {
    if (background && shift == 0) {
        aligned_cell_avx2<Item, false, true>(out, row_stride, index_rows, values, false, covered, covered_row, y0, y1,
                                             0);
    } else if (shift == 0) {
        aligned_cell_avx2<Item, false, false>(out, row_stride, index_rows, values, false, covered, covered_row, y0, y1,
                                              0);
    } else if (background) {
        aligned_cell_avx2<Item, false, true, true>(out, row_stride, index_rows, values, false, covered, covered_row,
                                                   y0, y1, shift);
    } else {
        aligned_cell_avx2<Item, false, false, true>(out, row_stride, index_rows, values, false, covered, covered_row,
                                                    y0, y1, shift);
    }
}

template <int Item>
[[gnu::target("avx2")]] void draw_map_aligned_of(const LineTargets& targets, const MapLines& map,
                                                 const AlignedCells& block) {
    const MapCells cells = map.cells;
    std::byte* const data = targets.destination.data;
    const std::ptrdiff_t height = targets.destination.rows, width = targets.destination.columns;
    const std::ptrdiff_t row_stride = targets.destination.row_stride;
    std::byte* const covered = targets.coverage;
    const std::ptrdiff_t covered_row = targets.coverage_row;
    const std::uint64_t* const decoded = map.decoded;
    const std::uint32_t* const set_values = map.set_values;
    const bool background = map.background, opaque = map.opaque;
    // Locals: stores through std::byte* may alias any field.
    const std::ptrdiff_t block_rows = block.rows, block_columns = block.columns, top = block.top, left = block.left;
    const std::ptrdiff_t first_column = block.first_column;
    std::ptrdiff_t map_row = block.first_row;
    for (std::ptrdiff_t i = 0; i < block_rows; ++i) {
        const std::ptrdiff_t row = top + i * tile_size;
        const int y0 = row < 0 ? static_cast<int>(-row) : 0;
        const int y1 = static_cast<int>(std::min<std::ptrdiff_t>(tile_size, height - row));
        const auto* tiles = reinterpret_cast<const std::uint8_t*>(cells.tiles + map_row * cells.tile_row);
        const std::uint8_t* sets = cells.sets + map_row * cells.set_row;
        const std::uint8_t* flips = cells.flips + map_row * cells.flip_row;
        std::ptrdiff_t map_column = first_column;
        const bool whole_rows = y0 == 0 && y1 == tile_size;
        std::byte* const line = data + (row + y0) * row_stride;
        std::byte* const cover_line = covered == nullptr ? nullptr : covered + (row + y0) * covered_row;
        const auto next = [&](const std::uint64_t*& index_rows, const std::uint32_t*& values) {
            const std::size_t entry = static_cast<std::size_t>(tiles[map_column * cells.tile_column]) * 4 +
                                      flips[map_column * cells.flip_column];
            index_rows = decoded + entry * tile_size;
            values = set_values + 4 * sets[map_column * cells.set_column];
            if (++map_column == cells.columns) {
                map_column = 0;
            }
        };
        // A cell cut by an edge: rows [y0, y1), the vector moved inside a left or right edge.
        const auto cut = [&](std::ptrdiff_t j) {
            const std::uint64_t* index_rows;
            const std::uint32_t* values;
            next(index_rows, values);
            const std::ptrdiff_t column = left + j * tile_size;
            const std::ptrdiff_t start = std::clamp<std::ptrdiff_t>(column, 0, width - tile_size);
            const int shift = static_cast<int>(start - column);
            cut_cell_avx2<Item>(line + start * Item, row_stride, index_rows, values, background,
                                cover_line == nullptr ? nullptr : cover_line + start, covered_row, y0, y1, shift);
        };
        // The cells [inner_first, inner_stop) lie wholly inside the destination's columns.
        const std::ptrdiff_t inner_first = !whole_rows ? block_columns : left < 0 ? 1 : 0;
        const std::ptrdiff_t inner_stop =
            !whole_rows ? block_columns : std::max(inner_first, std::min(block_columns, (width - left) / tile_size));
        for (std::ptrdiff_t j = 0; j < inner_first; ++j) {
            cut(j);
        }
        std::byte* out = line + (left + inner_first * tile_size) * Item;
        std::byte* cover = cover_line == nullptr ? nullptr : cover_line + left + inner_first * tile_size;
        const std::ptrdiff_t cover_step = cover_line == nullptr ? 0 : tile_size;
        std::ptrdiff_t j = inner_first;
        // Four cells at a time, their coverage rows put together into one 32-byte store a row (a
        // function of its own, and for pixels only: the other loops stay as they are).
        if (Item == 4 && cover != nullptr && inner_stop - inner_first >= 4) {
            const CoveredCells four{tiles, sets, flips, cells.tile_column, cells.set_column, cells.flip_column,
                                    cells.columns, decoded, set_values, row_stride, covered_row, opaque};
            const std::ptrdiff_t groups = (inner_stop - inner_first) / 4;
            map_column = background ? four_cell_groups_avx2<4, true>(four, out, cover, groups, map_column)
                                    : four_cell_groups_avx2<4, false>(four, out, cover, groups, map_column);
            j += 4 * groups;
            out += 4 * groups * tile_size * Item;
            cover += 4 * groups * tile_size;
        }
        for (; j < inner_stop; ++j, out += tile_size * Item, cover += cover_step) {
            const std::uint64_t* index_rows;
            const std::uint32_t* values;
            next(index_rows, values);
            if (background) {
                aligned_cell_avx2<Item, true, true>(out, row_stride, index_rows, values, false, cover, covered_row, 0,
                                                    tile_size, 0);
            } else {
                aligned_cell_avx2<Item, true, false>(out, row_stride, index_rows, values, opaque, cover, covered_row,
                                                     0, tile_size, 0);
            }
        }
        for (std::ptrdiff_t j = inner_stop; j < block_columns; ++j) {
            cut(j);
        }
        if (++map_row == cells.rows) {
            map_row = 0;
        }
    }
}

// Lane x all ones where bit x of `mask` is set.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i lanes_of(unsigned mask) {
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(mask)), bits), bits);
}

// A piece row with AVX2: masks from byte compares; where the row lies inside the destination's
// columns, eight coverage bytes at once (where adjacent) and one blend of eight values (where
// the destination's elements are adjacent), pixel by pixel otherwise.
struct FrameRowAvx2 {
    // A piece wholly inside a destination of adjacent pixels (and a coverage of adjacent bytes
    // where it is covered) as eight vector rows; false for anything else.
    [[gnu::target("avx2")]] bool piece(const SpriteTargets& targets, const FrameSprite& sprite, bool covered,
                                       const std::uint32_t* saved) const {
        const PixelGeometry& destination = targets.destination;
        if (targets.item != 4 || destination.column_stride != 4 || (covered && targets.coverage_column != 1)) {
            return false;
        }
        const __m256i table =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sprite.values)));
        const bool upside_down = (sprite.flips & flip_top_bottom) != 0;
        const __m128i order = (sprite.flips & flip_left_right) != 0
                                  ? _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15)
                                  : _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        std::byte* out = destination.at(static_cast<std::ptrdiff_t>(sprite.row), static_cast<std::ptrdiff_t>(sprite.column));
        const std::byte* under = covered ? targets.coverage + sprite.row * targets.coverage_row + sprite.column : nullptr;
        for (int y = 0; y < tile_size; ++y, out += destination.row_stride) {
            const __m128i row = _mm_shuffle_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sprite.rows + (upside_down ? tile_size - 1 - y : y))),
                order);
            const __m256i lanes = _mm256_cvtepu8_epi32(row);
            __m256i pixels = _mm256_permutevar8x32_epi32(table, lanes);
            __m256i drawn = _mm256_cmpgt_epi32(lanes, _mm256_setzero_si256());
            if (covered) {
                const __m256i hidden = _mm256_xor_si256(
                    _mm256_cmpeq_epi32(
                        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(under + y * targets.coverage_row))),
                        _mm256_setzero_si256()),
                    _mm256_set1_epi32(-1));
                if (saved != nullptr) {
                    pixels = _mm256_blendv_epi8(
                        pixels, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(saved + y * tile_size)), hidden);
                } else {
                    drawn = _mm256_andnot_si256(hidden, drawn);
                }
            }
            auto* to = reinterpret_cast<__m256i*>(out);
            _mm256_storeu_si256(to, _mm256_blendv_epi8(_mm256_loadu_si256(to), pixels, drawn));
        }
        return true;
    }
    [[gnu::target("avx2")]] unsigned opaque(std::uint64_t indices) const {
        const __m128i zero = _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(indices)), _mm_setzero_si128());
        return ~static_cast<unsigned>(_mm_movemask_epi8(zero)) & 0xFF;
    }
    [[gnu::target("avx2")]] unsigned covered(const SpriteTargets& targets, std::ptrdiff_t under, unsigned drawn,
                                             bool inside) const {
        if (!inside || targets.coverage_column != 1) {
            return covered_portable(targets, under, drawn);
        }
        std::uint64_t bytes;
        std::memcpy(&bytes, targets.coverage + under, sizeof bytes);
        const __m128i open = _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(bytes)), _mm_setzero_si128());
        return drawn & ~static_cast<unsigned>(_mm_movemask_epi8(open));
    }
    [[gnu::target("avx2")]] void store(const SpriteTargets& targets, std::ptrdiff_t out, unsigned drawn,
                                       unsigned restored, std::uint64_t indices, const std::uint32_t* values,
                                       const std::uint32_t* saved, bool inside) const {
        const PixelGeometry& destination = targets.destination;
        if (!inside || destination.column_stride != targets.item || (targets.item == 1 && restored != 0)) {
            store_drawn(targets, out, drawn, restored, indices, values, saved);
            return;
        }
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
        const __m128i row = _mm_cvtsi64_si128(static_cast<long long>(indices));
        std::byte* to = destination.data + out;
        if (targets.item == 4) {
            __m256i pixels = _mm256_permutevar8x32_epi32(_mm256_broadcastsi128_si256(four), _mm256_cvtepu8_epi32(row));
            if (restored != 0) {
                pixels = _mm256_blendv_epi8(pixels, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(saved)),
                                            lanes_of(restored));
            }
            auto* at = reinterpret_cast<__m256i*>(to);
            _mm256_storeu_si256(at, _mm256_blendv_epi8(_mm256_loadu_si256(at), pixels, lanes_of(drawn)));
        } else {
            const __m128i bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, static_cast<char>(128), 0, 0, 0, 0, 0, 0, 0, 0);
            const __m128i mask = _mm_cmpeq_epi8(_mm_and_si128(_mm_set1_epi8(static_cast<char>(drawn)), bits), bits);
            const __m128i table = _mm_packus_epi16(_mm_packus_epi32(four, four), _mm_setzero_si128());
            auto* at = reinterpret_cast<__m128i*>(to);
            _mm_storel_epi64(at, _mm_blendv_epi8(_mm_loadl_epi64(at), _mm_shuffle_epi8(table, row), mask));
        }
    }
};

[[gnu::target("avx2")]] void draw_frame_sprites_avx2(const SpriteTargets& targets, const FrameSprite* sprites,
                                                     std::size_t count) {
    draw_frame_sprites_inline(targets, sprites, count, FrameRowAvx2{});
}

[[gnu::target("avx2")]] void draw_map_aligned_avx2(const LineTargets& targets, const MapLines& map,
                                                   const AlignedCells& block) {
    if (targets.item == 4) {
        draw_map_aligned_of<4>(targets, map, block);
    } else {
        draw_map_aligned_of<1>(targets, map, block);
    }
}
#endif

}  // namespace

const CellLoops cell_loops = for_this_cpu<CellLoops>(
    {decode_tiles_portable, draw_map_block_portable, nullptr, draw_sprite_list_portable, draw_map_lines_portable,
     nullptr, draw_frame_sprites_portable}
#ifdef PIXMURAL_AVX2
    ,
    {decode_tiles_avx2, draw_map_block_avx2, nullptr, draw_sprite_list_avx2, draw_map_lines_avx2, nullptr,
     draw_frame_sprites_avx2},
    {decode_tiles_avx2, draw_map_block_avx2, draw_map_cell_walk_avx2, draw_sprite_list_avx2, draw_map_lines_avx2,
     draw_map_aligned_avx2, draw_frame_sprites_avx2}
#endif
);

}  // namespace pixmural
