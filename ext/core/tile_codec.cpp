// The tile codec's two builds. Portable: rows 0-3 of a tile on 16-byte vectors and rows 4-7
// by table in the same iteration (tile_decode_portable.hpp, which the layers' decoded tiles
// share); back again, two rows at a time on 16-byte vectors, by SSE2's movemask where the
// target has it (every x86-64 CPU: the masks stored as they come and put in order on a vector
// a few tiles later), else each row's pixel bits summed by pairwise adds. AVX2: four rows at
// a time (decode_rows_avx2); back again, the bytes of each row reversed so that movemask of
// bits 0 and 1 (shifted to the top of each byte) gives the plane bytes with the leftmost pixel
// in bit 7.
#include "core/tile_codec.hpp"

#include <cstring>
#include <type_traits>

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
using u16x8 = std::uint16_t __attribute__((vector_size(16)));
using u64x2 = std::uint64_t __attribute__((vector_size(16)));

// The plane bits of rows 2i and 2i + 1 (the 16 index bytes at `rows`) as 16-bit masks, with
// each byte's bits swapped in pairs: bits 8y to 8y + 7 of the plane's bytes 2i and 2i + 1.
// With each row's words reversed, its bytes run pixel 6, 7, 4, 5, 2, 3, 0, 1, and movemask
// reads bit 1 (then bit 0) of each, shifted to the top, in that order from bit 0 up.
struct PlaneMasks {
    std::uint16_t low, high;
};

[[gnu::always_inline]] inline PlaneMasks plane_masks(const std::uint8_t* rows, u64x2& seen) {
    u64x2 bytes;
    std::memcpy(&bytes, rows, sizeof bytes);
    seen |= bytes;
    const auto words = reinterpret_cast<u16x8>(bytes);
    const auto top_bits = [](auto v) {
        return static_cast<std::uint16_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(v)));
    };
    const auto high_on_top = reinterpret_cast<u8x16>(__builtin_shufflevector(words, words, 3, 2, 1, 0, 7, 6, 5, 4) << 6);
    const std::uint16_t high = top_bits(high_on_top);
    // Bit 0 to the top from there by a byte add, after the high plane's movemask: it then
    // needs no copy of the vector, as a second shift of the reversed words would.
    return {top_bits(high_on_top + high_on_top), high};
}

// Swaps the bits of each pair, which puts each byte of plane_masks's results in order: on a
// 64-bit word, or on the bytes of a vector, whose byte adds (unlike 64-bit ones) every vector
// unit does; its shift is one of 64-bit lanes, which needs no mask of its own as a shift of
// bytes would. `even` has the even bits of a Bits set.
template <class Bits, class Lane>
[[gnu::always_inline]] inline Bits swap_bit_pairs(Bits bits, Lane even) {
    const Bits even_bits = bits & even;
    Bits odd_bits_down;
    if constexpr (std::is_integral_v<Bits>) {
        odd_bits_down = bits >> 1;
    } else {
        odd_bits_down = reinterpret_cast<Bits>(reinterpret_cast<u64x2>(bits) >> 1);
    }
    return (even_bits + even_bits) | (odd_bits_down & even);
}

// One tile from registers: the masks gathered into the two plane words, put in order there.
[[gnu::always_inline]] inline void encode_tile_in_registers(const std::uint8_t* indices, std::uint8_t* tile,
                                                            u64x2 seen[2]) {
    std::uint64_t low = 0, high = 0;
    for (int i = 0; i < 4; ++i) {
        const PlaneMasks masks = plane_masks(indices + 16 * i, seen[i & 1]);
        low |= static_cast<std::uint64_t>(masks.low) << (16 * i);
        high |= static_cast<std::uint64_t>(masks.high) << (16 * i);
    }
    constexpr std::uint64_t even = 0x5555555555555555u;
    low = swap_bit_pairs(low, even);
    high = swap_bit_pairs(high, even);
    std::memcpy(tile, &low, sizeof low);
    std::memcpy(tile + 8, &high, sizeof high);
}

// One tile's masks stored as they come, two bytes each, still swapped in pairs.
[[gnu::always_inline]] inline void store_tile_masks(const std::uint8_t* indices, std::uint8_t* tile, u64x2 seen[2]) {
    for (int i = 0; i < 4; ++i) {
        const PlaneMasks masks = plane_masks(indices + 16 * i, seen[i & 1]);
        std::memcpy(tile + 2 * i, &masks.low, sizeof masks.low);
        std::memcpy(tile + 8 + 2 * i, &masks.high, sizeof masks.high);
    }
}

// Puts a tile written by store_tile_masks in order, on one vector.
[[gnu::always_inline]] inline void order_stored_tile(std::uint8_t* tile) {
    u8x16 bytes;
    std::memcpy(&bytes, tile, sizeof bytes);
    bytes = swap_bit_pairs(bytes, std::uint8_t{0x55});
    std::memcpy(tile, &bytes, sizeof bytes);
}

// How many tiles behind the stores of store_tile_masks order_stored_tile reads them back. A
// 16-byte load of eight 2-byte stores still in flight waits for all of them to be written
// (the CPU forwards no such mix): read at once, a tile costs twice its time.
constexpr std::size_t stored_tiles_in_flight = 8;

// Tiles [0, count) of `indices`, count > stored_tiles_in_flight, by store_tile_masks and
// order_stored_tile. On a 64-byte boundary, and out of line so that its loop starts close
// behind it: where the loop fell against the 64-byte fetch blocks moved its time by 5-10% as
// the code around it changed.
[[gnu::noinline, gnu::aligned(64)]] void store_and_order_tiles(const std::uint8_t* indices, std::size_t count,
                                                              std::uint8_t* tiles, u64x2 seen[2]) {
    // In registers while the tiles are written, which the compiler cannot tell from `seen`.
    u64x2 seen_here[2] = {seen[0], seen[1]};
    std::uint8_t* tile = tiles;
    for (std::size_t n = 0; n < count; ++n, indices += tile_index_bytes, tile += tile_data_bytes) {
        store_tile_masks(indices, tile, seen_here);
        if (n >= stored_tiles_in_flight) {
            order_stored_tile(tile - stored_tiles_in_flight * tile_data_bytes);
        }
    }
    for (std::size_t n = count - stored_tiles_in_flight; n < count; ++n) {
        order_stored_tile(tiles + n * tile_data_bytes);
    }
    seen[0] = seen_here[0];
    seen[1] = seen_here[1];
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
    // The masks of each tile go to memory as movemask gives them, and are put in order
    // stored_tiles_in_flight tiles later on one vector: 15-20% less time for 65,536 tiles than
    // gathering each tile's masks into two 64-bit words, whose shifts and ors keep the integer
    // units busier than the vector units. A few tiles, which would all be read back right
    // after their stores, are gathered in registers.
    // Two accumulators of the bytes seen, so that their ors do not make one chain through
    // the whole loop.
    u64x2 seen[2]{};
    if (count <= stored_tiles_in_flight) {
        for (std::size_t n = 0; n < count; ++n) {
            encode_tile_in_registers(indices + n * tile_index_bytes, tiles + n * tile_data_bytes, seen);
        }
    } else {
        store_and_order_tiles(indices, count, tiles, seen);
    }
    const u64x2 all = seen[0] | seen[1];
    return ((all[0] | all[1]) & ~(low_bits * 3)) == 0;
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
