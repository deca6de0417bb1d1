// Maps drawn for a frame line by line: each destination row placed on its own (per-row
// offsets, wrapped), colour index 0 drawn where there is a background, values of another
// palette or palette indices (uint8 destinations), a coverage written; rows in order and each
// row's pixels in order.
#include <algorithm>
#include <bit>
#include <cstring>

#include "core/cell_loop_builds.hpp"
#include "core/cpu_features.hpp"

namespace pixmural {
namespace {

template <class T>
[[gnu::always_inline]] inline T load_element_of(const std::byte* element) {
    T value;
    std::memcpy(&value, element, sizeof value);
    return value;
}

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
// (The 64-bit placements are the AVX2 band walk's: a portable-only build has no use for them.)
[[gnu::always_inline, maybe_unused]] inline std::int64_t floor_mod(std::int64_t x, std::int64_t m) {
    const std::int64_t r = x % m;
    return r < 0 ? r + m : r;
}

// Offsets and sizes within this reach place rows in 64 bits: no sum of a few of them overflows.
inline constexpr std::int64_t small_reach = std::int64_t{1} << 40;

// Whether every row offset of `map` for the rows of `targets`, and every size, is within
// small_reach.
[[maybe_unused]] inline bool placed_small(const LineTargets& targets, const MapLines& map) {
    const std::ptrdiff_t height = targets.destination.rows;
    const bool small = map.cells.rows < small_reach && map.cells.columns < small_reach && map.top < small_reach &&
                       map.left < small_reach && map.left > -small_reach && height < small_reach &&
                       targets.destination.columns < small_reach;
    std::int64_t most = 0;
    for (std::ptrdiff_t y = 0; y < height; ++y) {
        const std::int64_t row_at = map.row_at[map.top + y], column_at = map.column_at[map.top + y];
        // The magnitudes folded by or: at least the largest, below small_reach only where all are.
        most |= (row_at < 0 ? ~row_at : row_at) | (column_at < 0 ? ~column_at : column_at);
    }
    return small && most < small_reach;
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

// Offset: the type the placements are worked out in, __int128 for any offsets, or std::int64_t
// where every offset and size is within small_reach.
template <class DrawRow, class Offset = __int128>
[[gnu::always_inline]] inline void draw_map_lines_inline(const LineTargets& targets, const MapLines& map,
                                                         DrawRow draw_row) {
    const std::ptrdiff_t height = targets.destination.rows, width = targets.destination.columns;
    const Offset map_height = static_cast<Offset>(map.cells.rows) * tile_size;
    const Offset map_width = static_cast<Offset>(map.cells.columns) * tile_size;
    // A row placed as the row before it continues from it: no division.
    std::int64_t last_row_at = 0, last_column_at = 0;
    Offset map_row = 0, map_column = 0;
    std::ptrdiff_t x0 = 0, x1 = width;
    for (std::ptrdiff_t y = 0; y < height; ++y) {
        const std::ptrdiff_t whole_y = map.top + y;
        const std::int64_t row_at = map.row_at[whole_y], column_at = map.column_at[whole_y];
        const bool same_row = y > 0 && row_at == last_row_at, same_column = y > 0 && column_at == last_column_at;
        // How far this row's column offset is from the row before's (where there is one).
        const Offset column_moved = static_cast<Offset>(column_at) - last_column_at;
        last_row_at = row_at;
        last_column_at = column_at;
        if (!same_row) {
            map_row = static_cast<Offset>(whole_y) - row_at;
            if (map.wrap) {
                map_row = floor_mod(map_row, map_height);
            }
        } else if (++map_row == map_height && map.wrap) {
            map_row = 0;
        }
        if (!same_column) {
            if (map.wrap && y > 0 && column_moved > -map_width && column_moved < map_width) {
                // Moved by less than the map's width from the row before's: no division.
                map_column -= column_moved;
                if (map_column < 0) {
                    map_column += map_width;
                } else if (map_column >= map_width) {
                    map_column -= map_width;
                }
            } else if (map.wrap) {
                map_column = floor_mod(static_cast<Offset>(map.left) - column_at, map_width);
            } else {
                const Offset left = static_cast<Offset>(column_at) - map.left;
                x0 = static_cast<std::ptrdiff_t>(std::clamp<Offset>(left, 0, width));
                x1 = static_cast<std::ptrdiff_t>(std::clamp<Offset>(left + map_width, 0, width));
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

#ifdef PIXMURAL_AVX2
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
// ---- Rows of a cell row drawn together ----
//
// Where the destination's rows are adjacent elements apart from each other (cells_apart), the
// rows that show consecutive pixel rows of one map cell row are a band: each cell the band
// reaches is looked up once and its set's values put in a table once, and each of the band's
// rows gets the cell's row as one vector stored at the row's own column (x = 8 m - P, P the
// map pixel column at the row's first element): no merging of neighbouring cells, and with the
// same work per row of a cell as the aligned walk.

// The rows of a band: the cell row, the row inside it of the first, and per row its
// destination row and P. With wrap, each P is taken (modulo the map's width) nearest the
// first's, so that the cells of the band are one run.
struct Band {
    std::ptrdiff_t cell_row;
    int first_in_cell, rows;
    std::ptrdiff_t y[tile_size], p[tile_size];
    std::ptrdiff_t low, high;  // the least and greatest P
};

inline std::ptrdiff_t floor_div8(std::ptrdiff_t x) { return x >= 0 ? x / tile_size : -((tile_size - 1 - x) / tile_size); }

// One cell row at destination column x of a row (x from -7 to width - 1): lane k shows the
// cell's pixel k, or where the cell is cut by an edge the vector is moved inside it and lanes
// off the cell keep the destination's element (and coverage byte).
template <int Item, bool Background>
[[gnu::target("avx2"), gnu::always_inline]] inline void band_cell_row_avx2(std::byte* row, std::byte* cover,
                                                                           std::ptrdiff_t x, std::ptrdiff_t width,
                                                                           std::uint64_t indices, __m256i table) {
    const std::ptrdiff_t start = std::clamp<std::ptrdiff_t>(x, 0, width - tile_size);
    const int shift = static_cast<int>(start - x);
    const std::uint64_t on = shift >= 0 ? ~std::uint64_t{0} >> (8 * shift) : ~std::uint64_t{0} << (-8 * shift);
    indices = shift >= 0 ? indices >> (8 * shift) : indices << (-8 * shift);
    const __m128i row_bytes = _mm_cvtsi64_si128(static_cast<long long>(indices));
    const __m128i off_bytes = _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(on)), _mm_setzero_si128());
    if constexpr (Item == 4) {
        auto* to = reinterpret_cast<__m256i*>(row + start * 4);
        const __m256i lanes = _mm256_cvtepu8_epi32(row_bytes);
        const __m256i pixels = _mm256_permutevar8x32_epi32(table, lanes);
        const __m256i off = _mm256_cvtepi8_epi32(off_bytes);
        const __m256i keep = Background ? off : _mm256_or_si256(off, _mm256_cmpeq_epi32(lanes, _mm256_setzero_si256()));
        _mm256_storeu_si256(to, _mm256_blendv_epi8(pixels, _mm256_loadu_si256(to), keep));
    } else {
        auto* to = reinterpret_cast<__m128i*>(row + start);
        const __m128i keep =
            Background ? off_bytes : _mm_or_si128(off_bytes, _mm_cmpeq_epi8(row_bytes, _mm_setzero_si128()));
        _mm_storel_epi64(to, _mm_blendv_epi8(_mm_shuffle_epi8(_mm256_castsi256_si128(table), row_bytes),
                                             _mm_loadl_epi64(to), keep));
    }
    if (cover != nullptr) {
        std::byte* at = cover + start;
        std::uint64_t before;
        std::memcpy(&before, at, sizeof before);
        const std::uint64_t ones = ((indices | indices >> 1) & 0x0101010101010101u & on) | (before & ~on);
        std::memcpy(at, &ones, sizeof ones);
    }
}

// One row of a cell wholly inside the destination at `to` (and its coverage at `covered`, where
// not null). Pixels are stored where the colour index is not 0 (or colour index 0 is drawn too)
// by a mask store, nothing loaded: no load waits for a store of the cell before, whose address
// may look the same to the CPU's quick check. Opaque: colour index 0's value is 0 and every other
// has its top bit set, the mask the store reads. Palette indices are blended over the
// destination's.
template <int Item, bool Background>
[[gnu::target("avx2"), gnu::always_inline]] inline void band_row_avx2(std::byte* to, std::byte* covered,
                                                                      const std::uint64_t* row, __m256i table,
                                                                      bool opaque) {
    if constexpr (Item == 4) {
        const __m256i lanes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)));
        const __m256i pixels = _mm256_permutevar8x32_epi32(table, lanes);
        if (Background) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), pixels);
        } else {
            const __m256i zero = _mm256_cmpeq_epi32(lanes, _mm256_setzero_si256());
            const __m256i drawn = opaque ? pixels : _mm256_xor_si256(zero, _mm256_set1_epi32(-1));
            _mm256_maskstore_epi32(reinterpret_cast<int*>(to), drawn, pixels);
        }
    } else {
        auto* at = reinterpret_cast<__m128i*>(to);
        const __m128i indices = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
        __m128i bytes = _mm_shuffle_epi8(_mm256_castsi256_si128(table), indices);
        if (!Background) {
            bytes = _mm_blendv_epi8(bytes, _mm_loadl_epi64(at), _mm_cmpeq_epi8(indices, _mm_setzero_si128()));
        }
        _mm_storel_epi64(at, bytes);
    }
    if (covered != nullptr) {
        const std::uint64_t ones = (*row | *row >> 1) & 0x0101010101010101u;
        std::memcpy(covered, &ones, sizeof ones);
    }
}

