// Tile decoding and transparent copying. Pixels are loaded and stored through memcpy, so
// arrays whose elements are not 4-byte aligned are served like any other.
#include "core/pixel_loops.hpp"

#include <algorithm>
#include <cstring>

#include "core/byte_span.hpp"
#include "core/cpu_features.hpp"
#include "core/tile_decode_avx2.hpp"

namespace pixmural {
namespace {

// The clipped rectangle as two corner pointers and their strides, held in locals: stores
// through std::byte* may alias any struct, which would make the loops reload its fields.
struct Walk {
    const std::byte* from;
    std::byte* to;
    std::ptrdiff_t from_row, from_column, to_row, to_column, rows, columns;
};

[[gnu::always_inline]] inline Walk walk(const PixelGeometry& source, const PixelGeometry& destination,
                                        const BlitRectangle& r) {
    return {source.at(r.row_start, r.column_start),
            destination.at(r.row_start + r.row_offset, r.column_start + r.column_offset),
            source.row_stride,
            source.column_stride,
            destination.row_stride,
            destination.column_stride,
            r.row_stop - r.row_start,
            r.column_stop - r.column_start};
}

// Source pixel where it is non-zero, destination pixel elsewhere. Writing back the
// destination's own pixel changes nothing, even in shared memory, and avoids a branch the
// pixels would make unpredictable.
[[gnu::always_inline]] inline void select_pixel(const std::byte* from, std::byte* to) {
    const std::uint32_t value = load_pixel(from);
    store_pixel(to, value != 0 ? value : load_pixel(to));
}

// Rows of adjacent pixels that do not overlap, a V at a time (u32x4 in the portable build,
// u32x8 in the AVX2 build); a row's last, partial vector is taken as the vector ending at its
// last pixel.
template <class V>
[[gnu::always_inline]] inline void blit_rows_contiguous(Walk w) {
    constexpr std::ptrdiff_t pixel = sizeof(std::uint32_t), row = tile_size * pixel, wide = sizeof(V),
                             narrow = sizeof(u32x4);
    static_assert(row % wide == 0);
    const std::ptrdiff_t bytes = w.columns * pixel;
    const auto each_row = [&w](auto copy_row) {
        for (std::ptrdiff_t i = 0; i < w.rows; ++i, w.from += w.from_row, w.to += w.to_row) {
            copy_row(w.from, w.to);
        }
    };
    if (bytes == row && w.rows == tile_size) {  // a whole tile, the usual blit: straight-line code
#pragma GCC unroll 8
        for (int i = 0; i < tile_size; ++i) {
            select_blocks<V, row>(w.from + i * w.from_row, w.to + i * w.to_row);
        }
    } else if (bytes == row) {  // a tile's width
        each_row([](const std::byte* from, std::byte* to) { select_blocks<V, row>(from, to); });
    } else if (bytes > wide) {
        each_row([bytes](const std::byte* from, std::byte* to) {
            std::ptrdiff_t j = 0;
            for (; j + wide <= bytes; j += wide) {
                select_block<V>(from + j, to + j);
            }
            if (j != bytes) {
                select_block<V>(from + bytes - wide, to + bytes - wide);
            }
        });
    } else if (bytes >= narrow) {
        each_row([bytes](const std::byte* from, std::byte* to) {
            select_block<u32x4>(from, to);
            select_block<u32x4>(from + bytes - narrow, to + bytes - narrow);
        });
    } else {
        each_row([bytes](const std::byte* from, std::byte* to) {
            for (std::ptrdiff_t j = 0; j < bytes; j += pixel) {
                select_pixel(from + j, to + j);
            }
        });
    }
}

// Row by row, left to right, any strides: the written order, so memory the two arrays share
// sees each write before the reads after it.
[[gnu::always_inline]] inline void blit_rows_strided(Walk w) {
    for (std::ptrdiff_t i = 0; i < w.rows; ++i, w.from += w.from_row, w.to += w.to_row) {
        const std::byte* from = w.from;
        std::byte* to = w.to;
        for (std::ptrdiff_t j = 0; j < w.columns; ++j, from += w.from_column, to += w.to_column) {
            select_pixel(from, to);
        }
    }
}

// Square blocks for arrays that do not overlap and whose rows are not both runs of adjacent
// pixels (a transposed source, say): a block's cache lines of both arrays stay cached while
// it is copied.
[[gnu::always_inline]] inline void blit_blocks(const Walk w) {
    constexpr std::ptrdiff_t block = 16;
    for (std::ptrdiff_t i0 = 0; i0 < w.rows; i0 += block) {
        for (std::ptrdiff_t j0 = 0; j0 < w.columns; j0 += block) {
            Walk part = w;
            part.from += i0 * w.from_row + j0 * w.from_column;
            part.to += i0 * w.to_row + j0 * w.to_column;
            part.rows = std::min(block, w.rows - i0);
            part.columns = std::min(block, w.columns - j0);
            blit_rows_strided(part);
        }
    }
}

[[gnu::always_inline]] inline void render_tile_corner_inline(const std::uint8_t tile[tile_bytes],
                                                             const ColorSetPixels& set,
                                                             const PixelGeometry& destination) {
    const RowDecoder decoder(set);
    const std::ptrdiff_t row_stride = destination.row_stride, column_stride = destination.column_stride;
    std::byte* out = destination.data;
    if (column_stride == static_cast<std::ptrdiff_t>(sizeof(std::uint32_t))) {
#pragma GCC unroll 8
        for (std::uint8_t y = 0; y < tile_size; ++y, out += row_stride) {
            decoder.row(tile[y], tile[y + tile_size], out);
        }
        return;
    }
    for (std::uint8_t y = 0; y < tile_size; ++y, out += row_stride) {
        std::uint32_t row[tile_size];
        decoder.row(tile[y], tile[y + tile_size], row);
        for (std::uint8_t x = 0; x < tile_size; ++x) {
            store_pixel(out + x * column_stride, row[x]);
        }
    }
}

// Any strides, kept out of line so that the common call, rows of adjacent pixels, has a
// small frame. The strided loops gain nothing from wider vectors.
[[gnu::noinline]] void blit_walk_any_strides(const PixelGeometry& source, const PixelGeometry& destination,
                                             const BlitRectangle& r) {
    const Walk w = walk(source, destination, r);
    constexpr auto pixel = static_cast<std::ptrdiff_t>(sizeof(std::uint32_t));
    if (span_of(w.from, w.rows, w.columns, w.from_row, w.from_column, pixel)
            .overlaps(span_of(w.to, w.rows, w.columns, w.to_row, w.to_column, pixel)) ||
        may_overlap_itself(w.rows, w.columns, w.to_row, w.to_column)) {
        // Shared memory, or a destination whose elements share bytes: the block walk would
        // write in another order than the one promised.
        blit_rows_strided(w);
    } else {
        blit_blocks(w);
    }
}

template <class V>
[[gnu::always_inline]] inline void blit_rectangle_inline(const PixelGeometry& source,
                                                         const PixelGeometry& destination,
                                                         const BlitRectangle& r) {
    if (r.row_start >= r.row_stop || r.column_start >= r.column_stop) {
        return;
    }
    const Walk w = walk(source, destination, r);
    constexpr auto pixel = static_cast<std::ptrdiff_t>(sizeof(std::uint32_t));
    if (w.from_column == pixel && w.to_column == pixel) {
        // Rows of adjacent pixels (the usual case, tested first because it is cheap to test).
        // Rows go in order and a row's pixels never share bytes, so vectors keep the
        // row-major result even where rows of the destination overlap each other; only memory
        // shared with the source needs the exact order.
        if (span_of(w.from, w.rows, 1, w.from_row, 0, w.columns * pixel)
                .overlaps(span_of(w.to, w.rows, 1, w.to_row, 0, w.columns * pixel))) {
            blit_rows_strided(w);
        } else {
            blit_rows_contiguous<V>(w);
        }
    } else {
        blit_walk_any_strides(source, destination, r);
    }
}

void render_tile_corner_portable(const std::uint8_t tile[tile_bytes], const ColorSetPixels& set,
                                 const PixelGeometry& destination) {
    render_tile_corner_inline(tile, set, destination);
}

void blit_rectangle_portable(const PixelGeometry& source, const PixelGeometry& destination,
                             const BlitRectangle& r) {
    blit_rectangle_inline<u32x4>(source, destination, r);
}

#ifdef PIXMURAL_AVX2
// A row's eight colour indices as eight bytes (spread_bits), widened to eight lanes that pick
// their pixel from the four pixels of the colour set, repeated in both 128-bit halves.
[[gnu::target("avx2")]] void render_tile_corner_avx2(const std::uint8_t tile[tile_bytes],
                                                     const ColorSetPixels& set,
                                                     const PixelGeometry& destination) {
    const __m256i pixels_of_index =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(set.pixel_of_index)));
    const std::ptrdiff_t row_stride = destination.row_stride, column_stride = destination.column_stride;
    const bool contiguous = column_stride == static_cast<std::ptrdiff_t>(sizeof(std::uint32_t));
    std::byte* out = destination.data;
    // All eight rows' colour indices at once, then a row is a widening and a permute.
    alignas(32) std::uint64_t rows[tile_size];
    __m256i lo, hi;
    decode_rows_avx2(tile, lo, hi);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows), lo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows + 4), hi);
    for (int y = 0; y < tile_size; ++y, out += row_stride) {
        const __m256i indices = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows + y)));
        const __m256i pixels = _mm256_permutevar8x32_epi32(pixels_of_index, indices);
        if (contiguous) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixels);
            continue;
        }
        std::uint32_t row[tile_size];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), pixels);
        for (int x = 0; x < tile_size; ++x) {
            store_pixel(out + x * column_stride, row[x]);
        }
    }
}

