// Drawing decoded cells. A cell row's eight pixels come from its eight colour-index bytes
// through the colour set; colour index 0 leaves the destination pixel as it was. Rows of
// adjacent pixels take whole-row vectors (AVX2 where the CPU has it, chosen at load time);
// anything else, and cells cut by the destination's edge, goes pixel by pixel, writing only
// the pixels of non-zero colour indices.
#include "core/cell_loops.hpp"

#include <algorithm>
#include <cstring>

#include "core/cpu_features.hpp"

namespace pixmural {
namespace {

// The rows of a cell as drawn: row y of the cell is rows[y * step], from the tile's rows or
// their mirror images as the flips ask.
struct DrawnRows {
    const std::uint64_t* rows;
    std::ptrdiff_t step;
};

[[gnu::always_inline]] inline DrawnRows drawn_rows(const DecodedTile& tile, unsigned flips) {
    const std::uint64_t* rows = (flips & flip_left_right) != 0 ? tile.mirrored : tile.rows;
    return (flips & flip_top_bottom) != 0 ? DrawnRows{rows + tile_size - 1, -1} : DrawnRows{rows, 1};
}

// Pixel by pixel over rows [y0, y1) and columns [x0, x1) of the cell whose pixel (0, 0) is
// `corner` bytes from `data` (an offset, since a cell cut by the top or left edge starts
// outside the array); any strides.
[[gnu::always_inline]] inline void draw_cell_pixels(std::byte* data, std::ptrdiff_t corner,
                                                    std::ptrdiff_t row_stride, std::ptrdiff_t column_stride,
                                                    const DecodedTile& tile, const ColorSetPixels& set,
                                                    unsigned flips, int y0, int y1, int x0, int x1) {
    const DrawnRows drawn = drawn_rows(tile, flips);
    for (int y = y0; y < y1; ++y) {
        const std::uint64_t indices = drawn.rows[y * drawn.step];
        const std::ptrdiff_t row = corner + y * row_stride;
        for (int x = x0; x < x1; ++x) {
            const unsigned index = static_cast<unsigned>(indices >> (8 * x)) & 0xFF;
            if (index != 0) {
                store_pixel(data + (row + x * column_stride), set.pixel_of_index[index]);
            }
        }
    }
}

// Whether no two elements of the destination share memory, so that the rows of a cell can be
// loaded before any is stored.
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

// Which part of a cell at (row, column) the destination holds; false if none.
struct CellClip {
    int y0, y1, x0, x1;
};

[[gnu::always_inline]] inline bool clip_cell(const PixelGeometry& destination, std::int64_t row,
                                             std::int64_t column, CellClip& clip) {
    return clip_span(row, destination.rows, clip.y0, clip.y1) &&
           clip_span(column, destination.columns, clip.x0, clip.x1);
}

template <class DrawWholeRows>
[[gnu::always_inline]] inline void draw_cell(const PixelGeometry& destination, const DecodedTile& tile,
                                             const ColorSetPixels& set, unsigned flips, std::int64_t row,
                                             std::int64_t column, bool apart, DrawWholeRows draw_whole_rows) {
    CellClip clip;
    if (!clip_cell(destination, row, column, clip)) {
        return;
    }
    const std::ptrdiff_t corner = static_cast<std::ptrdiff_t>(row) * destination.row_stride +
                                  static_cast<std::ptrdiff_t>(column) * destination.column_stride;
    if (clip.x0 == 0 && clip.x1 == tile_size &&
        destination.column_stride == static_cast<std::ptrdiff_t>(sizeof(std::uint32_t))) {
        // Rows in order, and a row's pixels never share bytes: the row-major result also where
        // the destination's rows overlap each other.
        draw_whole_rows(destination.data, corner, destination.row_stride, tile, set, flips, clip.y0, clip.y1,
                        apart);
        return;
    }
    draw_cell_pixels(destination.data, corner, destination.row_stride, destination.column_stride, tile, set,
                     flips, clip.y0, clip.y1, clip.x0, clip.x1);
}

[[gnu::always_inline]] inline void whole_rows_portable(std::byte* data, std::ptrdiff_t corner,
                                                       std::ptrdiff_t row_stride, const DecodedTile& tile,
                                                       const ColorSetPixels& set, unsigned flips, int y0,
                                                       int y1, bool) {
    draw_cell_pixels(data, corner, row_stride, sizeof(std::uint32_t), tile, set, flips, y0, y1, 0, tile_size);
}

template <class WholeRows>
[[gnu::always_inline]] inline void draw_map_block_inline(const PixelGeometry& destination,
                                                         const MapBlock& block, WholeRows whole_rows) {
    // Everything in locals: stores through std::byte* may alias any field, which would make
    // the loops reload them for every cell.
    std::byte* const data = destination.data;
    const std::ptrdiff_t height = destination.rows, width = destination.columns;
    const std::ptrdiff_t row_stride = destination.row_stride, column_stride = destination.column_stride;
    const MapCell* const cells = block.cells;
    const std::ptrdiff_t pitch = block.pitch, rows = block.rows, columns = block.columns;
    const std::ptrdiff_t top = block.top, left = block.left;
    const DecodedTile* const tiles = block.tiles;
    const ColorSetPixels* const sets = block.sets;
    const bool contiguous = column_stride == static_cast<std::ptrdiff_t>(sizeof(std::uint32_t));
    const bool apart = rows_apart(destination);
    // The columns of cells that lie wholly inside the destination, [inner_first, inner_stop).
    const std::ptrdiff_t inner_first = left >= 0 ? 0 : (-left + tile_size - 1) / tile_size;
    const std::ptrdiff_t inner_stop = std::max(
        inner_first,
        std::min(columns, width - left < tile_size ? 0 : (width - left - tile_size) / tile_size + 1));
    // Every cell of the block reaches into the destination, so the spans are never empty.
    const auto edge_cell = [&](const MapCell& cell, std::ptrdiff_t row, std::ptrdiff_t column, int y0,
                               int y1) {
        int x0 = 0, x1 = 0;
        clip_span(column, width, x0, x1);
        draw_cell_pixels(data, row * row_stride + column * column_stride, row_stride, column_stride,
                         tiles[cell.tile], sets[cell.set], cell.flips, y0, y1, x0, x1);
    };
    for (std::ptrdiff_t r = 0; r < rows; ++r) {
        const std::ptrdiff_t row = top + r * tile_size;
        int y0 = 0, y1 = 0;
        clip_span(row, height, y0, y1);
        const MapCell* const line = cells + r * pitch;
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
            const MapCell& cell = line[c];
            whole_rows(data, corner, row_stride, tiles[cell.tile], sets[cell.set], cell.flips, y0, y1, apart);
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
        draw_cell(destination, sprite.tile, sprite.set, sprite.flips, sprite.row, sprite.column, apart,
                  whole_rows);
    }
}

void draw_map_block_portable(const PixelGeometry& destination, const MapBlock& block) {
    draw_map_block_inline(destination, block, whole_rows_portable);
}

void draw_sprite_list_portable(const PixelGeometry& destination, const Sprite* sprites, std::size_t count) {
    draw_sprite_list_inline(destination, sprites, count, whole_rows_portable);
}

#ifdef PIXMURAL_AVX2
// A row's eight index bytes widen to eight lanes that pick their pixel from the colour set
// (repeated in both 128-bit halves); lanes of index 0 keep the destination's pixel, so each
// row is one load and one store.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i row_indices_avx2(const DrawnRows& drawn, int y) {
    return _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(drawn.rows + y * drawn.step)));
}

