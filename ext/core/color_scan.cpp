// The colour scan: the portable and AVX2 scans of a picture's cells.
#include "core/color_scan.hpp"

#include "core/cpu_features.hpp"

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

bool scan_cells_portable(const PixelGeometry& picture, const PaletteLookup& palette, CellColors* cells,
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

#ifdef PIXMURAL_AVX2
[[gnu::target("avx2")]] bool scan_cells_avx2(const PixelGeometry& picture, const PaletteLookup& palette,
                                             CellColors* cells, SplitFailure& failure) {
    const std::ptrdiff_t cell_rows = picture.rows / cell_size, cell_columns = picture.columns / cell_size;
    const std::ptrdiff_t row_stride = picture.row_stride;
    for (std::ptrdiff_t r = 0; r < cell_rows; ++r) {
        const std::byte* const band = picture.at(r * cell_size, 0);
        for (std::ptrdiff_t c = 0; c < cell_columns; ++c) {
            const std::ptrdiff_t top = r * cell_size, left = c * cell_size;
            const std::byte* const corner = band + left * static_cast<std::ptrdiff_t>(sizeof(std::uint32_t));
            CellScan values(palette);
            __m256i wide[5];
            for (int y = 0; y < cell_size; ++y) {
                const std::byte* row = corner + y * row_stride;
                const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
                unsigned left_over = 0xFF;
                for (int k = 0; k < values.count; ++k) {
                    const auto match = static_cast<unsigned>(
                        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(pixels, wide[k]))));
                    values.mask[k] |= static_cast<std::uint64_t>(match) << (cell_size * y);
                    left_over &= ~match;
                }
                while (left_over != 0) {
                    const int x = __builtin_ctz(left_over);
                    const std::uint32_t pixel =
                        load_pixel(row + x * static_cast<std::ptrdiff_t>(sizeof(std::uint32_t)));
                    const int k = values.count;
                    if (!values.add(pixel, top, left, y, x, failure)) {
                        return false;
                    }
                    wide[k] = _mm256_set1_epi32(static_cast<int>(pixel));
                    const auto match = static_cast<unsigned>(
                        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(pixels, wide[k]))));
                    values.mask[k] |= static_cast<std::uint64_t>(match) << (cell_size * y);
                    left_over &= ~match;
                }
            }
            values.store(cells[r * cell_columns + c]);
        }
    }
    return true;
}
#endif

// The scan for cells whose rows are contiguous; any other picture takes the portable one.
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
    return scan_cells_portable(picture, palette, cells, failure);
}

}  // namespace pixmural::split

namespace pixmural {

int palette_index_of(std::uint32_t pixel) {
    return split::master_lookup.index_of(pixel);
}

}  // namespace pixmural
