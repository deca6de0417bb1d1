// The sprite table walk with AVX2. A sprite's tile is decoded from its 16 bytes in its
// orientation (a flip is only another set of shuffle controls) into one signed byte a pixel,
// its colour index minus 1: -1, transparent, has the sign bit that a float blend tests, and
// 0 to 2 pick the set's three pixels. A row is then four instructions: widen its eight bytes,
// pick the pixels, blend in the destination's where the sign is set, store.
#include "core/sprite_table.hpp"

#include <algorithm>
#include <cstring>

#include "core/cell_loops.hpp"
#include "core/color_set.hpp"
#include "core/cpu_features.hpp"
#include "core/pixel_loops.hpp"
#include "core/tile_format.hpp"

namespace pixmural {
namespace {

#ifdef PIXMURAL_AVX2

template <class T>
[[gnu::always_inline]] inline std::int64_t load_field(const std::byte* element) {
    T value;
    std::memcpy(&value, element, sizeof value);
    return value;
}

// ---- The quick check ------------------------------------------------------------------------

// Eight sprites are 40 int32, five vectors whose lanes hold the five fields in turn; the
// lane-wise unsigned maxima over all blocks, compared with each lane's limit once at the end.
[[gnu::target("avx2")]] bool packed_in_range_avx2(const std::byte* sprites, std::ptrdiff_t count,
                                                  std::int64_t tiles, std::int64_t color_sets) {
    const auto limit = [](std::int64_t bound) {
        // Negative fields are above any limit below 2**31 when compared unsigned.
        return static_cast<std::uint32_t>(std::min<std::int64_t>(bound - 1, INT32_MAX));
    };
    std::uint32_t limits[packed_sprite_fields] = {UINT32_MAX, UINT32_MAX, limit(tiles), limit(color_sets),
                                                  flip_bits};
    constexpr std::ptrdiff_t block = 8, lanes = 8;
    const std::ptrdiff_t blocks = count / block;
    std::uint32_t highest[packed_sprite_fields * lanes] = {};
    if (blocks != 0) {
        __m256i top[packed_sprite_fields];
        for (auto& vector : top) {
            vector = _mm256_setzero_si256();
        }
        const auto* from = reinterpret_cast<const __m256i*>(sprites);
        for (std::ptrdiff_t b = 0; b < blocks; ++b, from += packed_sprite_fields) {
            for (std::ptrdiff_t k = 0; k < packed_sprite_fields; ++k) {
                top[k] = _mm256_max_epu32(top[k], _mm256_loadu_si256(from + k));
            }
        }
        for (std::ptrdiff_t k = 0; k < packed_sprite_fields; ++k) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(highest + k * lanes), top[k]);
        }
    }
    const std::byte* rest = sprites + blocks * block * packed_sprite_fields * sizeof(std::int32_t);
    const std::ptrdiff_t rest_fields = (count - blocks * block) * packed_sprite_fields;
    for (std::ptrdiff_t k = 0; k < rest_fields; ++k) {
        std::uint32_t field;
        std::memcpy(&field, rest + k * sizeof field, sizeof field);
        highest[k] = std::max(highest[k], field);
    }
    bool good = true;
    for (std::ptrdiff_t k = 0; k < packed_sprite_fields * lanes; ++k) {
        good &= highest[k] <= limits[k % packed_sprite_fields];
    }
    return good;
}

// ---- Decoding -------------------------------------------------------------------------------

// The controls that decode a sprite's tile in the orientation of its flip bits: the low and
// high plane bytes of rows 0-3 and of rows 4-7 (in the other order upside down), and each
// pixel's bit (in the other order mirrored).
struct SpriteDecode {
    alignas(32) std::uint8_t control[flip_bits + 1][5][32];
};

constexpr SpriteDecode sprite_decode = [] {
    SpriteDecode table{};
    for (unsigned flips = 0; flips <= flip_bits; ++flips) {
        for (int byte = 0; byte < 32; ++byte) {
            const int y = byte / tile_size, x = byte % tile_size;
            const auto source = [&](int row) {
                return (flips & flip_top_bottom) != 0 ? tile_size - 1 - row : row;
            };
            auto& control = table.control[flips];
            control[0][byte] = static_cast<std::uint8_t>(source(y));
            control[1][byte] = static_cast<std::uint8_t>(source(y) + tile_size);
            control[2][byte] = static_cast<std::uint8_t>(source(y + 4));
            control[3][byte] = static_cast<std::uint8_t>(source(y + 4) + tile_size);
            control[4][byte] = static_cast<std::uint8_t>(0x80u >> ((flips & flip_left_right) != 0 ? tile_size - 1 - x : x));
        }
    }
    return table;
}();

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i control_avx2(const std::uint8_t* bytes) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
}