// The row's pixels, and the destination's where the colour index is 0.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i row_pixels_avx2(__m256i pixels_of_index,
                                                                           __m256i indices, __m256i under) {
    const __m256i pixels = _mm256_permutevar8x32_epi32(pixels_of_index, indices);
    return _mm256_blendv_epi8(pixels, under, _mm256_cmpeq_epi32(indices, _mm256_setzero_si256()));
}

[[gnu::target("avx2")]] inline void whole_rows_avx2(std::byte* data, std::ptrdiff_t corner,
                                                    std::ptrdiff_t row_stride, const DecodedTile& tile,
                                                    const ColorSetPixels& set, unsigned flips, int y0, int y1,
                                                    bool rows_apart) {
    const __m256i pixels_of_index =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(set.pixel_of_index)));
    const DrawnRows drawn = drawn_rows(tile, flips);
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
                                row_pixels_avx2(pixels_of_index, row_indices_avx2(drawn, y), under[y]));
        }
        return;
    }
    for (int y = y0; y < y1; ++y) {
        auto* out = reinterpret_cast<__m256i*>(first + (y - y0) * row_stride);
        _mm256_storeu_si256(
            out, row_pixels_avx2(pixels_of_index, row_indices_avx2(drawn, y), _mm256_loadu_si256(out)));
    }
}

[[gnu::target("avx2")]] void draw_map_block_avx2(const PixelGeometry& destination, const MapBlock& block) {
    draw_map_block_inline(destination, block, whole_rows_avx2);
}

[[gnu::target("avx2")]] void draw_sprite_list_avx2(const PixelGeometry& destination, const Sprite* sprites,
                                                   std::size_t count) {
    draw_sprite_list_inline(destination, sprites, count, whole_rows_avx2);
}
#endif

}  // namespace

void decode_tile_indices(const std::uint8_t tile[tile_bytes], DecodedTile& decoded) {
    for (int y = 0; y < tile_size; ++y) {
        decoded.rows[y] = row_color_indices(tile, y);
        decoded.mirrored[y] = __builtin_bswap64(decoded.rows[y]);
    }
}

const CellLoops cell_loops = for_this_cpu<CellLoops>({draw_map_block_portable, draw_sprite_list_portable}
#ifdef PIXMURAL_AVX2
                                                     ,
                                                     {draw_map_block_avx2, draw_sprite_list_avx2}
#endif
);

}  // namespace pixmural
