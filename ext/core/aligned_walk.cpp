// The aligned walk (AVX2 only): a map placed the same way on every row, drawn onto rows of
// adjacent elements whole cells at a time, with the line walk's result.
#include <algorithm>
#include <cstring>

#include "core/cell_loop_builds.hpp"
#include "core/cpu_features.hpp"

namespace pixmural {
#ifdef PIXMURAL_AVX2
namespace {

// Eight rows of pixels from `out` on, lane x of row y showing byte x of rows[y] (a colour index)
// through `table` (a set's four values in both halves); the destination's kept where the index
// is 0, unless Background (where opaque, colour index 0's value is 0 and every other has its top
// bit set: one blend on it). Every row loaded before the first is stored: rows 4 KiB apart would
// otherwise make each load wait for the store before it, whose address looks the same to the
// CPU's quick check.
template <bool Background>
[[gnu::target("avx2"), gnu::always_inline]] inline void eight_rows_avx2(std::byte* out, std::ptrdiff_t row_stride,
                                                                        const std::uint64_t* rows, __m256i table,
                                                                        bool opaque) {
    __m256i under[tile_size];
    for (int y = 0; y < tile_size; ++y) {
        under[y] = Background ? _mm256_setzero_si256()
                              : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + y * row_stride));
    }
    for (int y = 0; y < tile_size; ++y) {
        const __m256i lanes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows + y)));
        __m256i pixels = _mm256_permutevar8x32_epi32(table, lanes);
        if (!Background && opaque) {
            pixels = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(under[y]), _mm256_castsi256_ps(pixels),
                                                          _mm256_castsi256_ps(pixels)));
        } else if (!Background) {
            pixels = _mm256_blendv_epi8(pixels, under[y], _mm256_cmpeq_epi32(lanes, _mm256_setzero_si256()));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + y * row_stride), pixels);
    }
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
        eight_rows_avx2<Background>(out, row_stride, index_rows, _mm256_broadcastsi128_si256(four), opaque);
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

// The coverage of four cells side by side, 1 where the index (0-3) is not 0: rows y and y + 1
// of cells 0 and 2 in one vector and of cells 1 and 3 in another (a 16-byte load and one into
// the upper half each), whose 64-bit lanes interleaved low and high are row y and row y + 1 of
// the four cells: one shuffle a row.
[[gnu::target("avx2"), gnu::always_inline]] inline void four_cells_coverage_avx2(const std::uint64_t* const (&rows)[4],
                                                                                 std::byte* covered,
                                                                                 std::ptrdiff_t covered_row) {
    const __m256i one = _mm256_set1_epi8(1);
    for (int y = 0; y < tile_size; y += 2) {
        // Rows y and y + 1 of cells q and q + 2.
        __m256i pair[2];
        for (int q = 0; q < 2; ++q) {
            pair[q] = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[q] + y))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[q + 2] + y)), 1);
        }
        std::byte* to = covered + y * covered_row;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_min_epu8(_mm256_unpacklo_epi64(pair[0], pair[1]), one));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + covered_row),
                            _mm256_min_epu8(_mm256_unpackhi_epi64(pair[0], pair[1]), one));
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

    // The index rows and the values of the cell at map column `column`, which moves on to the
    // next column.
    const std::uint64_t* next(std::ptrdiff_t& column, const std::uint32_t*& values) const {
        const std::size_t entry = static_cast<std::size_t>(tiles[column * tile_column]) * 4 + flips[column * flip_column];
        values = set_values + 4 * sets[column * set_column];
        if (++column == columns) {
            column = 0;
        }
        return decoded + entry * tile_size;
    }
};

// `groups` groups of four cells wholly inside the destination from `out` (and the coverage
// from `covered`) on, from map column `column` on; returns the map column after them.
template <int Item, bool Background>
[[gnu::target("avx2"), gnu::noinline]] std::ptrdiff_t four_cell_groups_avx2(const CoveredCells& line, std::byte* out,
                                                                            std::byte* covered, std::ptrdiff_t groups,
                                                                            std::ptrdiff_t column) {
    // A copy: stores through std::byte* may alias any field of `line`, none of a local's.
    const CoveredCells cells = line;
    for (std::ptrdiff_t g = 0; g < groups; ++g, out += 4 * tile_size * Item, covered += 4 * tile_size) {
        const std::uint64_t* index_rows[4];
        for (int q = 0; q < 4; ++q) {
            const std::uint32_t* values;
            index_rows[q] = cells.next(column, values);
            aligned_cell_avx2<Item, true, Background>(out + q * tile_size * Item, cells.row_stride, index_rows[q],
                                                      values, cells.opaque, nullptr, 0, 0, tile_size, 0);
        }
        four_cells_coverage_avx2(index_rows, covered, cells.covered_row);
    }
    return column;
}

