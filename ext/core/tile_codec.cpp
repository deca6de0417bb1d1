// The tile codec's two builds. Portable: a row's plane bytes spread to index bytes
// (row_color_indices), and index bytes gathered to plane bytes by multiplication. AVX2: four
// rows at a time (decode_rows_avx2); back again, the bytes of each row reversed so that movemask of bits 0 and 1 (shifted to the
// top of each byte) gives the plane bytes with the leftmost pixel in bit 7.
#include "core/tile_codec.hpp"

#include <cstring>

#include "core/cpu_features.hpp"
#include "core/pixel_loops.hpp"
#include "core/tile_decode_avx2.hpp"

namespace pixmural {
namespace {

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
            const std::uint64_t row = row_color_indices(tiles, y);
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

[[gnu::target("avx2")]] void decode_tile_data_avx2(const std::uint8_t* tiles, std::size_t count,
                                                   std::uint8_t* indices) {
    for (std::size_t n = 0; n < count; ++n, tiles += tile_data_bytes, indices += tile_index_bytes) {
        __m256i top, bottom;
        decode_rows_avx2(tiles, top, bottom);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(indices), top);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(indices + 32), bottom);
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