// Four rows of colour indices minus 1: the low plane's bit clear gives -1, the high plane's
// set adds 2.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i four_rows_less_one_avx2(__m256i bytes, __m256i low_rows,
                                                                                  __m256i high_rows, __m256i bits) {
    const __m256i low = _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(bytes, low_rows), bits),
                                          _mm256_setzero_si256());
    const __m256i high = _mm256_and_si256(
        _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(bytes, high_rows), bits), bits), _mm256_set1_epi8(2));
    return _mm256_add_epi8(low, high);
}

// A sprite's colour indices minus 1 as drawn, rows 0-3 in lo and 4-7 in hi.
[[gnu::target("avx2"), gnu::always_inline]] inline void sprite_rows_avx2(const std::uint8_t* tile, unsigned flips,
                                                                         __m256i& lo, __m256i& hi) {
    const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tile)));
    const auto& control = sprite_decode.control[flips];
    const __m256i bits = control_avx2(control[4]);
    lo = four_rows_less_one_avx2(bytes, control_avx2(control[0]), control_avx2(control[1]), bits);
    hi = four_rows_less_one_avx2(bytes, control_avx2(control[2]), control_avx2(control[3]), bits);
}

// ---- Drawing --------------------------------------------------------------------------------

// A colour set as the lanes the indices minus 1 pick from: its pixels 1 to 3 in lanes 0 to 2
// (lane 7, picked by -1, is never kept).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i set_lanes_avx2(const std::uint8_t* set) {
    return _mm256_zextsi128_si256(_mm_setr_epi32(static_cast<int>(palette_pixel(set[0])),
                                                 static_cast<int>(palette_pixel(set[1])),
                                                 static_cast<int>(palette_pixel(set[2])), 0));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i row_pixels_avx2(__m256i set, const std::int8_t* row,
                                                                           __m256i under) {
    const __m256i lanes = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)));
    const __m256 pixels = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(set, lanes));
    return _mm256_castps_si256(_mm256_blendv_ps(pixels, _mm256_castsi256_ps(under), _mm256_castsi256_ps(lanes)));
}

// The rows go through memory, each widened straight from its eight bytes: fewer instructions
// than taking them apart in registers. The empty asm keeps the compiler from doing the latter.
[[gnu::target("avx2"), gnu::always_inline]] inline void spill_rows(std::int8_t (&rows)[tile_size * tile_size],
                                                                  __m256i lo, __m256i hi) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows), lo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows + 32), hi);
    asm("" : "+m"(rows));
}

// A sprite wholly inside the destination. Where the destination's rows share no memory every
// row is loaded before the first is stored: rows 4 KiB apart (a 1024-pixel canvas) would
// otherwise make each load wait for the store before it, whose address looks the same to the
// CPU's quick check.
template <bool RowsApart>
[[gnu::target("avx2"), gnu::always_inline]] inline void whole_sprite_avx2(std::byte* to, std::ptrdiff_t row_stride,
                                                                          __m256i set,
                                                                          const std::int8_t* rows) {
    if constexpr (RowsApart) {
        __m256i under[tile_size];
        for (int y = 0; y < tile_size; ++y) {
            under[y] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to + y * row_stride));
        }
        for (int y = 0; y < tile_size; ++y) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + y * row_stride),
                                row_pixels_avx2(set, rows + y * tile_size, under[y]));
        }
    } else {
        for (int y = 0; y < tile_size; ++y) {
            auto* out = reinterpret_cast<__m256i*>(to + y * row_stride);
            _mm256_storeu_si256(out, row_pixels_avx2(set, rows + y * tile_size, _mm256_loadu_si256(out)));
        }
    }
}

// The byte shuffles that place a sprite's row in a vector of eight destination pixels that
// starts `shift` pixels into the sprite (-7 to 7: a vector moved inside a destination edge
// that cuts the sprite): lane x takes the sprite's pixel x + shift, or none (0x80) where that
// is outside the sprite. The same for each of the four rows in a vector.
struct SpriteShifts {
    alignas(32) std::uint8_t control[2 * tile_size - 1][32];
};

