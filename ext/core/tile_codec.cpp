// The tile codec's two builds. Portable: a row's plane bytes spread to index bytes through a
// 256-entry table, and index bytes gathered to plane bytes by multiplication. AVX2: four rows
// at a time, each plane byte repeated over its row's eight bytes and one bit kept per column;
// back again, the bytes of each row reversed so that movemask of bits 0 and 1 (shifted to the
// top of each byte) gives the plane bytes with the leftmost pixel in bit 7.
#include "core/tile_codec.hpp"

#include <array>
#include <cstring>

#include "core/cpu_features.hpp"

namespace pixmural {
namespace {

// Byte x of spread[b] is bit 7 - x of b.
constexpr std::array<std::uint64_t, 256> spread = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned x = 0; x < 8; ++x) {
            table[b] |= static_cast<std::uint64_t>((b >> (7 - x)) & 1) << (8 * x);
        }
    }
    return table;
}();

constexpr std::uint64_t low_bits = 0x0101010101010101u;

// Bit 0 of each byte of `row` (byte x is column x) gathered to one byte, column 0 in bit 7:
// the multiplication moves bit 8x to bit 63 - x, and no two partial products meet.
inline std::uint8_t gather_plane(std::uint64_t row) {
    return static_cast<std::uint8_t>(((row & low_bits) * 0x8040201008040201u) >> 56);
}

}  // namespace

void decode_tile_data_portable(const std::uint8_t* tiles, std::size_t count, std::uint8_t* indices) {
    for (std::size_t n = 0; n < count; ++n, tiles += tile_data_bytes, indices += tile_index_bytes) {
        for (int y = 0; y < 8; ++y) {
            const std::uint64_t row = spread[tiles[y]] | spread[tiles[y + 8]] << 1;
            std::memcpy(indices + 8 * y, &row, sizeof row);
        }
    }
}

bool encode_tile_data_portable(const std::uint8_t* indices, std::size_t count, std::uint8_t* tiles) {
    std::uint64_t seen = 0;
    for (std::size_t n = 0; n < count; ++n, tiles += tile_data_bytes, indices += tile_index_bytes) {
        for (int y = 0; y < 8; ++y) {
            std::uint64_t row;
            std::memcpy(&row, indices + 8 * y, sizeof row);
            seen |= row;
            tiles[y] = gather_plane(row);
            tiles[y + 8] = gather_plane(row >> 1);
        }
    }
    return (seen & ~(low_bits * 3)) == 0;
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

// Four rows of index bytes: the plane bytes picked by `low_rows` and `high_rows`, one bit kept
// per column. The low plane's kept bit becomes 1 by a minimum; the high plane's becomes 2 as
// `two` signed by it (column 0 holds -2, since its bit, 0x80, reads as negative).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i four_rows_avx2(__m256i tile, __m256i low_rows,
                                                                          __m256i high_rows) {
    const __m256i column_bit = _mm256_set1_epi64x(static_cast<long long>(0x0102040810204080u));
    const __m256i two = _mm256_set1_epi64x(static_cast<long long>(0x02020202020202FEu));
    const __m256i low =
        _mm256_min_epu8(_mm256_and_si256(_mm256_shuffle_epi8(tile, low_rows), column_bit), _mm256_set1_epi8(1));
    const __m256i high = _mm256_sign_epi8(two, _mm256_and_si256(_mm256_shuffle_epi8(tile, high_rows), column_bit));
    return _mm256_add_epi8(low, high);
}

[[gnu::target("avx2")]] void decode_tile_data_avx2(const std::uint8_t* tiles, std::size_t count,
                                                   std::uint8_t* indices) {
    // Lane bytes 0-7 take row 2h, bytes 8-15 row 2h + 1, where h is the lane; +4 rows for the
    // second half of the tile, +8 bytes for the high plane.
    const __m256i rows_0_3 = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2,
                                              2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i four = _mm256_set1_epi8(4), eight = _mm256_set1_epi8(8);
    const __m256i rows_4_7 = _mm256_add_epi8(rows_0_3, four);
    const __m256i high_0_3 = _mm256_add_epi8(rows_0_3, eight), high_4_7 = _mm256_add_epi8(rows_4_7, eight);
    for (std::size_t n = 0; n < count; ++n, tiles += tile_data_bytes, indices += tile_index_bytes) {
        const __m256i tile = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tiles)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(indices), four_rows_avx2(tile, rows_0_3, high_0_3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(indices + 32), four_rows_avx2(tile, rows_4_7, high_4_7));
    }
}

[[gnu::target("avx2")]] bool encode_tile_data_avx2(const std::uint8_t* indices, std::size_t count,
                                                   std::uint8_t* tiles) {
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
