// The colour scan of a picture's cells. Where a cell's rows are contiguous, one scan source
// on vectors, built twice: eight pixels in one 32-byte vector (AVX2) or in two 16-byte halves
// (the portable build, SSE2 or NEON); other pictures pixel by pixel.
#include "core/color_scan.hpp"

#include <cstring>

#include "core/cpu_features.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pixmural::split {
namespace {

// One cell's scan in progress: the pixel values met in it so far, transparent included (at
// most five), and their masks; `store` turns them into the cell's CellColors.
struct CellScan {
    const PaletteLookup& palette;
    std::uint32_t value[5];
    std::uint64_t mask[5];
    int count = 0;
    int colors = 0;  // values that are not transparent

    explicit CellScan(const PaletteLookup& lookup) : palette(lookup) {}

    // Adds `value`, met at pixel (y, x) of the cell at picture (top, left): false with
    // `failure` filled if it is no palette colour or a fifth colour.
    bool add(std::uint32_t pixel, std::ptrdiff_t top, std::ptrdiff_t left, int y, int x,
             SplitFailure& failure) {
        if (pixel != 0) {
            const int color = palette.index_of(pixel);
            if (color < 0) {
                failure.fault = SplitFault::not_palette_color;
                failure.row = top + y;
                failure.column = left + x;
                failure.pixel = pixel;
                return false;
            }
            if (colors == 4) {
                failure.fault = SplitFault::too_many_colors;
                failure.row = top / cell_size;
                failure.column = left / cell_size;
                failure.color_count = 0;
                for (int k = 0; k < count; ++k) {
                    if (value[k] != 0) {
                        failure.colors[failure.color_count++] =
                            static_cast<std::uint8_t>(palette.index_of(value[k]));
                    }
                }
                failure.colors[failure.color_count++] = static_cast<std::uint8_t>(color);
                return false;
            }
            ++colors;
        }
        value[count] = pixel;
        mask[count] = 0;
        ++count;
        return true;
    }

    void store(CellColors& cell) const {
        cell.count = 0;
        for (int k = 0; k < count; ++k) {
            if (value[k] != 0) {
                cell.mask[cell.count] = mask[k];
                cell.color[cell.count] = static_cast<std::uint8_t>(palette.index_of(value[k]));
                ++cell.count;
            }
        }
    }
};

// The scan of a picture whose pixels are not adjacent: each pixel compared with the values met
// so far in its cell, one at a time.
bool scan_cells_strided(const PixelGeometry& picture, const PaletteLookup& palette, CellColors* cells,
                        SplitFailure& failure) {
    const std::ptrdiff_t cell_rows = picture.rows / cell_size, cell_columns = picture.columns / cell_size;
    for (std::ptrdiff_t r = 0; r < cell_rows; ++r) {
        for (std::ptrdiff_t c = 0; c < cell_columns; ++c) {
            const std::ptrdiff_t top = r * cell_size, left = c * cell_size;
            CellScan values(palette);
            for (int y = 0; y < cell_size; ++y) {
                const std::byte* row = picture.at(top + y, left);
                for (int x = 0; x < cell_size; ++x) {
                    const std::uint32_t pixel = load_pixel(row + x * picture.column_stride);
                    int k = 0;
                    while (k < values.count && values.value[k] != pixel) {
                        ++k;
                    }
                    if (k == values.count && !values.add(pixel, top, left, y, x, failure)) {
                        return false;
                    }
                    values.mask[k] |= bit_mask(cell_size * y + x);
                }
            }
            values.store(cells[r * cell_columns + c]);
        }
    }
    return true;
}

// The scan of a picture whose cells' rows are contiguous, on the vectors of `Rows`: a row's
// eight pixels are compared with each value met so far at once, and the pixels that match none
// are added one by one (leftmost first, so that the first fault met is the scalar scan's).
template <class Rows>
[[gnu::always_inline]] inline bool scan_contiguous_cells(const PixelGeometry& picture, const PaletteLookup& palette,
                                                         CellColors* cells, SplitFailure& failure) {
    constexpr std::ptrdiff_t pixel = sizeof(std::uint32_t);
    const std::ptrdiff_t cell_rows = picture.rows / cell_size, cell_columns = picture.columns / cell_size;
    const std::ptrdiff_t row_stride = picture.row_stride;
    Rows rows;
    for (std::ptrdiff_t r = 0; r < cell_rows; ++r) {
        const std::byte* const band = picture.at(r * cell_size, 0);
        for (std::ptrdiff_t c = 0; c < cell_columns; ++c) {
            const std::ptrdiff_t top = r * cell_size, left = c * cell_size;
            const std::byte* const corner = band + left * pixel;
            CellScan values(palette);
            for (int y = 0; y < cell_size; ++y) {
                const std::byte* row = corner + y * row_stride;
                rows.load(row);
                unsigned left_over = 0xFF;
                for (int k = 0; k < values.count; ++k) {
                    const unsigned match = rows.matches(k);
                    values.mask[k] |= static_cast<std::uint64_t>(match) << (cell_size * y);
                    left_over &= ~match;
                }
                while (left_over != 0) {
                    const int x = __builtin_ctz(left_over);
                    const std::uint32_t value = load_pixel(row + x * pixel);
                    const int k = values.count;
                    if (!values.add(value, top, left, y, x, failure)) {
                        return false;
                    }
                    rows.set(k, value);
                    const unsigned match = rows.matches(k);
                    values.mask[k] |= static_cast<std::uint64_t>(match) << (cell_size * y);
                    left_over &= ~match;
                }
            }
            values.store(cells[r * cell_columns + c]);
        }
    }
    return true;
}

// The portable build's rows: a cell row as two halves of four lanes, on 16-byte vectors that
// SSE2 and NEON both have, and each value met in the cell in every lane of one vector.
struct PortableRows {
    using u32x4 = std::uint32_t __attribute__((vector_size(16)));

