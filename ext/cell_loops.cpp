// Drawing decoded cells. A cell row's eight pixels come from its eight colour-index bytes
// through the colour set; colour index 0 leaves the destination pixel as it was. Rows of
// adjacent pixels take whole-row vectors (AVX2 where the CPU has it, chosen at load time);
// anything else, and cells cut by the destination's edge, goes pixel by pixel, writing only
// the pixels of non-zero colour indices.
#include "cell_loops.hpp"

#include <algorithm>
#include <cstring>

#include "cpu_features.hpp"

namespace pixmural {
namespace {

// Row `y` of the cell as drawn: the tile's row, mirrored as the flips ask. Mirroring left to
// right reverses the bytes.
[[gnu::always_inline]] inline std::uint64_t drawn_row(const DecodedTile& tile, unsigned flips, int y) {
    const std::uint64_t row = tile.rows[(flips & flip_top_bottom) != 0 ? tile_size - 1 - y : y];
    return (flips & flip_left_right) != 0 ? __builtin_bswap64(row) : row;
}

// Pixel by pixel over rows [y0, y1) and columns [x0, x1) of the cell whose pixel (0, 0) is
// `corner` bytes from `data` (an offset, since a cell cut by the top or left edge starts
// outside the array); any strides.
[[gnu::always_inline]] inline void draw_cell_pixels(std::byte* data, std::ptrdiff_t corner,
                                                    std::ptrdiff_t row_stride, std::ptrdiff_t column_stride,
                                                    const DecodedTile& tile, const ColorSetPixels& set,
                                                    unsigned flips, int y0, int y1, int x0, int x1) {
    for (int y = y0; y < y1; ++y) {
        const std::uint64_t indices = drawn_row(tile, flips, y);
        const std::ptrdiff_t row = corner + y * row_stride;
        for (int x = x0; x < x1; ++x) {
            const unsigned index = static_cast<unsigned>(indices >> (8 * x)) & 0xFF;
            if (index != 0) {
                store_pixel(data + (row + x * column_stride), set.pixel_of_index[index]);
            }
        }
    }
}

// Which part of a cell at (row, column) the destination holds; false if none.
struct CellClip {
    int y0, y1, x0, x1;
};

[[gnu::always_inline]] inline bool clip_cell(const PixelGeometry& destination, std::int64_t row,
                                             std::int64_t column, CellClip& clip) {
    if (row <= -tile_size || column <= -tile_size || row >= destination.rows ||
        column >= destination.columns) {
        return false;
    }
    clip.y0 = row < 0 ? static_cast<int>(-row) : 0;
    clip.x0 = column < 0 ? static_cast<int>(-column) : 0;
    clip.y1 = static_cast<int>(std::min<std::int64_t>(tile_size, destination.rows - row));
    clip.x1 = static_cast<int>(std::min<std::int64_t>(tile_size, destination.columns - column));
    return true;
}

template <class DrawWholeRows>
[[gnu::always_inline]] inline void draw_cell(const PixelGeometry& destination, const DecodedTile& tile,
                                             const ColorSetPixels& set, unsigned flips, std::int64_t row,
                                             std::int64_t column, DrawWholeRows draw_whole_rows) {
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
        draw_whole_rows(destination.data, corner, destination.row_stride, tile, set, flips, clip.y0, clip.y1);
        return;
    }
    draw_cell_pixels(destination.data, corner, destination.row_stride, destination.column_stride, tile, set,
                     flips, clip.y0, clip.y1, clip.x0, clip.x1);
}

[[gnu::always_inline]] inline void whole_rows_portable(std::byte* data, std::ptrdiff_t corner,
                                                       std::ptrdiff_t row_stride, const DecodedTile& tile,
                                                       const ColorSetPixels& set, unsigned flips, int y0,
                                                       int y1) {
    draw_cell_pixels(data, corner, row_stride, sizeof(std::uint32_t), tile, set, flips, y0, y1, 0, tile_size);
}

template <class WholeRows>
[[gnu::always_inline]] inline void draw_map_block_inline(const PixelGeometry& destination,
                                                         const MapBlock& block, WholeRows whole_rows) {
    const MapCell* cell = block.cells;
    for (std::ptrdiff_t r = 0; r < block.rows; ++r) {
        for (std::ptrdiff_t c = 0; c < block.columns; ++c, ++cell) {
            draw_cell(destination, block.tiles[cell->tile], block.sets[cell->set], cell->flips,
                      block.top + r * tile_size, block.left + c * tile_size, whole_rows);
        }
    }
}

template <class WholeRows>
[[gnu::always_inline]] inline void draw_sprite_list_inline(const PixelGeometry& destination,
                                                           const Sprite* sprites, std::size_t count,
                                                           WholeRows whole_rows) {
    for (std::size_t n = 0; n < count; ++n) {
        const Sprite& sprite = sprites[n];
        draw_cell(destination, sprite.tile, sprite.set, sprite.flips, sprite.row, sprite.column, whole_rows);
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
[[gnu::target("avx2")]] inline void whole_rows_avx2(std::byte* data, std::ptrdiff_t corner,
                                                    std::ptrdiff_t row_stride, const DecodedTile& tile,
                                                    const ColorSetPixels& set, unsigned flips, int y0,
                                                    int y1) {
    const __m256i pixels_of_index =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(set.pixel_of_index)));
    const __m256i zero = _mm256_setzero_si256();
    for (int y = y0; y < y1; ++y) {
        const __m256i indices =
            _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(drawn_row(tile, flips, y))));
        const __m256i pixels = _mm256_permutevar8x32_epi32(pixels_of_index, indices);
        auto* out = reinterpret_cast<__m256i*>(data + (corner + y * row_stride));
        const __m256i under = _mm256_loadu_si256(out);
        _mm256_storeu_si256(out, _mm256_blendv_epi8(pixels, under, _mm256_cmpeq_epi32(indices, zero)));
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
    }
}

#ifdef PIXMURAL_AVX2
void (*const draw_map_block)(const PixelGeometry&, const MapBlock&) = cpu_has_avx2()
                                                                          ? draw_map_block_avx2
                                                                          : draw_map_block_portable;
void (*const draw_sprite_list)(const PixelGeometry&, const Sprite*,
                               std::size_t) = cpu_has_avx2() ? draw_sprite_list_avx2
                                                             : draw_sprite_list_portable;
#else
void (*const draw_map_block)(const PixelGeometry&, const MapBlock&) = draw_map_block_portable;
void (*const draw_sprite_list)(const PixelGeometry&, const Sprite*, std::size_t) = draw_sprite_list_portable;
#endif

}  // namespace pixmural