constexpr SpriteShifts sprite_shifts = [] {
    SpriteShifts table{};
    for (int shift = -(tile_size - 1); shift < tile_size; ++shift) {
        for (int byte = 0; byte < 32; ++byte) {
            const int x = byte % tile_size + shift, row_start = byte % 16 / tile_size * tile_size;
            table.control[shift + tile_size - 1][byte] =
                static_cast<std::uint8_t>(x < 0 || x >= tile_size ? 0x80 : row_start + x);
        }
    }
    return table;
}();

// A sprite cut by an edge of the destination (one at least 8 pixels wide): one vector a row
// inside the destination, moved inside a left or right edge, with the lanes off the sprite
// transparent (-1, where the shuffle control has its sign bit).
[[gnu::target("avx2"), gnu::noinline]] void draw_cut_sprite_avx2(const PixelGeometry& destination, __m256i lo,
                                                                 __m256i hi, __m256i set, std::int64_t row,
                                                                 std::int64_t column) {
    alignas(32) std::int8_t rows[tile_size * tile_size];
    const int y0 = row < 0 ? static_cast<int>(-row) : 0;
    const int y1 = static_cast<int>(std::min<std::int64_t>(tile_size, destination.rows - row));
    const std::int64_t start = std::clamp<std::int64_t>(column, 0, destination.columns - tile_size);
    const __m256i shift = control_avx2(sprite_shifts.control[start - column + tile_size - 1]);
    const __m256i none = _mm256_set1_epi8(-1);
    spill_rows(rows, _mm256_blendv_epi8(_mm256_shuffle_epi8(lo, shift), none, shift),
               _mm256_blendv_epi8(_mm256_shuffle_epi8(hi, shift), none, shift));
    std::byte* to_row = destination.data + (row + y0) * destination.row_stride +
                        start * static_cast<std::ptrdiff_t>(sizeof(std::uint32_t));
    for (int y = y0; y < y1; ++y, to_row += destination.row_stride) {
        auto* out = reinterpret_cast<__m256i*>(to_row);
        _mm256_storeu_si256(out, row_pixels_avx2(set, rows + y * tile_size, _mm256_loadu_si256(out)));
    }
}

// A sprite on a destination narrower than a sprite, pixel by pixel.
[[gnu::noinline]] void draw_narrow_sprite(const PixelGeometry& destination, const std::uint8_t* tile,
                                          unsigned flips, const std::uint8_t* colors, std::int64_t row,
                                          std::int64_t column) {
    std::uint64_t rows[tile_size];
    decode_oriented(tile, flips, rows);
    const ColorSetPixels set = ColorSetPixels::of(colors);
    const std::int64_t y0 = std::max<std::int64_t>(0, -row), y1 = std::min<std::int64_t>(tile_size, destination.rows - row);
    const std::int64_t x0 = std::max<std::int64_t>(0, -column);
    const std::int64_t x1 = std::min<std::int64_t>(tile_size, destination.columns - column);
    constexpr std::ptrdiff_t pixel = sizeof(std::uint32_t);
    for (std::int64_t y = y0; y < y1; ++y) {
        std::byte* out = destination.data + (row + y) * destination.row_stride + column * pixel;
        for (std::int64_t x = x0; x < x1; ++x) {
            const unsigned index = static_cast<unsigned>(rows[y] >> (8 * x)) & 0xFF;
            if (index != 0) {
                store_pixel(out + x * pixel, set.pixel_of_index[index]);
            }
        }
    }
}

// At most this many colour sets are turned into lanes once per call, when there are no more
// of them than sprites.
constexpr std::ptrdiff_t sprite_set_table = 64;