    u32x4 left, right;
    u32x4 value[5];

    [[gnu::always_inline]] void load(const std::byte* row) {
        std::memcpy(&left, row, sizeof left);
        std::memcpy(&right, row + sizeof left, sizeof right);
    }
    [[gnu::always_inline]] void set(int k, std::uint32_t pixel) { value[k] = u32x4{} + pixel; }
    // Bit x set where pixel x of the row is value k.
    [[gnu::always_inline]] unsigned matches(int k) const {
        const auto left_match = reinterpret_cast<u32x4>(left == value[k]);
        const auto right_match = reinterpret_cast<u32x4>(right == value[k]);
#ifdef __SSE2__
        return static_cast<unsigned>(_mm_movemask_ps(reinterpret_cast<__m128>(left_match)) |
                                     _mm_movemask_ps(reinterpret_cast<__m128>(right_match)) << 4);
#else
        // No movemask (aarch64): each lane keeps its own bit, and the lanes are folded together
        // by halves (lane by lane, GCC extracts and adds each).
        using u64x2 = std::uint64_t __attribute__((vector_size(16)));
        constexpr u32x4 left_bits = {0x01, 0x02, 0x04, 0x08}, right_bits = {0x10, 0x20, 0x40, 0x80};
        const auto bits = reinterpret_cast<u64x2>((left_match & left_bits) | (right_match & right_bits));
        const std::uint64_t halves = bits[0] | bits[1];
        return static_cast<std::uint32_t>(halves | halves >> 32);
#endif
    }
};

bool scan_cells_portable(const PixelGeometry& picture, const PaletteLookup& palette, CellColors* cells,
                         SplitFailure& failure) {
    return scan_contiguous_cells<PortableRows>(picture, palette, cells, failure);
}

#ifdef PIXMURAL_AVX2
// The AVX2 build's rows: a cell row in one vector of eight lanes. Vectors stay in the object,
// never passed or returned: a 32-byte vector's ABI differs in the scan, which is built without
// AVX2 (and inlines these where it is inlined into an AVX2 function).
struct Avx2Rows {
    __m256i pixels;
    __m256i value[5];

    [[gnu::target("avx2")]] void load(const std::byte* row) {
        pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
    }
    [[gnu::target("avx2")]] void set(int k, std::uint32_t pixel) {
        value[k] = _mm256_set1_epi32(static_cast<int>(pixel));
    }
    [[gnu::target("avx2")]] unsigned matches(int k) const {
        return static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(pixels, value[k]))));
    }
};

[[gnu::target("avx2"), gnu::flatten]] bool scan_cells_avx2(const PixelGeometry& picture,
                                                           const PaletteLookup& palette, CellColors* cells,
                                                           SplitFailure& failure) {
    return scan_contiguous_cells<Avx2Rows>(picture, palette, cells, failure);
}
#endif

// The scan for cells whose rows are contiguous; any other picture takes the strided one.
struct ScanLoops {
    bool (*contiguous_rows)(const PixelGeometry& picture, const PaletteLookup& palette, CellColors* cells,
                         SplitFailure& failure);
};

const ScanLoops scan_loops = for_this_cpu<ScanLoops>({scan_cells_portable}
#ifdef PIXMURAL_AVX2
                                                     ,
                                                     {scan_cells_avx2}
#endif
);

}  // namespace

bool scan_cells(const PixelGeometry& picture, const PaletteLookup& palette, CellColors* cells,
                         SplitFailure& failure) {
    if (picture.column_stride == static_cast<std::ptrdiff_t>(sizeof(std::uint32_t))) {
        return scan_loops.contiguous_rows(picture, palette, cells, failure);
    }
    return scan_cells_strided(picture, palette, cells, failure);
}

}  // namespace pixmural::split

namespace pixmural {

int palette_index_of(std::uint32_t pixel) {
    return split::master_lookup.index_of(pixel);
}

}  // namespace pixmural
