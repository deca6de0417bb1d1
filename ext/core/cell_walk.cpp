// Plain maps and sprite lists drawn from decoded cells. A cell row's eight pixels come from
// its eight colour-index bytes through the colour set; colour index 0 leaves the destination
// pixel as it was.
//
// The exact walk goes cell after cell as the tilepx loop does (rows of adjacent pixels take
// whole-row vectors with AVX2; anything else, and cells cut by the destination's edge, goes
// pixel by pixel): it serves every destination, also one whose elements share memory. The cell
// walk, one source for both builds (AVX2: a row is one 32-byte vector; portable: two 16-byte
// vectors through tables of the colour set's pixels), reads each cell as it goes, from the
// map's own grids where drawing cannot change them, and draws every row of a cell whole, also
// at the destination's edges (moved inside it); where the destination's pixels share no memory
// the two walks give the same pixels.
#include <algorithm>

#include "core/cell_loop_builds.hpp"
#include "core/cpu_features.hpp"
#include "core/pixel_pairs.hpp"

namespace pixmural {
namespace {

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

#ifdef PIXMURAL_AVX2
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

#endif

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

// With Adjacent, every grid's column stride is 1 (the walk's caller checks), which spares a
// walk short of registers three strides and three pointers.
template <unsigned Orientations, bool Adjacent = false>
struct GridCells {
    MapGrids grids;

    struct Line {
        const std::uint8_t* tiles;
        const std::uint8_t* sets;
        const std::uint8_t* flips;
        std::ptrdiff_t tile_column, set_column, flip_column;
        std::uint32_t entry(std::ptrdiff_t c) const {
            if constexpr (Adjacent) {
                return tiles[c] * Orientations + flips[c];
            }
            return tiles[c * tile_column] * Orientations + flips[c * flip_column];
        }
        std::uint32_t set(std::ptrdiff_t c) const { return Adjacent ? sets[c] : sets[c * set_column]; }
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

// The cell walk is one source for both builds, over a Lanes class that says how a row of a
// cell becomes pixels: table(s), what colour set s becomes for drawing (a cell's rows share
// it); row(out, table, indices), the eight pixels of a row's eight index bytes drawn over the
// destination's at `out` (an index of 0 keeps the destination's pixel, and so does every lane
// of a row moved inside an edge, whose bytes shifted in are 0); rows<Rows>(out, stride, table,
// tiles, entry, first), Rows rows of a cell from its row `first` on; and cut(...),
// draw_cut_cell through the build's own lanes.
// Colour index 0's pixel is 0 and every other is opaque, its top bit set: drawn pixels are
// never 0.

// A cell cut by the left or right edge of the destination, its rows [y0, y1) moved inside it
// (a destination at least 8 pixels wide; narrower ones are drawn pixel by pixel).
template <class Lanes>
[[gnu::always_inline]] inline void draw_cut_cell(const PixelGeometry& destination, const std::uint64_t* tile_rows,
                                                 const ColorSetPixels& set, typename Lanes::Table table,
                                                 std::ptrdiff_t row, std::ptrdiff_t column, int y0, int y1) {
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
    const std::ptrdiff_t start = std::clamp<std::ptrdiff_t>(column, 0, width - tile_size);
    const int shift = static_cast<int>(start - column);
    std::byte* out = data + (row + y0) * row_stride + start * pixel;
    for (int y = y0; y < y1; ++y, out += row_stride) {
        Lanes::row(out, table, shift >= 0 ? tile_rows[y] >> (8 * shift) : tile_rows[y] << (-8 * shift));
    }
}

// The cell walk: line of cells after line of cells, each row of a cell drawn whole. Cells
// wholly inside the destination go through rows<8> (rows<4> twice where rows 4 KiB apart would
// crowd one cache set); cells cut by the top or bottom edge row by row; cells cut by the left
// or right edge through cut.
template <class Lanes, class Cells>
[[gnu::always_inline]] inline void draw_map_cells_of(const PixelGeometry& destination, const MapBlock& block,
                                                     Cells cells, Lanes& lanes) {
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
    const auto cut = [&](const auto& line, std::ptrdiff_t c, std::ptrdiff_t row, int y0, int y1) {
        const std::uint32_t set = line.set(c);
        Lanes::cut(destination, tiles.of(line.entry(c)), sets[set], lanes.table(set), row, left + c * tile_size,
                   y0, y1);
    };
    for (std::ptrdiff_t r = 0; r < rows; ++r) {
        const auto line = cells.line(r);
        const std::ptrdiff_t row = top + r * tile_size;
        const int y0 = row < 0 ? static_cast<int>(-row) : 0;
        const int y1 = static_cast<int>(std::min<std::ptrdiff_t>(tile_size, height - row));
        for (std::ptrdiff_t c = 0; c < inner_first; ++c) {
            cut(line, c, row, y0, y1);
        }
        std::byte* out = data + row * row_stride + (left + inner_first * tile_size) * pixel;
        if (y0 == 0 && y1 == tile_size && !rows_in_one_set) {
            for (std::ptrdiff_t c = inner_first; c < inner_stop; ++c, out += tile_size * pixel) {
                Lanes::template rows<tile_size>(out, row_stride, lanes.table(line.set(c)), tiles, line.entry(c), 0);
            }
        } else if (y0 == 0 && y1 == tile_size) {
            // Rows 0-3 of every cell, then rows 4-7: four lines of the destination's in one
            // cache set at a time, not eight (the first-level cache keeps eight a set).
            for (int half = 0; half < tile_size; half += tile_size / 2) {
                std::byte* to = out + half * row_stride;
                for (std::ptrdiff_t c = inner_first; c < inner_stop; ++c, to += tile_size * pixel) {
                    Lanes::template rows<tile_size / 2>(to, row_stride, lanes.table(line.set(c)), tiles,
                                                        line.entry(c), half);
                }
            }
        } else {
            for (std::ptrdiff_t c = inner_first; c < inner_stop; ++c, out += tile_size * pixel) {
                const auto table = lanes.table(line.set(c));
                const std::uint64_t* tile_rows = tiles.of(line.entry(c));
                for (int y = y0; y < y1; ++y) {
                    Lanes::row(out + y * row_stride, table, tile_rows[y]);
                }
            }
        }
        for (std::ptrdiff_t c = inner_stop; c < columns; ++c) {
            cut(line, c, row, y0, y1);
        }
    }
}

template <class Lanes>
[[gnu::always_inline]] inline void draw_map_cell_walk_inline(const PixelGeometry& destination, const MapBlock& block,
                                                             Lanes& lanes) {
    if (block.grids != nullptr) {
        if (block.tiles.orientations == 4) {
            draw_map_cells_of(destination, block, GridCells<4>{*block.grids}, lanes);
        } else {
            draw_map_cells_of(destination, block, GridCells<1>{*block.grids}, lanes);
        }
    } else {
        draw_map_cells_of(destination, block, PackedCells{block.cells, block.columns}, lanes);
    }
}

// The portable build's lanes: rows drawn through PixelQuads (pixel_pairs.hpp) for the first
// few colour sets a walk meets, which a map usually has no more of, and through PixelPairs for
// any further ones; each set's tables found or made the first time the walk meets it. Whole
// cells of a kept bank's tiles take their rows' QuadEntries (decoded_bank.hpp).
struct PairLanes {
    struct Table {
        const PixelPairs* pairs;
        const PixelQuads* quads;  // null: none
    };
    static constexpr std::size_t set_count = 256;  // cell_set is a byte