// `groups` groups of four cells of palette indices (1-byte elements) wholly inside the
// destination from `out` (and the coverage, where not null, from `covered`) on, from map column
// `column` on; returns the map column after them. Each row of the four cells is one vector of
// 32 bytes: the cells' index rows transposed by 64-bit lanes, each 128-bit lane picking from its
// two cells' values (4 added to the second's indices); the coverage's row is the same vector,
// each index made 0 or 1.
template <bool Background>
[[gnu::target("avx2"), gnu::noinline]] std::ptrdiff_t four_byte_cell_groups_avx2(const CoveredCells& line,
                                                                                 std::byte* out, std::byte* covered,
                                                                                 std::ptrdiff_t groups,
                                                                                 std::ptrdiff_t column) {
    const __m256i second = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4,
                                            4, 4, 4, 4, 4, 4);
    const std::ptrdiff_t row_stride = line.row_stride;
    for (std::ptrdiff_t g = 0; g < groups; ++g, out += 4 * tile_size, covered += covered == nullptr ? 0 : 4 * tile_size) {
        const std::uint64_t* index_rows[4];
        __m128i four[4];
        for (int q = 0; q < 4; ++q) {
            const std::size_t entry = static_cast<std::size_t>(line.tiles[column * line.tile_column]) * 4 +
                                      line.flips[column * line.flip_column];
            index_rows[q] = line.decoded + entry * tile_size;
            four[q] = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(line.set_values + 4 * line.sets[column * line.set_column]));
            if (++column == line.columns) {
                column = 0;
            }
        }
        const __m128i zero = _mm_setzero_si128();
        const __m256i table = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_packus_epi16(_mm_packus_epi32(four[0], four[1]), zero)),
            _mm_packus_epi16(_mm_packus_epi32(four[2], four[3]), zero), 1);
        const __m256i one = _mm256_set1_epi8(1);
        for (int half = 0; half < tile_size; half += tile_size / 2) {
            __m256i cell[4];
            for (int q = 0; q < 4; ++q) {
                cell[q] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index_rows[q] + half));
            }
            const __m256i even01 = _mm256_unpacklo_epi64(cell[0], cell[1]);
            const __m256i odd01 = _mm256_unpackhi_epi64(cell[0], cell[1]);
            const __m256i even23 = _mm256_unpacklo_epi64(cell[2], cell[3]);
            const __m256i odd23 = _mm256_unpackhi_epi64(cell[2], cell[3]);
            const __m256i rows[4] = {
                _mm256_permute2x128_si256(even01, even23, 0x20), _mm256_permute2x128_si256(odd01, odd23, 0x20),
                _mm256_permute2x128_si256(even01, even23, 0x31), _mm256_permute2x128_si256(odd01, odd23, 0x31)};
            for (int k = 0; k < 4; ++k) {
                auto* to = reinterpret_cast<__m256i*>(out + (half + k) * row_stride);
                __m256i bytes = _mm256_shuffle_epi8(table, _mm256_add_epi8(rows[k], second));
                if (!Background) {
                    bytes = _mm256_blendv_epi8(bytes, _mm256_loadu_si256(to),
                                               _mm256_cmpeq_epi8(rows[k], _mm256_setzero_si256()));
                }
                _mm256_storeu_si256(to, bytes);
                if (covered != nullptr) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(covered + (half + k) * line.covered_row),
                                        _mm256_min_epu8(rows[k], one));
                }
            }
        }
    }
    return column;
}

