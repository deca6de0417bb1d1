// The tile codec's two builds. Portable: rows 0-3 of a tile on 16-byte vectors and rows 4-7
// by table in the same iteration (tile_decode_portable.hpp, which the layers' decoded tiles
// share); back again, the tile's four vectors packed into one and read by eight movemasks of
// SSE2 where the target has it (every x86-64 CPU), else each row's pixel bits summed by
// pairwise adds. AVX2: four rows at a time (decode_rows_avx2); back again, the bytes of each
// row reversed so that movemask of bits 0 and 1 (shifted to the top of each byte) gives the
// plane bytes with the leftmost pixel in bit 7.
#include "core/tile_codec.hpp"

#include <cstring>

#include "core/cpu_features.hpp"
#include "core/pixel_loops.hpp"
#include "core/tile_decode_avx2.hpp"
#include "core/tile_decode_portable.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pixmural {
namespace {

constexpr std::uint64_t low_bits = 0x0101010101010101u;

#ifdef __SSE2__
using u64x2 = std::uint64_t __attribute__((vector_size(16)));

// One tile by SSE2's movemask. Its four 16-byte vectors (rows 2i and 2i + 1 each, i = 0 to 3)
// are packed into one, index bits of rows 2i and 2i + 1 at bits 2i and 2i + 1 of each byte;
// then each row's bytes are reversed (the bytes of each word swapped, then the words), so
// that a movemask of bit 2i + p, moved to the top of each byte by byte adds, gives plane p's
// bytes of both rows in order, leftmost pixel in bit 7. The valid bytes (0 to 3) keep to
// their own bits in the packing; the others are caught by `seen`, whose four accumulators
// keep each vector's or out of one chain with the others.
[[gnu::always_inline]] inline void encode_tile_by_movemask(const std::uint8_t* indices, std::uint8_t* tile,
                                                           __m128i seen[4]) {
    using u16x8 = std::uint16_t __attribute__((vector_size(16)));
    u16x8 packed{};
    for (int i = 0; i < 4; ++i) {
        // By intrinsics: on vector types the compiler loads the rows twice, once for each
        // use, and the loads (two a cycle) become what limits the loop.
        const __m128i rows = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + 16 * i));
        seen[i] = _mm_or_si128(seen[i], rows);
        packed |= reinterpret_cast<u16x8>(rows) << (2 * i);
    }
    packed = packed << 8 | packed >> 8;
    auto bits = reinterpret_cast<u8x16>(__builtin_shufflevector(packed, packed, 3, 2, 1, 0, 7, 6, 5, 4));
    for (int bit = 7; bit >= 0; --bit) {
        // Stored as it comes, two bytes at a time: gathered into two 64-bit words first, the
        // masks' shifts and ors kept the integer units busier than the vector units (20% more
        // time for 65,536 tiles).
        const auto mask = static_cast<std::uint16_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(bits)));
        std::memcpy(tile + 8 * (bit & 1) + 2 * (bit >> 1), &mask, sizeof mask);
        bits += bits;
    }
}