    const ColorSetPixels* sets;
    // A set's quads once made, so that a cell of a set with quads costs one load to find them;
    // null where the set has not been met yet or draws through its pairs.
    const PixelQuads* quads_of[set_count] = {};
    std::uint64_t made[set_count / 64] = {};
    QuadClaims claims;
    Table tables[set_count];
    PixelPairs pairs[set_count];

    explicit PairLanes(const ColorSetPixels* sets_) : sets(sets_) {}

    [[gnu::always_inline]] Table table(std::uint32_t set) {
        if (const PixelQuads* quads = quads_of[set]; quads != nullptr) {
            return {nullptr, quads};
        }
        if ((made[set / 64] >> (set % 64) & 1) == 0) {
            make(set);
        }
        return tables[set];
    }
    [[gnu::noinline]] void make(std::uint32_t set) {
        pairs[set].make(sets[set].pixel_of_index);
        tables[set] = {pairs + set, claims.quads(sets[set].pixel_of_index, pairs[set])};
        quads_of[set] = tables[set].quads;
        made[set / 64] |= std::uint64_t{1} << (set % 64);
    }
    [[gnu::always_inline]] static void row(std::byte* out, Table table, std::uint64_t indices) {
        if (table.quads != nullptr) {
            draw_quad_row(out, *table.quads, indices);
        } else {
            draw_pair_row(out, *table.pairs, indices);
        }
    }
    // Where the tiles come with their rows' QuadEntries, no row's index bytes are read.
    template <int Rows>
    [[gnu::always_inline]] static void rows(std::byte* out, std::ptrdiff_t row_stride, Table table,
                                            const DecodedTiles& tiles, std::uint32_t entry, int first) {
        const std::size_t row = static_cast<std::size_t>(entry) * tile_size + static_cast<std::size_t>(first);
        if (table.quads != nullptr && tiles.quad_entries != nullptr) {
            draw_quad_entry_rows<Rows>(out, row_stride, *table.quads, tiles.quad_entries + row);
            return;
        }
        const std::uint64_t* index_rows = tiles.rows + row;
        if (table.quads != nullptr) {
            for (int y = 0; y < Rows; ++y) {
                draw_quad_row(out + y * row_stride, *table.quads, index_rows[y]);
            }
            return;
        }
        for (int y = 0; y < Rows; ++y) {
            draw_pair_row(out + y * row_stride, *table.pairs, index_rows[y]);
        }
    }
    [[gnu::noinline]] static void cut(const PixelGeometry& destination, const std::uint64_t* tile_rows,
                                      const ColorSetPixels& set, Table table, std::ptrdiff_t row, std::ptrdiff_t column,
                                      int y0, int y1) {
        draw_cut_cell<PairLanes>(destination, tile_rows, set, table, row, column, y0, y1);
    }
};

#ifdef PIXMURAL_AVX2
// The AVX2 build's lanes: a row's eight index bytes widen to eight lanes that pick their pixel
// from the colour set, repeated in both 128-bit halves; one blend on the pixels' own top bits
// keeps the destination's pixel where the colour index is 0. (Not always_inline: the walk is
// built without AVX2 and inlines them where it is inlined into an AVX2 function.)
struct Avx2Lanes {
    // The colour set itself: a 32-byte vector is not passed between functions built without
    // AVX2 (its ABI there is another).
    using Table = const ColorSetPixels*;

