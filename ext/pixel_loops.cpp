// Tile decoding and transparent copying.
#include "pixel_loops.hpp"

namespace pixmural {
namespace {

// Lowest and highest byte address of a rectangle of elements, for the overlap test.
struct ByteRange {
    const std::byte* first;
    const std::byte* last;  // inclusive: last byte of the farthest element
};

ByteRange rectangle_bytes(const PixelGeometry& geometry, std::ptrdiff_t row_start,
                          std::ptrdiff_t row_stop, std::ptrdiff_t column_start,
                          std::ptrdiff_t column_stop) {
    const std::ptrdiff_t rows_span = (row_stop - 1 - row_start) * geometry.row_stride;
    const std::ptrdiff_t columns_span = (column_stop - 1 - column_start) * geometry.column_stride;
    const std::byte* corner = reinterpret_cast<const std::byte*>(geometry.at(row_start, column_start));
    const std::ptrdiff_t low = (rows_span < 0 ? rows_span : 0) + (columns_span < 0 ? columns_span : 0);
    const std::ptrdiff_t high = (rows_span > 0 ? rows_span : 0) + (columns_span > 0 ? columns_span : 0);
    return {corner + low, corner + high + (sizeof(std::uint32_t) - 1)};
}

// Rows whose elements are adjacent allow a branch-free select the compiler vectorises; the
// source and destination rows do not overlap here.
void blit_row_contiguous(const std::uint32_t* __restrict source, std::uint32_t* __restrict destination,
                         std::ptrdiff_t count) {
    for (std::ptrdiff_t j = 0; j < count; ++j) {
        const std::uint32_t value = source[j];
        destination[j] = value != 0 ? value : destination[j];
    }
}

void blit_disjoint(const PixelGeometry& source, const PixelGeometry& destination,
                   const BlitRectangle& r) {
    const std::ptrdiff_t count = r.column_stop - r.column_start;
    const bool contiguous = source.column_stride == sizeof(std::uint32_t) &&
                            destination.column_stride == sizeof(std::uint32_t);
    for (std::ptrdiff_t i = r.row_start; i < r.row_stop; ++i) {
        const std::uint32_t* source_row = source.at(i, r.column_start);
        std::uint32_t* destination_row = destination.at(i + r.row_offset, r.column_start + r.column_offset);
        if (contiguous) {
            blit_row_contiguous(source_row, destination_row, count);
            continue;
        }
        const auto* s = reinterpret_cast<const std::byte*>(source_row);
        auto* d = reinterpret_cast<std::byte*>(destination_row);
        for (std::ptrdiff_t j = 0; j < count; ++j) {
            const std::uint32_t value = *reinterpret_cast<const std::uint32_t*>(s + j * source.column_stride);
            if (value != 0) {
                *reinterpret_cast<std::uint32_t*>(d + j * destination.column_stride) = value;
            }
        }
    }
}

// The written order, pixel by pixel, for memory the two arrays share.
void blit_ordered(const PixelGeometry& source, const PixelGeometry& destination, const BlitRectangle& r) {
    for (std::ptrdiff_t i = r.row_start; i < r.row_stop; ++i) {
        for (std::ptrdiff_t j = r.column_start; j < r.column_stop; ++j) {
            const std::uint32_t value = *source.at(i, j);
            if (value != 0) {
                *destination.at(i + r.row_offset, j + r.column_offset) = value;
            }
        }
    }
}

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
    for (std::uint8_t y = 0; y < tile_size; ++y) {
        const std::uint8_t lower_value = tile[y], higher_value = tile[y + tile_size];
        for (std::uint8_t x = 0; x < tile_size; ++x) {
            const unsigned lower_bit = (lower_value >> (7 - x)) & 1u;
            const unsigned higher_bit = (higher_value >> (7 - x)) & 1u;
            pixels[y * tile_size + x] = pixel_of_index[(higher_bit << 1) | lower_bit];
        }
    }
}

void render_tile_corner(const std::uint8_t tile[tile_bytes], const std::uint32_t pixel_of_index[4],
                        const PixelGeometry& destination) {
    for (std::uint8_t y = 0; y < tile_size; ++y) {
        const std::uint8_t lower_value = tile[y], higher_value = tile[y + tile_size];
        auto* row = reinterpret_cast<std::byte*>(destination.at(y, 0));
        for (std::uint8_t x = 0; x < tile_size; ++x) {
            const unsigned lower_bit = (lower_value >> (7 - x)) & 1u;
            const unsigned higher_bit = (higher_value >> (7 - x)) & 1u;
            *reinterpret_cast<std::uint32_t*>(row + x * destination.column_stride) =
                pixel_of_index[(higher_bit << 1) | lower_bit];
        }
    }
}

void blit_pixels(const PixelGeometry& source, const PixelGeometry& destination,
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

}  // namespace pixmural