// The walk: a sprite wholly inside the destination is straight-line code, one cut by an edge
// is drawn by draw_cut_sprite_avx2, and only a destination narrower than a sprite is drawn
// pixel by pixel. `sets` holds every colour set's lanes, or is null: then each sprite makes
// its own.
template <class T, bool RowsApart>
[[gnu::target("avx2")]] void walk_sprites_avx2(const PixelGeometry& destination, const SpriteTable& table,
                                               const std::uint8_t* tiles, const std::uint8_t* colors,
                                               const __m256i* sets) {
    std::byte* const data = destination.data;
    const std::ptrdiff_t height = destination.rows, width = destination.columns;
    const std::ptrdiff_t row_stride = destination.row_stride;
    const std::byte* entry = table.data;
    const std::ptrdiff_t count = table.count, pitch = table.row_stride, step = table.column_stride;
    constexpr std::ptrdiff_t pixel = sizeof(std::uint32_t);
    // The rows and columns [0, bound) where a sprite lies wholly inside (compared unsigned, so
    // negative ones fail too).
    const auto row_bound = static_cast<std::uint64_t>(std::max<std::ptrdiff_t>(height - tile_size + 1, 0));
    const auto column_bound = static_cast<std::uint64_t>(std::max<std::ptrdiff_t>(width - tile_size + 1, 0));
    for (std::ptrdiff_t n = 0; n < count; ++n, entry += pitch) {
        const std::int64_t row = load_field<T>(entry), column = load_field<T>(entry + step);
        const std::int64_t set = load_field<T>(entry + 3 * step);
        const std::uint8_t* const tile = tiles + load_field<T>(entry + 2 * step) * tile_bytes;
        const auto flips = static_cast<unsigned>(load_field<T>(entry + 4 * step));
        if (static_cast<std::uint64_t>(row) < row_bound && static_cast<std::uint64_t>(column) < column_bound) {
            const __m256i lanes = sets != nullptr ? _mm256_load_si256(sets + set)
                                                  : set_lanes_avx2(colors + set * color_set_bytes);
            __m256i lo, hi;
            sprite_rows_avx2(tile, flips, lo, hi);
            alignas(32) std::int8_t rows[tile_size * tile_size];
            spill_rows(rows, lo, hi);
            whole_sprite_avx2<RowsApart>(data + row * row_stride + column * pixel, row_stride, lanes, rows);
            continue;
        }
        if (row <= -tile_size || row >= height || column <= -tile_size || column >= width) {
            continue;
        }
        if (width < tile_size) {
            draw_narrow_sprite(destination, tile, flips, colors + set * color_set_bytes, row, column);
            continue;
        }
        const __m256i lanes =
            sets != nullptr ? _mm256_load_si256(sets + set) : set_lanes_avx2(colors + set * color_set_bytes);
        __m256i lo, hi;
        sprite_rows_avx2(tile, flips, lo, hi);
        draw_cut_sprite_avx2(destination, lo, hi, lanes, row, column);
    }
}

template <class T>
[[gnu::target("avx2")]] void draw_sprite_table_of(const PixelGeometry& destination, const SpriteTable& table,
                                                  const std::uint8_t* tiles, const std::uint8_t* colors) {
    __m256i set_lanes[sprite_set_table];
    const bool tabled = table.color_sets <= sprite_set_table && table.color_sets <= table.count;
    if (tabled) {
        for (std::ptrdiff_t k = 0; k < table.color_sets; ++k) {
            // Sets that no sprite uses need not be palette indices: theirs are never drawn.
            const std::uint8_t* set = colors + k * color_set_bytes;
            set_lanes[k] = is_palette_index(set[0] | set[1] | set[2]) ? set_lanes_avx2(set) : _mm256_setzero_si256();
        }
    }
    const __m256i* sets = tabled ? set_lanes : nullptr;
    if (!may_overlap_itself(destination.rows, destination.columns, destination.row_stride,
                            destination.column_stride)) {
        walk_sprites_avx2<T, true>(destination, table, tiles, colors, sets);
    } else {
        walk_sprites_avx2<T, false>(destination, table, tiles, colors, sets);
    }
}

[[gnu::target("avx2")]] void draw_sprite_table_avx2(const PixelGeometry& destination, const SpriteTable& table,
                                                    const std::uint8_t* tiles, const std::uint8_t* colors) {
    switch (table.item_size) {
        case 1: draw_sprite_table_of<std::int8_t>(destination, table, tiles, colors); break;
        case 2: draw_sprite_table_of<std::int16_t>(destination, table, tiles, colors); break;
        case 4: draw_sprite_table_of<std::int32_t>(destination, table, tiles, colors); break;
        default: draw_sprite_table_of<std::int64_t>(destination, table, tiles, colors); break;
    }
}

#endif

}  // namespace

const SpriteTableLoops sprite_table_loops = for_this_cpu<SpriteTableLoops>(
    {nullptr, nullptr}
#ifdef PIXMURAL_AVX2
    ,
    {nullptr, nullptr}, {packed_in_range_avx2, draw_sprite_table_avx2}
#endif
);

}  // namespace pixmural