    const ColorSetPixels* sets;

    Table table(std::uint32_t set) const { return sets + set; }
    [[gnu::target("avx2")]] static __m256i twice(Table set) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(set->pixel_of_index)));
    }
    [[gnu::target("avx2")]] static __m256i pixels(__m256i table, __m128i indices, __m256i under) {
        static_assert(opaque_alpha >> 31 == 1, "opaque pixels have their top bit set");
        const __m256 picked = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(table, _mm256_cvtepu8_epi32(indices)));
        return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(under), picked, picked));
    }
    [[gnu::target("avx2")]] static void row(std::byte* out, Table set, std::uint64_t indices) {
        auto* to = reinterpret_cast<__m256i*>(out);
        _mm256_storeu_si256(
            to, pixels(twice(set), _mm_cvtsi64_si128(static_cast<long long>(indices)), _mm256_loadu_si256(to)));
    }
    // Every row is loaded before the first is stored: rows 4 KiB apart would otherwise make each
    // load wait for the store before it, whose address looks the same to the CPU's quick check.
    template <int Rows>
    [[gnu::target("avx2")]] static void rows(std::byte* out, std::ptrdiff_t row_stride, Table set,
                                             const DecodedTiles& tiles, std::uint32_t entry, int first) {
        const std::uint64_t* index_rows = tiles.of(entry) + first;
        const __m256i table = twice(set);
        __m256i under[Rows];
        for (int y = 0; y < Rows; ++y) {
            under[y] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + y * row_stride));
        }
        for (int y = 0; y < Rows; ++y) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + y * row_stride),
                                pixels(table, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(index_rows + y)),
                                       under[y]));
        }
    }
    [[gnu::target("avx2"), gnu::noinline, gnu::flatten]] static void cut(const PixelGeometry& destination,
                                                                          const std::uint64_t* tile_rows,
                                                                          const ColorSetPixels& set, Table table,
                                                                          std::ptrdiff_t row, std::ptrdiff_t column,
                                                                          int y0, int y1) {
        draw_cut_cell<Avx2Lanes>(destination, tile_rows, set, table, row, column, y0, y1);
    }
};
#endif

}  // namespace

void draw_map_block_portable(const PixelGeometry& destination, const MapBlock& block) {
    draw_map_block_inline(destination, block, whole_rows_portable);
}

void draw_map_cell_walk_portable(const PixelGeometry& destination, const MapBlock& block) {
    PairLanes lanes(block.sets);
    const MapGrids* grids = block.grids;
    if (grids != nullptr && block.tiles.orientations == 4 && grids->tile_column == 1 && grids->set_column == 1 &&
        grids->flip_column == 1) {
        draw_map_cells_of(destination, block, GridCells<4, true>{*grids}, lanes);
        return;
    }
    draw_map_cell_walk_inline(destination, block, lanes);
}

void draw_sprite_list_portable(const PixelGeometry& destination, const Sprite* sprites, std::size_t count) {
    draw_sprite_list_inline(destination, sprites, count, whole_rows_portable);
}

#ifdef PIXMURAL_AVX2
[[gnu::target("avx2")]] void draw_map_block_avx2(const PixelGeometry& destination, const MapBlock& block) {
    draw_map_block_inline(destination, block, whole_rows_avx2);
}

[[gnu::target("avx2")]] void draw_sprite_list_avx2(const PixelGeometry& destination, const Sprite* sprites,
                                                   std::size_t count) {
    draw_sprite_list_inline(destination, sprites, count, whole_rows_avx2);
}

[[gnu::target("avx2"), gnu::flatten]] void draw_map_cell_walk_avx2(const PixelGeometry& destination,
                                                                  const MapBlock& block) {
    Avx2Lanes lanes{block.sets};
    draw_map_cell_walk_inline(destination, block, lanes);
}
#endif

bool cell_walk_applies(const PixelGeometry& destination) {
    return destination.column_stride == static_cast<std::ptrdiff_t>(sizeof(std::uint32_t)) &&
           rows_apart(destination);
}

}  // namespace pixmural