// A cell of whole rows cut by the left or right edge, drawn as the vector inside that edge
// (lane x showing the cell's pixel x + shift, lanes off the cell showing colour index 0) before
// the inner cell beside it, which then draws over the lanes off this cell: those lanes are
// stored as they come, the coverage's too.
template <bool Background>
[[gnu::target("avx2"), gnu::noinline]] void side_cell_avx2(std::byte* out, std::ptrdiff_t row_stride,
                                                           const std::uint64_t* index_rows,
                                                           const std::uint32_t* values, bool opaque,
                                                           std::byte* covered, std::ptrdiff_t covered_row,
                                                           int shift) {
    const unsigned right = shift > 0 ? 8u * static_cast<unsigned>(shift) : 0u;
    const unsigned left = shift < 0 ? 8u * static_cast<unsigned>(-shift) : 0u;
    std::uint64_t moved[tile_size];
    for (int y = 0; y < tile_size; ++y) {
        moved[y] = index_rows[y] >> right << left;
    }
    eight_rows_avx2<Background>(
        out, row_stride, moved, _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values))),
        opaque);
    if (covered != nullptr) {
        for (int y = 0; y < tile_size; ++y) {
            const std::uint64_t ones = (moved[y] | moved[y] >> 1) & 0x0101010101010101u;
            std::memcpy(covered + y * covered_row, &ones, sizeof ones);
        }
    }
}

// `count` whole cells wholly inside the destination from `out` (and the coverage, where
// Covered, from `covered`) on, from map column `column` on, one after another; returns the map
// column after them. Everything the loop reads in registers: no option is tested in it.
template <int Item, bool Background, bool Opaque, bool Covered>
[[gnu::target("avx2"), gnu::noinline]] std::ptrdiff_t whole_cells_avx2(const CoveredCells& line, std::byte* out,
                                                                       std::byte* covered, std::ptrdiff_t count,
                                                                       std::ptrdiff_t column) {
    // A copy: stores through std::byte* may alias any field of `line`, none of a local's.
    const CoveredCells cells = line;
    for (std::ptrdiff_t k = 0; k < count; ++k, out += tile_size * Item) {
        const std::uint32_t* values;
        const std::uint64_t* index_rows = cells.next(column, values);
        aligned_cell_avx2<Item, true, Background>(out, cells.row_stride, index_rows, values, Opaque,
                                                  Covered ? covered + k * tile_size : nullptr, cells.covered_row, 0,
                                                  tile_size, 0);
    }
    return column;
}