// The tiles by encode_tile_by_movemask. Out of line on a 64-byte boundary: where the loop
// fell against the 64-byte fetch blocks moved its time by 5-10% as the code around it changed.
[[gnu::noinline, gnu::aligned(64)]] bool encode_tiles_by_movemask(const std::uint8_t* indices,
                                                                  std::size_t count, std::uint8_t* tiles) {
    __m128i seen[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    // Two tiles an iteration: 2% less time for 65,536 tiles.
#pragma GCC unroll 2
    for (std::size_t n = 0; n < count; ++n, tiles += tile_data_bytes, indices += tile_index_bytes) {
        encode_tile_by_movemask(indices, tiles, seen);
    }
    const auto all =
        reinterpret_cast<u64x2>(_mm_or_si128(_mm_or_si128(seen[0], seen[1]), _mm_or_si128(seen[2], seen[3])));
    return ((all[0] | all[1]) & ~(low_bits * 3)) == 0;
}
#else
// Adjacent lanes added: with `first` and `second` side by side as 32 lanes, lane k of the
// result is lane 2k plus lane 2k + 1. Three rounds sum each row's eight bytes to one.
[[gnu::always_inline]] inline u8x16 add_pairs(u8x16 first, u8x16 second) {
    return __builtin_shufflevector(first, second, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30) +
           __builtin_shufflevector(first, second, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
}
#endif

}  // namespace

void decode_tile_data_portable(const std::uint8_t* tiles, std::size_t count, std::uint8_t* indices) {
    // Two tiles an iteration let one tile's vector work overlap the other's table loads: 15%
    // less time for 65,536 tiles than one tile an iteration.
#pragma GCC unroll 2
    for (std::size_t n = 0; n < count; ++n, tiles += tile_data_bytes, indices += tile_index_bytes) {
        u8x16 top[2];
        std::uint64_t bottom[4];
        decode_rows_0_to_3(tiles, top);
        decode_rows_4_to_7(tiles, bottom);
        std::memcpy(indices, top, sizeof top);
        // Row by row from registers: copied as one array, the rows are loaded back from the
        // stack as vectors right after their single stores, which the CPU cannot forward
        // (three times the time for 65,536 tiles).
        for (int i = 0; i < 4; ++i) {
            std::memcpy(indices + sizeof top + i * sizeof bottom[i], &bottom[i], sizeof bottom[i]);
        }
    }
}

bool encode_tile_data_portable(const std::uint8_t* indices, std::size_t count, std::uint8_t* tiles) {
#ifdef __SSE2__
    return encode_tiles_by_movemask(indices, count, tiles);
#else
    // Each pixel's bit of a plane becomes its bit of the row byte (0x80 for the leftmost),
    // and the row's eight bytes are summed: no two share a bit, so the sum is the plane byte.
    u8x16 seen{};
    for (std::size_t n = 0; n < count; ++n, tiles += tile_data_bytes, indices += tile_index_bytes) {
        u8x16 low[4], high[4];
        for (int i = 0; i < 4; ++i) {
            u8x16 rows;
            std::memcpy(&rows, indices + 16 * i, sizeof rows);
            seen |= rows;
            low[i] = reinterpret_cast<u8x16>((rows & 1) != 0) & tile_pixel_bit;
            high[i] = reinterpret_cast<u8x16>((rows & 2) != 0) & tile_pixel_bit;
        }
        const u8x16 planes = add_pairs(add_pairs(add_pairs(low[0], low[1]), add_pairs(low[2], low[3])),
                                       add_pairs(add_pairs(high[0], high[1]), add_pairs(high[2], high[3])));
        std::memcpy(tiles, &planes, sizeof planes);
    }
    const auto halves = reinterpret_cast<std::uint64_t __attribute__((vector_size(16)))>(seen);
    return ((halves[0] | halves[1]) & ~(low_bits * 3)) == 0;
#endif
}

std::size_t first_bad_index(const std::uint8_t* indices, std::size_t size) {
    for (std::size_t k = 0; k < size; ++k) {
        if (indices[k] > 3) {
            return k;
        }
    }
    return size;
}

#ifdef PIXMURAL_AVX2
namespace {

// Both AVX2 builds start on a 64-byte boundary: where their loops fell against the 64-byte
// fetch blocks moved their times by 10-15% as code before them in the file changed.
[[gnu::target("avx2"), gnu::aligned(64)]] void decode_tile_data_avx2(const std::uint8_t* tiles,
                                                                    std::size_t count, std::uint8_t* indices) {
    for (std::size_t n = 0; n < count; ++n, tiles += tile_data_bytes, indices += tile_index_bytes) {
        __m256i top, bottom;
        decode_rows_avx2(tiles, top, bottom);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(indices), top);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(indices + 32), bottom);
    }
}

[[gnu::target("avx2"), gnu::aligned(64)]] bool encode_tile_data_avx2(const std::uint8_t* indices,
                                                                    std::size_t count, std::uint8_t* tiles) {
    const __m256i reverse_rows = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4,
                                                  3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    __m256i seen = _mm256_setzero_si256();
    for (std::size_t n = 0; n < count; ++n, tiles += tile_data_bytes, indices += tile_index_bytes) {
        const __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices));
        const __m256i bottom = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices + 32));
        seen = _mm256_or_si256(seen, _mm256_or_si256(top, bottom));
        const __m256i top_reversed = _mm256_shuffle_epi8(top, reverse_rows);
        const __m256i bottom_reversed = _mm256_shuffle_epi8(bottom, reverse_rows);
        const auto low_top = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(top_reversed, 7)));
        const auto high_top = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(top_reversed, 6)));
        const auto low_bottom =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(bottom_reversed, 7)));
        const auto high_bottom =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(bottom_reversed, 6)));
        const std::uint64_t low = low_top | static_cast<std::uint64_t>(low_bottom) << 32;
        const std::uint64_t high = high_top | static_cast<std::uint64_t>(high_bottom) << 32;
        std::memcpy(tiles, &low, sizeof low);
        std::memcpy(tiles + 8, &high, sizeof high);
    }
    return _mm256_testz_si256(seen, _mm256_set1_epi8(static_cast<char>(0xFC))) != 0;
}

}  // namespace
#endif

const TileCodec tile_codec = for_this_cpu<TileCodec>({decode_tile_data_portable, encode_tile_data_portable}
#ifdef PIXMURAL_AVX2
                                                     ,
                                                     {decode_tile_data_avx2, encode_tile_data_avx2}
#endif
);

}  // namespace pixmural