// The cells of a band's cell row, read one after the other from `column` on (back to 0 past
// the last: only a wrapped map goes on past it).
struct BandCells {
    const std::uint8_t *tiles, *sets, *flips;
    std::ptrdiff_t tile_column, set_column, flip_column, columns, column;
    const std::uint64_t* decoded;  // from the band's first row inside a cell on
    const std::uint32_t* set_values;
};

// The next cell's index rows, and its set's four values as its rows take them in `table` (in
// both halves for pixels, as four bytes for palette indices).
template <int Item>
[[gnu::target("avx2"), gnu::always_inline]] inline const std::uint64_t* next_band_cell_avx2(BandCells& cells,
                                                                                            __m256i& table) {
    const std::ptrdiff_t column = cells.column;
    const std::size_t entry = static_cast<std::size_t>(cells.tiles[column * cells.tile_column]) * 4 +
                              cells.flips[column * cells.flip_column];
    const __m128i four = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(cells.set_values + 4 * cells.sets[column * cells.set_column]));
    if constexpr (Item == 4) {
        table = _mm256_broadcastsi128_si256(four);
    } else {
        table = _mm256_castsi128_si256(_mm_packus_epi16(_mm_packus_epi32(four, four), _mm_setzero_si128()));
    }
    cells.column = column + 1 == cells.columns ? 0 : column + 1;
    return cells.decoded + entry * tile_size;
}

