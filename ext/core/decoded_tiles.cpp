// Decoded tiles: each tile's colour indices once, one byte a pixel, in the orientations the
// flips ask for (the four orientations are byte and row reversals of the first); and tiles with
// their rows and columns swapped, for drawing onto a transposed view.
#include <cstring>

#include "core/cell_loop_builds.hpp"
#include "core/cpu_features.hpp"
#include "core/tile_decode_avx2.hpp"

namespace pixmural {
namespace {

void decode_one_portable(const std::uint8_t tile[tile_bytes], int orientations, std::uint64_t* out) {
    std::uint64_t rows[tile_size];
    for (int y = 0; y < tile_size; ++y) {
        rows[y] = row_color_indices(tile, y);
    }
    for (int o = 0; o < orientations; ++o) {
        for (int y = 0; y < tile_size; ++y) {
            const std::uint64_t row = rows[(o & flip_top_bottom) != 0 ? tile_size - 1 - y : y];
            out[o * tile_size + y] = (o & flip_left_right) != 0 ? __builtin_bswap64(row) : row;
        }
    }
}

// A plane of a tile, byte y its row y, bit 7 - x its pixel x, held as the 64-bit number whose
// bit 8y + 7 - x is pixel (y, x): the plane with rows and columns swapped. That is the matrix
// transposed about the other diagonal, so: the usual 8x8 bit-matrix transpose (bit 8i + j to
// bit 8j + i), then all 64 bits in reverse order.
std::uint64_t transpose_plane(std::uint64_t x) {
    std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAu;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCu;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0u;
    x ^= t ^ (t << 28);
    x = __builtin_bswap64(x);
    x = ((x >> 1) & 0x5555555555555555u) | ((x & 0x5555555555555555u) << 1);
    x = ((x >> 2) & 0x3333333333333333u) | ((x & 0x3333333333333333u) << 2);
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((x & 0x0F0F0F0F0F0F0F0Fu) << 4);
}

#ifdef PIXMURAL_AVX2
[[gnu::target("avx2"), gnu::always_inline]] inline void store_rows_avx2(std::uint64_t* out, __m256i lo,
                                                                        __m256i hi) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), hi);
}
#endif

}  // namespace

void decode_tiles_portable(const std::uint8_t* rom, const std::uint32_t* numbers, std::size_t count,
                           int orientations, std::uint64_t* out) {
    for (std::size_t k = 0; k < count; ++k, out += static_cast<std::size_t>(orientations) * tile_size) {
        const std::size_t number = numbers == nullptr ? k : numbers[k];
        decode_one_portable(rom + number * tile_bytes, orientations, out);
    }
}

#ifdef PIXMURAL_AVX2
// The four orientations are shuffles of the first: a left-right mirror reverses the bytes of
// each row, a top-bottom mirror the order of the rows.
[[gnu::target("avx2")]] void decode_tiles_avx2(const std::uint8_t* rom, const std::uint32_t* numbers,
                                               std::size_t count, int orientations, std::uint64_t* out) {
    const __m256i mirror = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                                            1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    for (std::size_t k = 0; k < count; ++k, out += static_cast<std::size_t>(orientations) * tile_size) {
        const std::size_t number = numbers == nullptr ? k : numbers[k];
        __m256i lo, hi;
        decode_rows_avx2(rom + number * tile_bytes, lo, hi);
        store_rows_avx2(out, lo, hi);
        if (orientations == 1) {
            continue;
        }
        store_rows_avx2(out + tile_size, _mm256_shuffle_epi8(lo, mirror), _mm256_shuffle_epi8(hi, mirror));
        const __m256i upside_lo = _mm256_permute4x64_epi64(hi, 0x1B), upside_hi = _mm256_permute4x64_epi64(lo, 0x1B);
        store_rows_avx2(out + 2 * tile_size, upside_lo, upside_hi);
        store_rows_avx2(out + 3 * tile_size, _mm256_shuffle_epi8(upside_lo, mirror),
                        _mm256_shuffle_epi8(upside_hi, mirror));
    }
}
#endif

void transpose_tiles(const std::uint8_t* rom, const std::uint32_t* numbers, std::size_t count, std::uint8_t* out) {
    for (std::size_t k = 0; k < count; ++k, out += tile_bytes) {
        const std::uint8_t* tile = rom + static_cast<std::size_t>(numbers == nullptr ? k : numbers[k]) * tile_bytes;
        for (int plane = 0; plane < 2; ++plane) {
            std::uint64_t bits;
            std::memcpy(&bits, tile + plane * tile_size, sizeof bits);
            bits = transpose_plane(bits);
            std::memcpy(out + plane * tile_size, &bits, sizeof bits);
        }
    }
}

void decode_oriented(const std::uint8_t tile[tile_bytes], unsigned flips, std::uint64_t rows[tile_size]) {
    for (int y = 0; y < tile_size; ++y) {
        const std::uint64_t row = row_color_indices(tile, (flips & flip_top_bottom) != 0 ? tile_size - 1 - y : y);
        rows[y] = (flips & flip_left_right) != 0 ? __builtin_bswap64(row) : row;
    }
}

}  // namespace pixmural