// whole_cells_avx2 for the options of a call.
template <int Item>
[[gnu::target("avx2")]] std::ptrdiff_t whole_cells_of_avx2(const CoveredCells& line, bool background, std::byte* out,
                                                          std::byte* covered, std::ptrdiff_t count,
                                                          std::ptrdiff_t column) {
    if (covered != nullptr) {
        return background    ? whole_cells_avx2<Item, true, false, true>(line, out, covered, count, column)
               : line.opaque ? whole_cells_avx2<Item, false, true, true>(line, out, covered, count, column)
                             : whole_cells_avx2<Item, false, false, true>(line, out, covered, count, column);
    }
    return background    ? whole_cells_avx2<Item, true, false, false>(line, out, covered, count, column)
           : line.opaque ? whole_cells_avx2<Item, false, true, false>(line, out, covered, count, column)
                         : whole_cells_avx2<Item, false, false, false>(line, out, covered, count, column);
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
    // The cells [whole_first, whole_stop) of every line lie wholly inside the destination's
    // columns; the map column of cell whole_stop (cut by the right edge, if any).
    const std::ptrdiff_t whole_first = left < 0 ? 1 : 0;
    const std::ptrdiff_t whole_stop =
        std::max(whole_first, std::min(block_columns, (width - left) / tile_size));
    const std::ptrdiff_t right_column = (first_column + whole_stop) % cells.columns;
    // Whether a line of whole rows draws its side cells first: the inner cell beside each then
    // draws over its lanes off the cell, so those need not be kept (no blend with the elements
    // there, no coverage read back).
    const bool sides_first = Item == 4 && whole_stop > whole_first;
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
        // The cells [inner_first, inner_stop) lie wholly inside the destination's columns.
        const std::ptrdiff_t inner_first = whole_first, inner_stop = whole_stop;
        const bool sides = sides_first && whole_rows;
        // A cell cut by an edge: rows [y0, y1), the vector moved inside a left or right edge (a
        // side cell where the line draws its side cells first).
        const auto cut = [&](std::ptrdiff_t j) {
            const std::uint64_t* index_rows;
            const std::uint32_t* values;
            next(index_rows, values);
            const std::ptrdiff_t column = left + j * tile_size;
            const std::ptrdiff_t start = std::clamp<std::ptrdiff_t>(column, 0, width - tile_size);
            const int shift = static_cast<int>(start - column);
            std::byte* const cover = cover_line == nullptr ? nullptr : cover_line + start;
            if (!sides) {
                cut_cell_avx2<Item>(line + start * Item, row_stride, index_rows, values, background, cover,
                                    covered_row, y0, y1, shift);
            } else if (background) {
                side_cell_avx2<true>(line + start * Item, row_stride, index_rows, values, false, cover, covered_row,
                                     shift);
            } else {
                side_cell_avx2<false>(line + start * Item, row_stride, index_rows, values, opaque, cover,
                                      covered_row, shift);
            }
        };
        for (std::ptrdiff_t j = 0; j < inner_first; ++j) {
            cut(j);
        }
        if (sides && inner_stop < block_columns) {
            // The cell cut by the right edge before the inner cells, from its own map column.
            const std::ptrdiff_t inner_column = map_column;
            map_column = right_column;
            cut(inner_stop);
            map_column = inner_column;
        }
        std::byte* out = line + (left + inner_first * tile_size) * Item;
        std::byte* cover = cover_line == nullptr ? nullptr : cover_line + left + inner_first * tile_size;
        std::ptrdiff_t j = inner_first;
        // Four cells at a time, their coverage rows put together into one 32-byte store a row (a
        // function of its own, and for pixels only: the other loops stay as they are).
        if (Item == 4 && whole_rows && cover != nullptr && inner_stop - inner_first >= 4) {
            const CoveredCells four{tiles, sets, flips, cells.tile_column, cells.set_column, cells.flip_column,
                                    cells.columns, decoded, set_values, row_stride, covered_row, opaque};
            const std::ptrdiff_t groups = (inner_stop - inner_first) / 4;
            map_column = background ? four_cell_groups_avx2<4, true>(four, out, cover, groups, map_column)
                                    : four_cell_groups_avx2<4, false>(four, out, cover, groups, map_column);
            j += 4 * groups;
            out += 4 * groups * tile_size * Item;
            cover += 4 * groups * tile_size;
        } else if (Item == 1 && whole_rows && inner_stop - inner_first >= 4) {
            // Palette indices four cells at a time, each row one 32-byte vector.
            const CoveredCells four{tiles, sets, flips, cells.tile_column, cells.set_column, cells.flip_column,
                                    cells.columns, decoded, set_values, row_stride, covered_row, opaque};
            const std::ptrdiff_t groups = (inner_stop - inner_first) / 4;
            map_column = background ? four_byte_cell_groups_avx2<true>(four, out, cover, groups, map_column)
                                    : four_byte_cell_groups_avx2<false>(four, out, cover, groups, map_column);
            j += 4 * groups;
            out += 4 * groups * tile_size * Item;
            if (cover != nullptr) {
                cover += 4 * groups * tile_size;
            }
        }
        if (!whole_rows) {
            // Rows [y0, y1) of cells cut by the top or bottom edge.
            for (; j < inner_stop; ++j, out += tile_size * Item) {
                const std::uint64_t* index_rows;
                const std::uint32_t* values;
                next(index_rows, values);
                if (background) {
                    aligned_cell_avx2<Item, false, true>(out, row_stride, index_rows, values, false, cover, covered_row,
                                                         y0, y1, 0);
                } else {
                    aligned_cell_avx2<Item, false, false>(out, row_stride, index_rows, values, false, cover,
                                                          covered_row, y0, y1, 0);
                }
                if (cover != nullptr) {
                    cover += tile_size;
                }
            }
        } else if (j < inner_stop) {
            const CoveredCells run{tiles, sets, flips, cells.tile_column, cells.set_column, cells.flip_column,
                                   cells.columns, decoded, set_values, row_stride, covered_row, opaque};
            map_column = whole_cells_of_avx2<Item>(run, background, out, cover, inner_stop - j, map_column);
        }
        for (std::ptrdiff_t j = sides ? block_columns : inner_stop; j < block_columns; ++j) {
            cut(j);
        }
        if (++map_row == cells.rows) {
            map_row = 0;
        }
    }
}

}  // namespace

[[gnu::target("avx2")]] void draw_map_aligned_avx2(const LineTargets& targets, const MapLines& map,
                                                   const AlignedCells& block) {
    if (targets.item == 4) {
        draw_map_aligned_of<4>(targets, map, block);
    } else {
        draw_map_aligned_of<1>(targets, map, block);
    }
}
#endif

}  // namespace pixmural