// Full: the band has all eight rows of its cell row (its loops then unrolled).
template <int Item, bool Background, bool Full>
[[gnu::target("avx2")]] void draw_band_avx2(const LineTargets& targets, const MapLines& map, const Band& band) {
    // Locals: stores through std::byte* may alias any field.
    const MapCells cells = map.cells;
    const std::ptrdiff_t width = targets.destination.columns, columns = cells.columns;
    const auto* tiles = reinterpret_cast<const std::uint8_t*>(cells.tiles + band.cell_row * cells.tile_row);
    const std::uint8_t* sets = cells.sets + band.cell_row * cells.set_row;
    const std::uint8_t* flips = cells.flips + band.cell_row * cells.flip_row;
    const std::uint64_t* const decoded = map.decoded + band.first_in_cell;
    const std::uint32_t* const set_values = map.set_values;
    const bool opaque = map.opaque;
    const int rows = Full ? tile_size : band.rows;
    std::byte* const data = targets.destination.data;
    std::byte* const coverage = targets.coverage;
    // Row r's element at x is row[r][x * Item], its coverage byte cover[r][x]; cell m lies from
    // x = 8 m - p[r] on, its element 0 at at[r] + 8 m * Item (its coverage byte at covered[r] + 8 m).
    std::ptrdiff_t p[tile_size];
    std::byte *row[tile_size], *cover[tile_size], *at[tile_size], *covered[tile_size];
    for (int r = 0; r < rows; ++r) {
        p[r] = band.p[r];
        row[r] = data + band.y[r] * targets.destination.row_stride;
        at[r] = row[r] - p[r] * Item;
        cover[r] = coverage == nullptr ? nullptr : coverage + band.y[r] * targets.coverage_row;
        covered[r] = coverage == nullptr ? nullptr : cover[r] - p[r];
    }
    const std::ptrdiff_t low = band.low, high = band.high;
    std::ptrdiff_t first = floor_div8(low), last = floor_div8(high + width - 1);
    if (!map.wrap) {
        first = std::max<std::ptrdiff_t>(first, 0);
        last = std::min<std::ptrdiff_t>(last, columns - 1);
    }
    BandCells walk{tiles,
                   sets,
                   flips,
                   cells.tile_column,
                   cells.set_column,
                   cells.flip_column,
                   columns,
                   map.wrap ? static_cast<std::ptrdiff_t>(floor_mod(first, columns)) : first,
                   decoded,
                   set_values};
    // Cells [inside, outside) lie wholly inside every row of the band; those before and after
    // are cut by an edge in some of the rows, those rows through band_cell_row_avx2.
    const std::ptrdiff_t inside = std::clamp<std::ptrdiff_t>(-floor_div8(-high), first, last + 1);
    const std::ptrdiff_t outside =
        std::clamp<std::ptrdiff_t>(floor_div8(low + width - tile_size) + 1, inside, last + 1);
    // Three runs in turn: cells cut in some rows, cells inside every row, cells cut in some rows.
    const std::ptrdiff_t ends[3] = {inside, outside, last + 1};
    std::ptrdiff_t m = first;
    for (int run = 0; run < 3; ++run) {
        if (run == 1) {
            for (; m < ends[run]; ++m) {
                __m256i table;
                const std::uint64_t* const index_rows = next_band_cell_avx2<Item>(walk, table);
                const std::ptrdiff_t cell_x = tile_size * m;
                for (int r = 0; r < rows; ++r) {
                    std::byte* const cover_x = coverage == nullptr ? nullptr : covered[r] + cell_x;
                    std::byte* const to = at[r] + cell_x * Item;
                    band_row_avx2<Item, Background>(to, cover_x, index_rows + r, table, opaque);
                }
            }
            continue;
        }
        for (; m < ends[run]; ++m) {
            __m256i table;
            const std::uint64_t* const index_rows = next_band_cell_avx2<Item>(walk, table);
            for (int r = 0; r < rows; ++r) {
                const std::ptrdiff_t x = tile_size * m - p[r];
                if (x >= 0 && x <= width - tile_size) {
                    std::byte* const to = row[r] + x * Item;
                    std::byte* const cover_x = coverage == nullptr ? nullptr : cover[r] + x;
                    band_row_avx2<Item, Background>(to, cover_x, index_rows + r, table, opaque);
                } else if (x > -tile_size && x < width) {
                    band_cell_row_avx2<Item, Background>(row[r], cover[r], x, width, index_rows[r], table);
                }
            }
        }
    }
}

