// Tile decoding and transparent copying. Pixels are loaded and stored through memcpy, so
// arrays whose elements are not 4-byte aligned are served like any other.
#include "pixel_loops.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pixmural {
namespace {

using u32x8 = std::uint32_t __attribute__((vector_size(32)));

// The hottest loops get an AVX2 build beside the portable one, chosen by the CPU at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PIXMURAL_AVX2 1
bool cpu_has_avx2() {
    static const bool supported = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return supported;
}
#endif

bool contiguous_rows(const PixelGeometry& geometry) {
    return geometry.column_stride == static_cast<std::ptrdiff_t>(sizeof(std::uint32_t));
}

// The eight pixels of a tile row. A lane's mask is all ones where its bit is set in a plane
// byte; with colour index 0 mapping to 0, the pixel is
// (low & pixel 1) ^ (high & pixel 2) ^ (low & high & (pixel 1 ^ pixel 2 ^ pixel 3)).
struct RowDecoder {
    static constexpr u32x8 bits = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
    u32x8 index_1, index_2, index_123;

    [[gnu::always_inline]] explicit RowDecoder(const std::uint32_t pixel_of_index[4])
        : index_1(u32x8{} + pixel_of_index[1]), index_2(u32x8{} + pixel_of_index[2]),
          index_123(u32x8{} + (pixel_of_index[1] ^ pixel_of_index[2] ^ pixel_of_index[3])) {}

