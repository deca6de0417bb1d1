// Decoded tiles: each tile's colour indices once, one byte a pixel, in the orientations the
// flips ask for (the four orientations are byte and row reversals of the first); the quad
// entries of a kept bank's rows (decoded_bank.hpp); and tiles with their rows and columns
// swapped, for drawing onto a transposed view.
#include <cstring>

#include "core/cell_loop_builds.hpp"
#include "core/cpu_features.hpp"
#include "core/decoded_bank.hpp"
#include "core/tile_decode_avx2.hpp"
#include "core/tile_decode_portable.hpp"

namespace pixmural {
namespace {

// Rows 0-3 stay in two vectors of two rows, rows 4-7 in scalars: a left-right mirror reverses
// the bytes of each row (the words of each half in reverse order, then the bytes of each word
// swapped, both of which SSE2 and NEON have without a byte shuffle), a top-bottom mirror the
// order of the rows (the halves of each vector swapped, the vectors in reverse order).
[[gnu::always_inline]] inline u8x16 mirror_rows(u8x16 rows) {
    using u16x8 = std::uint16_t __attribute__((vector_size(16)));
    const auto words = reinterpret_cast<u16x8>(rows);
    const u16x8 reversed = __builtin_shufflevector(words, words, 3, 2, 1, 0, 7, 6, 5, 4);
    return reinterpret_cast<u8x16>(static_cast<u16x8>(reversed << 8 | reversed >> 8));
}

[[gnu::always_inline]] inline u8x16 swap_rows(u8x16 rows) {
    using u64x2 = std::uint64_t __attribute__((vector_size(16)));
    const auto halves = reinterpret_cast<u64x2>(rows);
    return reinterpret_cast<u8x16>(__builtin_shufflevector(halves, halves, 1, 0));
}

// Stores two vectors of two rows and four single rows. Each row of `rest` is stored on its own
// from a register: copied as an array, the compiler loads pairs of rows as vectors from the
// stack right after storing them one at a time, which the CPU cannot forward (a decode of four
// orientations took a third longer that way).
[[gnu::always_inline]] inline void store_rows(std::uint64_t* out, u8x16 first, u8x16 second, std::uint64_t row_4,
                                              std::uint64_t row_5, std::uint64_t row_6, std::uint64_t row_7) {
    std::memcpy(out, &first, sizeof first);
    std::memcpy(out + 2, &second, sizeof second);
    out[4] = row_4;
    out[5] = row_5;
    out[6] = row_6;
    out[7] = row_7;
}

// Scalar rows before the vectors: the same rows as store_rows, in the order of a tile upside
// down.
[[gnu::always_inline]] inline void store_rows_upside_down(std::uint64_t* out, std::uint64_t row_0,
                                                          std::uint64_t row_1, std::uint64_t row_2,
                                                          std::uint64_t row_3, u8x16 second, u8x16 first) {
    out[0] = row_0;
    out[1] = row_1;
    out[2] = row_2;
    out[3] = row_3;
    std::memcpy(out + 4, &second, sizeof second);
    std::memcpy(out + 6, &first, sizeof first);
}

void decode_one_portable(const std::uint8_t tile[tile_bytes], int orientations, std::uint64_t* out) {
    u8x16 top[2];
    std::uint64_t bottom[4];
    decode_rows_0_to_3(tile, top);
    decode_rows_4_to_7(tile, bottom);
    store_rows(out, top[0], top[1], bottom[0], bottom[1], bottom[2], bottom[3]);
    if (orientations == 1) {
        return;
    }
    const std::uint64_t mirrored[4] = {__builtin_bswap64(bottom[0]), __builtin_bswap64(bottom[1]),
                                       __builtin_bswap64(bottom[2]), __builtin_bswap64(bottom[3])};
    const u8x16 mirrored_top[2] = {mirror_rows(top[0]), mirror_rows(top[1])};
    store_rows(out + tile_size, mirrored_top[0], mirrored_top[1], mirrored[0], mirrored[1], mirrored[2], mirrored[3]);
    store_rows_upside_down(out + 2 * tile_size, bottom[3], bottom[2], bottom[1], bottom[0], swap_rows(top[1]),
                           swap_rows(top[0]));
    store_rows_upside_down(out + 3 * tile_size, mirrored[3], mirrored[2], mirrored[1], mirrored[0],
                           swap_rows(mirrored_top[1]), swap_rows(mirrored_top[0]));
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

// Orientation 0's entries from its rows, the others from those: a left-right mirror reverses
// the four 2-bit fields of each entry and swaps a row's two entries, a top-bottom mirror
// reverses the order of the rows.
void quad_entries_of_tiles(const std::uint64_t* rows, std::size_t count, QuadEntries* out) {
    using u16x8 = std::uint16_t __attribute__((vector_size(16)));
    const auto four_rows = [](const std::uint64_t* from) {
        u32x4 first, second;
        std::memcpy(&first, from, sizeof first);
        std::memcpy(&second, from + 2, sizeof second);
        return reinterpret_cast<u16x8>(
            __builtin_shufflevector(two_rows_quad_entries(first), two_rows_quad_entries(second), 0, 1, 4, 5));
    };
    const auto mirrored = [](u16x8 v) {
        const u16x8 fields = (v & 0x03) << 6 | (v & 0x0C) << 2 | (v & 0x30) >> 2 | (v & 0xC0) >> 6;
        return __builtin_shufflevector(fields, fields, 1, 0, 3, 2, 5, 4, 7, 6);
    };
    const auto upside_down = [](u16x8 v) { return __builtin_shufflevector(v, v, 6, 7, 4, 5, 2, 3, 0, 1); };
    // A tile's eight rows of entries, one byte each.
    const auto store = [](QuadEntries* to, u16x8 top, u16x8 bottom) {
        const auto t = reinterpret_cast<u8x16>(top), b = reinterpret_cast<u8x16>(bottom);
        const u8x16 bytes = __builtin_shufflevector(t, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        std::memcpy(to, &bytes, sizeof bytes);
    };
    for (std::size_t k = 0; k < count; ++k, rows += 4 * tile_size, out += 4 * tile_size) {
        const u16x8 top = four_rows(rows), bottom = four_rows(rows + tile_size / 2);
        const u16x8 mirrored_top = mirrored(top), mirrored_bottom = mirrored(bottom);
        store(out, top, bottom);
        store(out + tile_size, mirrored_top, mirrored_bottom);
        store(out + 2 * tile_size, upside_down(bottom), upside_down(top));
        store(out + 3 * tile_size, upside_down(mirrored_bottom), upside_down(mirrored_top));
    }
}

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