// Bands of at most this spread of P are drawn together; rows placed further apart start a
// band of their own (the band would reach cells that most of its rows do not show).
inline constexpr std::ptrdiff_t band_spread = 4 * tile_size;

[[gnu::target("avx2")]] void draw_map_bands_avx2(const LineTargets& targets, const MapLines& map) {
    const auto draw = [&](const Band& band) {
        if (band.rows == 0) {
            return;
        }
        const bool background = map.background, full = band.rows == tile_size;
        if (targets.item == 4) {
            background ? full ? draw_band_avx2<4, true, true>(targets, map, band)
                              : draw_band_avx2<4, true, false>(targets, map, band)
            : full     ? draw_band_avx2<4, false, true>(targets, map, band)
                       : draw_band_avx2<4, false, false>(targets, map, band);
        } else {
            background ? full ? draw_band_avx2<1, true, true>(targets, map, band)
                              : draw_band_avx2<1, true, false>(targets, map, band)
            : full     ? draw_band_avx2<1, false, true>(targets, map, band)
                       : draw_band_avx2<1, false, false>(targets, map, band);
        }
    };
    const std::int64_t map_width = map.cells.columns * tile_size;
    Band band{};
    // Row y shows map pixel row map_row, and map pixel column p at its element 0 (with wrap, p
    // in [0, map_width)).
    const auto add = [&](std::ptrdiff_t y, std::int64_t map_row, std::ptrdiff_t p) {
        const std::ptrdiff_t cell_row = static_cast<std::ptrdiff_t>(map_row >> 3);
        const int y_in_cell = static_cast<int>(map_row & 7);
        const std::ptrdiff_t placed_p = p;
        if (band.rows > 0 && map.wrap) {
            // The P nearest the band's first, modulo the map's width (both in [0, map_width)).
            std::ptrdiff_t apart = p - band.p[0];
            apart += apart < 0 ? map_width : 0;
            p = band.p[0] + (apart > map_width / 2 ? apart - map_width : apart);
        }
        const bool joins = band.rows > 0 && cell_row == band.cell_row &&
                           y_in_cell == band.first_in_cell + band.rows &&
                           std::max(band.high, p) - std::min(band.low, p) <= band_spread;
        if (!joins) {
            draw(band);
            p = placed_p;
            band.cell_row = cell_row;
            band.first_in_cell = y_in_cell;
            band.rows = 0;
            band.low = band.high = p;
        }
        band.y[band.rows] = y;
        band.p[band.rows] = p;
        ++band.rows;
        band.low = std::min(band.low, p);
        band.high = std::max(band.high, p);
    };
    if (!placed_small(targets, map)) {
        const auto add_row = [&](const LineTargets&, const MapLines&, const PlacedRow& placed) {
            add(placed.y, placed.cell_row * tile_size + placed.y_in_cell,
                placed.column * tile_size + placed.from - placed.x0);
        };
        draw_map_lines_inline(targets, map, add_row);
        draw(band);
        return;
    }
    // Every offset small: each row placed straight from its offsets in 64 bits (the band walk
    // clips the cells itself), a row placed as the row before continuing from it without a
    // division.
    const std::int64_t height = targets.destination.rows, width = targets.destination.columns;
    const std::int64_t map_height = map.cells.rows * tile_size;
    std::int64_t last_row_at = 0, last_column_at = 0, map_row = 0, p = 0;
    for (std::int64_t y = 0; y < height; ++y) {
        const std::int64_t row_at = map.row_at[map.top + y], column_at = map.column_at[map.top + y];
        if (y == 0 || row_at != last_row_at) {
            map_row = map.top + y - row_at;
            if (map.wrap) {
                map_row = floor_mod(map_row, map_height);
            }
        } else if (++map_row == map_height && map.wrap) {
            map_row = 0;
        }
        if (!map.wrap) {
            p = map.left - column_at;
        } else if (y == 0 || column_at - last_column_at <= -map_width ||
                   column_at - last_column_at >= map_width) {
            p = floor_mod(map.left - column_at, map_width);
        } else {
            // Moved by less than the map's width from the row before's.
            p -= column_at - last_column_at;
            p += p < 0 ? map_width : p >= map_width ? -map_width : 0;
        }
        last_row_at = row_at;
        last_column_at = column_at;
        // Off a map that does not wrap: its rows, or its columns (wholly right or left of the row).
        if (map_row < 0 || map_row >= map_height || p <= -width || p >= map_width) {
            continue;
        }
        add(static_cast<std::ptrdiff_t>(y), map_row, static_cast<std::ptrdiff_t>(p));
    }
    draw(band);
}
#endif

}  // namespace

void draw_map_lines_portable(const LineTargets& targets, const MapLines& map) {
    draw_map_lines_inline(targets, map, draw_row_portable);
}

#ifdef PIXMURAL_AVX2
[[gnu::target("avx2")]] void draw_map_lines_avx2(const LineTargets& targets, const MapLines& map) {
    if (map.decoded != nullptr && map.cells_apart) {
        draw_map_bands_avx2(targets, map);
        return;
    }
    draw_map_lines_inline(targets, map, draw_row_avx2);
}
#endif

}  // namespace pixmural