using u32x8 = std::uint32_t __attribute__((vector_size(32)));

[[gnu::target("avx2")]] void blit_rectangle_avx2(const PixelGeometry& source,
                                                 const PixelGeometry& destination, const BlitRectangle& r) {
    blit_rectangle_inline<u32x8>(source, destination, r);
}
#endif

}  // namespace

bool may_overlap_itself(std::ptrdiff_t rows, std::ptrdiff_t columns, std::ptrdiff_t row_stride,
                        std::ptrdiff_t column_stride) {
    constexpr std::size_t pixel = sizeof(std::uint32_t);
    // An axis of one element has no stride to speak of.
    std::size_t count[2] = {static_cast<std::size_t>(rows), static_cast<std::size_t>(columns)};
    std::size_t step[2] = {static_cast<std::size_t>(row_stride < 0 ? -row_stride : row_stride),
                           static_cast<std::size_t>(column_stride < 0 ? -column_stride : column_stride)};
    if (count[0] <= 1 || count[1] <= 1) {
        const int axis = count[0] <= 1 ? 1 : 0;
        return count[axis] > 1 && step[axis] < pixel;
    }
    const int inner = step[0] <= step[1] ? 0 : 1, outer = 1 - inner;
    // Apart when each line along the inner axis ends before the next one starts.
    std::size_t inner_span = 0;
    if (__builtin_mul_overflow(count[inner] - 1, step[inner], &inner_span) ||
        __builtin_add_overflow(inner_span, pixel, &inner_span)) {
        return true;
    }
    return step[inner] < pixel || step[outer] < inner_span;
}

unsigned color_indices_used(const std::uint8_t tile[tile_bytes]) {
    std::uint64_t low, high;  // all eight rows of each plane at once
    std::memcpy(&low, tile, sizeof low);
    std::memcpy(&high, tile + tile_size, sizeof high);
    return (~(low | high) != 0 ? 1u : 0u) | ((low & ~high) != 0 ? 2u : 0u) | ((high & ~low) != 0 ? 4u : 0u) |
           ((low & high) != 0 ? 8u : 0u);
}

void decode_tile(const std::uint8_t tile[tile_bytes], const ColorSetPixels& set,
                 std::uint32_t pixels[tile_size * tile_size]) {
    const RowDecoder decoder(set);
    for (std::uint8_t y = 0; y < tile_size; ++y) {
        decoder.row(tile[y], tile[y + tile_size], pixels + y * tile_size);
    }
}

const PixelLoops pixel_loops = for_this_cpu<PixelLoops>({render_tile_corner_portable, blit_rectangle_portable}
#ifdef PIXMURAL_AVX2
                                                        ,
                                                        {render_tile_corner_avx2, blit_rectangle_avx2}
#endif
);

}  // namespace pixmural