    [[gnu::always_inline]] void row(std::uint8_t lower_value, std::uint8_t higher_value,
                                    std::uint32_t out[tile_size]) const {
        const auto lower_bit = reinterpret_cast<u32x8>(((u32x8{} + lower_value) & bits) == bits);
        const auto higher_bit = reinterpret_cast<u32x8>(((u32x8{} + higher_value) & bits) == bits);
        const u32x8 pixels = (lower_bit & index_1) ^ (higher_bit & index_2) ^ (lower_bit & higher_bit & index_123);
        std::memcpy(out, &pixels, sizeof pixels);
    }
};

// Lowest and highest byte address of a rectangle of elements, for the overlap test.
struct ByteRange {
    const std::byte* first;
    const std::byte* last;  // inclusive: the last byte of the farthest element
};

[[gnu::always_inline]] inline ByteRange rectangle_bytes(const PixelGeometry& geometry, std::ptrdiff_t row_start, std::ptrdiff_t row_stop,
                          std::ptrdiff_t column_start, std::ptrdiff_t column_stop) {
    const std::ptrdiff_t rows_span = (row_stop - 1 - row_start) * geometry.row_stride;
    const std::ptrdiff_t columns_span = (column_stop - 1 - column_start) * geometry.column_stride;
    const std::byte* corner = geometry.at(row_start, column_start);
    const std::ptrdiff_t low = std::min<std::ptrdiff_t>(rows_span, 0) + std::min<std::ptrdiff_t>(columns_span, 0);
    const std::ptrdiff_t high = std::max<std::ptrdiff_t>(rows_span, 0) + std::max<std::ptrdiff_t>(columns_span, 0);
    return {corner + low, corner + high + (sizeof(std::uint32_t) - 1)};
}

// Source pixel where it is non-zero, destination pixel elsewhere, for the V-sized block of
// adjacent pixels at `from` and `to`. Applying it twice to a pixel gives the same result, so
// blocks may overlap each other (never the source and destination, here).
template <class V>
[[gnu::always_inline]] inline void select_block(const std::byte* from, std::byte* to) {
    V value, under;
    std::memcpy(&value, from, sizeof value);
    std::memcpy(&under, to, sizeof under);
    value |= under & reinterpret_cast<V>(value == 0);
    std::memcpy(to, &value, sizeof value);
}

using u32x4 = std::uint32_t __attribute__((vector_size(16)));

// Rows of adjacent elements that do not overlap, a vector at a time without branches; a
// row's last, partial vector is taken as the vector ending at its last pixel.
[[gnu::always_inline]] inline void blit_rows_contiguous(const PixelGeometry& source, const PixelGeometry& destination,
                                                        const BlitRectangle& r) {
    constexpr std::ptrdiff_t wide = sizeof(u32x8), narrow = sizeof(u32x4), pixel = sizeof(std::uint32_t);
    const std::ptrdiff_t bytes = (r.column_stop - r.column_start) * pixel;
    const std::byte* from = source.at(r.row_start, r.column_start);
    std::byte* to = destination.at(r.row_start + r.row_offset, r.column_start + r.column_offset);
    for (std::ptrdiff_t i = r.row_start; i < r.row_stop; ++i, from += source.row_stride, to += destination.row_stride) {
        if (bytes >= wide) {
            std::ptrdiff_t j = 0;
            for (; j + wide <= bytes; j += wide) {
                select_block<u32x8>(from + j, to + j);
            }
            if (j != bytes) {
                select_block<u32x8>(from + bytes - wide, to + bytes - wide);
            }
        } else if (bytes >= narrow) {
            select_block<u32x4>(from, to);
            select_block<u32x4>(from + bytes - narrow, to + bytes - narrow);
        } else {
            for (std::ptrdiff_t j = 0; j < bytes; j += pixel) {
                const std::uint32_t value = load_pixel(from + j);
                store_pixel(to + j, value != 0 ? value : load_pixel(to + j));
            }
        }
    }
}

// Any strides, any order of rows and columns: only valid when the two do not overlap.
[[gnu::always_inline]] inline void blit_element(const PixelGeometry& source, const PixelGeometry& destination, const BlitRectangle& r,
                         std::ptrdiff_t i, std::ptrdiff_t j) {
    // Writing back the destination's own pixel where the source is 0 changes nothing, even
    // in shared memory, and avoids a branch the pixels would make unpredictable.
    const std::uint32_t value = load_pixel(source.at(i, j));
    std::byte* to = destination.at(i + r.row_offset, j + r.column_offset);
    store_pixel(to, value != 0 ? value : load_pixel(to));
}

// A source whose rows are closer in memory than its columns (a transposed view, say) is read
// in bands of rows, so each cache line of it is used whole while the band's destination
// lines stay cached.
[[gnu::always_inline]] inline void blit_rows_in_bands(const PixelGeometry& source, const PixelGeometry& destination, const BlitRectangle& r) {
    constexpr std::ptrdiff_t band = 16;
    for (std::ptrdiff_t band_start = r.row_start; band_start < r.row_stop; band_start += band) {
        const std::ptrdiff_t band_stop = std::min(band_start + band, r.row_stop);
        for (std::ptrdiff_t j = r.column_start; j < r.column_stop; ++j) {
            for (std::ptrdiff_t i = band_start; i < band_stop; ++i) {
                blit_element(source, destination, r, i, j);
            }
        }
    }
}

[[gnu::always_inline]] inline void blit_disjoint(const PixelGeometry& source, const PixelGeometry& destination, const BlitRectangle& r) {
    if (contiguous_rows(source) && contiguous_rows(destination)) {
        blit_rows_contiguous(source, destination, r);
    } else if (std::abs(source.row_stride) < std::abs(source.column_stride)) {
        blit_rows_in_bands(source, destination, r);
    } else {
        for (std::ptrdiff_t i = r.row_start; i < r.row_stop; ++i) {
            for (std::ptrdiff_t j = r.column_start; j < r.column_stop; ++j) {
                blit_element(source, destination, r, i, j);
            }
        }
    }
}

// The written order, pixel by pixel, for memory the two arrays share: each read sees every
// write before it.
[[gnu::always_inline]] inline void blit_ordered(const PixelGeometry& source, const PixelGeometry& destination, const BlitRectangle& r) {
    for (std::ptrdiff_t i = r.row_start; i < r.row_stop; ++i) {
        for (std::ptrdiff_t j = r.column_start; j < r.column_stop; ++j) {
            blit_element(source, destination, r, i, j);
        }
    }
}

[[gnu::always_inline]] inline void render_corner(const std::uint8_t tile[tile_bytes],
                                                  const std::uint32_t pixel_of_index[4],
                                                  const PixelGeometry& destination) {
    const RowDecoder decoder(pixel_of_index);
    const std::ptrdiff_t row_stride = destination.row_stride, column_stride = destination.column_stride;
    std::byte* out = destination.data;
    if (column_stride == static_cast<std::ptrdiff_t>(sizeof(std::uint32_t))) {
        for (std::uint8_t y = 0; y < tile_size; ++y, out += row_stride) {
            std::uint32_t row[tile_size];
            decoder.row(tile[y], tile[y + tile_size], row);
            std::memcpy(out, row, sizeof row);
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

[[gnu::always_inline]] inline void blit_clipped(const PixelGeometry& source, const PixelGeometry& destination,
                                                 const BlitRectangle& r) {
    if (r.row_start >= r.row_stop || r.column_start >= r.column_stop) {
        return;
    }
    const ByteRange read = rectangle_bytes(source, r.row_start, r.row_stop, r.column_start, r.column_stop);
    const ByteRange written = rectangle_bytes(destination, r.row_start + r.row_offset, r.row_stop + r.row_offset,
                                              r.column_start + r.column_offset, r.column_stop + r.column_offset);
    if (read.first <= written.last && written.first <= read.last) {
        blit_ordered(source, destination, r);
    } else {
        blit_disjoint(source, destination, r);
    }
}

#ifdef PIXMURAL_AVX2
[[gnu::target("avx2")]] void render_corner_avx2(const std::uint8_t tile[tile_bytes],
                                                const std::uint32_t pixel_of_index[4],
                                                const PixelGeometry& destination) {
    render_corner(tile, pixel_of_index, destination);
}

[[gnu::target("avx2")]] void blit_clipped_avx2(const PixelGeometry& source, const PixelGeometry& destination,
                                               const BlitRectangle& r) {
    blit_clipped(source, destination, r);
}
#endif

}  // namespace

int highest_color_index(const std::uint8_t tile[tile_bytes]) {
    unsigned only_low = 0, only_high = 0, both = 0;
    for (int y = 0; y < tile_size; ++y) {
        const unsigned low = tile[y], high = tile[y + tile_size];
        only_low |= low & ~high;
        only_high |= high & ~low;
        both |= low & high;
    }
    return both != 0 ? 3 : only_high != 0 ? 2 : only_low != 0 ? 1 : 0;
}

void decode_tile(const std::uint8_t tile[tile_bytes], const std::uint32_t pixel_of_index[4],
                 std::uint32_t pixels[tile_size * tile_size]) {
    const RowDecoder decoder(pixel_of_index);
    for (std::uint8_t y = 0; y < tile_size; ++y) {
        decoder.row(tile[y], tile[y + tile_size], pixels + y * tile_size);
    }
}

void render_tile_corner(const std::uint8_t tile[tile_bytes], const std::uint32_t pixel_of_index[4],
                        const PixelGeometry& destination) {
#ifdef PIXMURAL_AVX2
    if (cpu_has_avx2()) {
        render_corner_avx2(tile, pixel_of_index, destination);
        return;
    }
#endif
    render_corner(tile, pixel_of_index, destination);
}

void blit_pixels(const PixelGeometry& source, const PixelGeometry& destination, const BlitRectangle& r) {
#ifdef PIXMURAL_AVX2
    if (cpu_has_avx2()) {
        blit_clipped_avx2(source, destination, r);
        return;
    }
#endif
    blit_clipped(source, destination, r);
}

}  // namespace pixmural
