// The sprite table walk: one source for both builds, over a Lanes class that draws a sprite's
// rows (whole, or cut by an edge) from its tile's 16 bytes in its orientation. Tables and
// 4-byte records are read through one layout each; a tall sprite wholly inside is its two
// tiles decoded and drawn as one piece of 16 rows, one cut by an edge as two sprites.
//
// A sprite behind the map under a coverage takes one more step a row: its transparent lanes
// widened by the covered ones (kept as they are), or, where the first sprite is on top and the
// walk goes from the last to the first, its covered lanes drawn from the pixels kept before
// the walk began (keep_behind), so that what the destination held there shows again.
//
// With AVX2 a sprite's tile is decoded (a flip is only another set of shuffle controls) into
// one signed byte a pixel, its colour index minus 1: -1, transparent, has the sign bit that a
// float blend tests, and 0 to 2 pick the set's three pixels. A row is then four instructions:
// widen its eight bytes, pick the pixels, blend in the destination's where the sign is set,
// store (and a shuffle for every other row to bring its bytes down). The portable build
// decodes the tile into colour-index bytes and draws them through pixel pairs
// (pixel_pairs.hpp), on 16-byte vectors.
#include "core/sprite_table.hpp"

#include <algorithm>
#include <cstring>

#include "core/cell_loops.hpp"
#include "core/color_set.hpp"
#include "core/cpu_features.hpp"
#include "core/palette.hpp"
#include "core/pixel_pairs.hpp"
#include "core/tile_format.hpp"

namespace pixmural {
namespace {

template <class T>
[[gnu::always_inline]] inline std::int64_t load_field(const std::byte* element) {
    T value;
    std::memcpy(&value, element, sizeof value);
    return value;
}

// The quick check of the portable build: the largest tile, set and flips, compared unsigned
// (negative ones are above any limit below 2**31), one sprite after another.
bool packed_in_range_portable(const std::byte* sprites, std::ptrdiff_t count, std::int64_t tiles,
                              std::int64_t color_sets) {
    std::uint32_t top_tile = 0, top_set = 0, top_flips = 0;
    for (std::ptrdiff_t n = 0; n < count; ++n) {
        std::uint32_t fields[packed_sprite_fields];
        std::memcpy(fields, sprites + n * packed_sprite_fields * sizeof(std::int32_t), sizeof fields);
        top_tile = std::max(top_tile, fields[2]);
        top_set = std::max(top_set, fields[3]);
        top_flips = std::max(top_flips, fields[4]);
    }
    const auto below = [](std::uint32_t top, std::int64_t bound) { return static_cast<std::int64_t>(top) < std::min<std::int64_t>(bound, INT32_MAX); };
    return below(top_tile, tiles) && below(top_set, color_sets) && top_flips <= flip_bits;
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

// At most this many colour sets are turned into pixels once per call, when there are no more
// of them than sprites.
constexpr std::ptrdiff_t sprite_set_table = 64;

// A sprite's fields as the walk reads them: its top-left pixel, its (first) tile, its set, its
// flips and whether it is behind the map.
struct WalkFields {
    std::int64_t row, column, tile, set;
    unsigned flips;
    bool behind;
};

// Where a sprite's fields are: table rows at any strides (walked backwards with a negative
// pitch), in the packed layout, or 4-byte records.
template <class T>
struct AnyLayout {
    std::ptrdiff_t pitch, step;
    WalkFields fields(const std::byte* entry) const {
        const auto flips = static_cast<unsigned>(load_field<T>(entry + 4 * step));
        return {load_field<T>(entry),       load_field<T>(entry + step), load_field<T>(entry + 2 * step),
                load_field<T>(entry + 3 * step), flips & flip_bits, (flips & sprite_table_behind) != 0};
    }
};
// Table rows of any of the four element sizes, chosen a field at a time: one walk for all of
// them where few tables go (the walk with a coverage).
struct SizedLayout {
    std::ptrdiff_t pitch, step;
    int item_size;
    WalkFields fields(const std::byte* entry) const {
        switch (item_size) {
            case 1: return AnyLayout<std::int8_t>{pitch, step}.fields(entry);
            case 2: return AnyLayout<std::int16_t>{pitch, step}.fields(entry);
            case 4: return AnyLayout<std::int32_t>{pitch, step}.fields(entry);
            default: return AnyLayout<std::int64_t>{pitch, step}.fields(entry);
        }
    }
};
struct PackedLayout {
    static constexpr std::ptrdiff_t pitch = packed_sprite_fields * sizeof(std::int32_t), step = sizeof(std::int32_t);
    WalkFields fields(const std::byte* entry) const { return AnyLayout<std::int32_t>{pitch, step}.fields(entry); }
};
struct RecordLayout {
    std::ptrdiff_t pitch;  // 4, or -4 backwards
    bool tall;
    WalkFields fields(const std::byte* entry) const {
        const auto* record = reinterpret_cast<const std::uint8_t*>(entry);
        const unsigned tile = record[1], attributes = record[2];
        // Bits 6 and 7 are the left-right and top-bottom mirrors: flip bits 0 and 1.
        return {record[0] + 1, record[3], tall ? (tile & 0xFE) + 256 * (tile & 1) : tile, attributes & 3,
                attributes >> 6, (attributes & 0x20) != 0};
    }
};

// ---- Sprites behind the map ------------------------------------------------------------------

// How a sprite's rows are drawn: as they are (Uncovered), or behind the map (Covered): where the
// coverage is non-zero the destination's pixel is left as it is or, where Restores, the pixel
// kept from before the walk is drawn. A Covered is placed at the first pixel a row of eight
// draws from (a coverage byte, and that row's eight kept pixels), the next rows a stride and
// eight kept pixels further; `at` places it.
struct Uncovered {
    static constexpr bool hides = false;
    Uncovered at(std::int64_t, std::int64_t, int) const { return {}; }
    Uncovered down(int) const { return {}; }
};
template <bool Restores>
struct Covered {
    static constexpr bool hides = true, restores = Restores;
    const std::byte* coverage;
    std::ptrdiff_t stride;
    const std::uint32_t* saved;

    // From the coverage's pixel (0, 0) and a sprite's first kept row: destination pixel (row,
    // column), sprite row y.
    Covered at(std::int64_t row, std::int64_t column, int y) const {
        return {coverage + row * stride + column, stride, saved + y * tile_size};
    }
    Covered down(int rows) const { return {coverage + rows * stride, stride, saved + rows * tile_size}; }
};

// The pixels under every sprite behind the map before anything is drawn, in the order of the
// walk: saved_pixels(Pieces * 8) a sprite, row y of a sprite the eight from its first column
// inside the destination on (the columns its rows of eight are drawn to), for the rows inside.
template <class Layout, int Pieces>
void keep_behind(const PixelGeometry& destination, const SpriteTable& table, Layout layout, const std::byte* first) {
    // Locals, so that the stores to the kept pixels do not reload the geometry.
    std::uint32_t* kept = table.saved;
    const std::byte* const end = first + table.count * layout.pitch;
    const std::byte* const data = destination.data;
    const std::ptrdiff_t height = destination.rows, width = destination.columns, stride = destination.row_stride;
    const std::int64_t at_row = table.at_row, at_column = table.at_column;
    constexpr int rows = Pieces * tile_size;
    constexpr std::size_t row_bytes = tile_size * sizeof(std::uint32_t);
    for (const std::byte* entry = first; entry != end; entry += layout.pitch) {
        const WalkFields sprite = layout.fields(entry);
        if (!sprite.behind) {
            continue;
        }
        const std::int64_t row = sprite.row + at_row, column = sprite.column + at_column;
        if (row >= 0 && row <= height - rows && column >= 0 && column <= width - tile_size) {
            // Straight-line code for one wholly inside.
            const std::byte* from = data + row * stride + column * static_cast<std::ptrdiff_t>(sizeof(std::uint32_t));
            for (int y = 0; y < rows; ++y, from += stride) {
                std::memcpy(kept + y * tile_size, from, row_bytes);
            }
        } else if (column > -tile_size && column < width) {
            const std::int64_t start = std::clamp<std::int64_t>(column, 0, width - tile_size);
            const std::int64_t y0 = std::clamp<std::int64_t>(-row, 0, rows);
            const std::int64_t y1 = std::clamp<std::int64_t>(height - row, 0, rows);
            for (std::int64_t y = y0; y < y1; ++y) {
                std::memcpy(kept + y * tile_size,
                            data + (row + y) * stride + start * static_cast<std::ptrdiff_t>(sizeof(std::uint32_t)),
                            row_bytes);
            }
        }
        kept += saved_pixels(rows);
    }
}

#ifdef PIXMURAL_AVX2
// ---- The quick check ------------------------------------------------------------------------

// The field of each of the 40 int32 of eight packed sprites (five vectors).
struct PackedFields {
    alignas(32) std::int32_t field[packed_sprite_fields][8];
};

constexpr PackedFields packed_fields = [] {
    PackedFields table{};
    for (int k = 0; k < packed_sprite_fields * 8; ++k) {
        table.field[k / 8][k % 8] = k % packed_sprite_fields;
    }
    return table;
}();

[[gnu::target("avx2"), gnu::always_inline]] inline void take_block_avx2(__m256i (&top)[packed_sprite_fields],
                                                                        const std::byte* from) {
    for (std::ptrdiff_t k = 0; k < packed_sprite_fields; ++k) {
        top[k] = _mm256_max_epu32(top[k], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from) + k));
    }
}

// Eight sprites are 40 int32, five vectors whose lanes hold the five fields in turn: the
// lane-wise unsigned maxima over all sprites (the last few copied into a block of zeros),
// compared with each lane's limit once at the end.
[[gnu::target("avx2")]] bool packed_in_range_avx2(const std::byte* sprites, std::ptrdiff_t count,
                                                  std::int64_t tiles, std::int64_t color_sets) {
    constexpr std::ptrdiff_t block = 8, block_bytes = block * packed_sprite_fields * sizeof(std::int32_t);
    const std::ptrdiff_t blocks = count / block;
    __m256i top[packed_sprite_fields];
    for (auto& vector : top) {
        vector = _mm256_setzero_si256();
    }
    for (std::ptrdiff_t b = 0; b < blocks; ++b) {
        take_block_avx2(top, sprites + b * block_bytes);
    }
    if (const std::ptrdiff_t rest = count - blocks * block; rest != 0) {
        alignas(32) std::byte last[block_bytes] = {};
        std::memcpy(last, sprites + blocks * block_bytes,
                    static_cast<std::size_t>(rest * packed_sprite_fields) * sizeof(std::int32_t));
        take_block_avx2(top, last);
    }
    // Negative fields are above any limit below 2**31 when compared unsigned.
    const auto limit = [](std::int64_t bound) { return static_cast<int>(std::min<std::int64_t>(bound - 1, INT32_MAX)); };
    const int tile_limit = limit(tiles), set_limit = limit(color_sets);
    const __m256i limits = _mm256_setr_epi32(-1, -1, tile_limit, set_limit, flip_bits, 0, 0, 0);
    __m256i good = _mm256_set1_epi32(-1);
    for (std::ptrdiff_t k = 0; k < packed_sprite_fields; ++k) {
        const __m256i lane_limits = _mm256_permutevar8x32_epi32(
            limits, _mm256_load_si256(reinterpret_cast<const __m256i*>(packed_fields.field[k])));
        good = _mm256_and_si256(good, _mm256_cmpeq_epi32(_mm256_max_epu32(top[k], lane_limits), lane_limits));
    }
    return _mm256_movemask_epi8(good) == -1;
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

// A row's eight bytes (the low ones of `row`) widened to lanes; the set's pixels they pick,
// the destination's where the sign is set.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i row_pixels_avx2(__m256i set, __m128i row, __m256i under) {
    const __m256i lanes = _mm256_cvtepi8_epi32(row);
    const __m256 pixels = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(set, lanes));
    return _mm256_castps_si256(_mm256_blendv_ps(pixels, _mm256_castsi256_ps(under), _mm256_castsi256_ps(lanes)));
}

// A row of a sprite, in order after the rows above it (the result the tilepx loop draws also
// where the destination's rows share memory).
[[gnu::target("avx2"), gnu::always_inline]] inline void sprite_row_avx2(std::byte* to, __m256i set, __m128i row) {
    auto* out = reinterpret_cast<__m256i*>(to);
    _mm256_storeu_si256(out, row_pixels_avx2(set, row, _mm256_loadu_si256(out)));
}

// A row of a sprite behind the map (`cover` placed at its row): the eight coverage bytes,
// saturated up by 127, are negative where they are non-zero and 127 (above every index minus 1)
// where they are 0. Where the covered pixels are left, the row's bytes are taken down to them
// (negative: transparent); where they are restored, the kept pixels are blended in by their
// signs before the destination's by the transparent ones.
template <class Cover>
[[gnu::target("avx2"), gnu::always_inline]] inline void covered_row_avx2(std::byte* to, __m256i set, __m128i row,
                                                                         const Cover& cover) {
    const __m128i covered = _mm_adds_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cover.coverage)),
                                          _mm_set1_epi8(0x7F));
    auto* out = reinterpret_cast<__m256i*>(to);
    if constexpr (!Cover::restores) {
        sprite_row_avx2(to, set, _mm_min_epi8(row, covered));
    } else {
        const __m256i lanes = _mm256_cvtepi8_epi32(row);
        const __m256 pixels = _mm256_blendv_ps(
            _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(set, lanes)),
            _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cover.saved))),
            _mm256_castsi256_ps(_mm256_cvtepi8_epi32(covered)));
        _mm256_storeu_si256(out, _mm256_castps_si256(_mm256_blendv_ps(
                                     pixels, _mm256_castsi256_ps(_mm256_loadu_si256(out)), _mm256_castsi256_ps(lanes))));
    }
}

// A row as its Cover asks.
template <class Cover>
[[gnu::target("avx2"), gnu::always_inline]] inline void any_row_avx2(std::byte* to, __m256i set, __m128i row,
                                                                     const Cover& cover) {
    if constexpr (Cover::hides) {
        covered_row_avx2(to, set, row, cover);
    } else {
        sprite_row_avx2(to, set, row);
    }
}

// A sprite wholly inside the destination, its rows taken apart in registers (through memory
// each load would wait for the store of the vector it is in), their addresses from two
// strides (a base, an index register times 1, 2 or 4).
template <class Cover>
[[gnu::target("avx2"), gnu::always_inline]] inline void whole_sprite_avx2(std::byte* to, std::ptrdiff_t stride,
                                                                          std::ptrdiff_t stride3, __m256i set,
                                                                          __m256i lo, __m256i hi, const Cover& cover) {
    std::byte* const to1 = to + stride;
    const __m128i rows01 = _mm256_castsi256_si128(lo), rows23 = _mm256_extracti128_si256(lo, 1);
    const __m128i rows45 = _mm256_castsi256_si128(hi), rows67 = _mm256_extracti128_si256(hi, 1);
    any_row_avx2(to, set, rows01, cover);
    any_row_avx2(to1, set, _mm_unpackhi_epi64(rows01, rows01), cover.down(1));
    any_row_avx2(to + 2 * stride, set, rows23, cover.down(2));
    any_row_avx2(to + stride3, set, _mm_unpackhi_epi64(rows23, rows23), cover.down(3));
    any_row_avx2(to + 4 * stride, set, rows45, cover.down(4));
    any_row_avx2(to1 + 4 * stride, set, _mm_unpackhi_epi64(rows45, rows45), cover.down(5));
    any_row_avx2(to + 2 * stride3, set, rows67, cover.down(6));
    any_row_avx2(to1 + 2 * stride3, set, _mm_unpackhi_epi64(rows67, rows67), cover.down(7));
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
// transparent (-1, where the shuffle control has its sign bit). `cover` is at the coverage's
// pixel (0, 0) and the sprite's first kept row.
template <class Cover>
[[gnu::target("avx2"), gnu::noinline]] void draw_cut_sprite_avx2(const PixelGeometry& destination, __m256i lo,
                                                                 __m256i hi, __m256i set, std::int64_t row,
                                                                 std::int64_t column, Cover cover) {
    alignas(32) std::int8_t rows[tile_size * tile_size];
    const int y0 = row < 0 ? static_cast<int>(-row) : 0;
    const int y1 = static_cast<int>(std::min<std::int64_t>(tile_size, destination.rows - row));
    const std::int64_t start = std::clamp<std::int64_t>(column, 0, destination.columns - tile_size);
    const __m256i shift = control_avx2(sprite_shifts.control[start - column + tile_size - 1]);
    const __m256i none = _mm256_set1_epi8(-1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows),
                       _mm256_blendv_epi8(_mm256_shuffle_epi8(lo, shift), none, shift));
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows + 32),
                       _mm256_blendv_epi8(_mm256_shuffle_epi8(hi, shift), none, shift));
    std::byte* to_row = destination.data + (row + y0) * destination.row_stride +
                        start * static_cast<std::ptrdiff_t>(sizeof(std::uint32_t));
    Cover row_cover = cover.at(row + y0, start, y0);
    for (int y = y0; y < y1; ++y, to_row += destination.row_stride, row_cover = row_cover.down(1)) {
        any_row_avx2(to_row, set, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows + y * tile_size)), row_cover);
    }
}

// A colour set's lanes: from the pixels of every colour set made once per call (`pixels`, three
// a set and one more, so that a set's four read are inside), or from its bytes where null.
template <bool Tabled>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i lanes_of(const std::uint32_t* pixels,
                                                                    const std::uint8_t* colors, std::int64_t set) {
    if constexpr (Tabled) {
        // Lane 3 holds the next set's first pixel: no index minus 1 picks it.
        return _mm256_zextsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + set * color_set_bytes)));
    } else {
        return set_lanes_avx2(colors + set * color_set_bytes);
    }
}

// The pixels of the bytes of `count` colour sets (indices past the palette read as some
// colour: only sets that no sprite uses may have them), eight at a time from the palette.
[[gnu::target("avx2")]] void set_pixels_avx2(const std::uint8_t* colors, std::ptrdiff_t count,
                                             std::uint32_t* pixels) {
    alignas(32) std::uint8_t bytes[sprite_set_table * color_set_bytes + 8] = {};
    std::memcpy(bytes, colors, static_cast<std::size_t>(count * color_set_bytes));
    const __m256i last_index = _mm256_set1_epi32(palette_size - 1);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(opaque_alpha));
    const auto* palette = reinterpret_cast<const int*>(master_palette.data());
    for (std::ptrdiff_t k = 0; k <= count * color_set_bytes; k += 8) {  // and the one past the last set
        const __m256i indices = _mm256_and_si256(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + k))), last_index);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels + k),
                            _mm256_or_si256(_mm256_i32gather_epi32(palette, indices, 4), alpha));
    }
}

// The AVX2 build's lanes (not always_inline: the walk is built without AVX2 and inlines them
// where it is inlined into an AVX2 function). A set table holds each set's three pixels and
// one more (lanes_of).
struct Avx2Sprites {
    using Set = std::uint32_t;
    static constexpr std::size_t set_table_size = sprite_set_table * color_set_bytes + 8;

    [[gnu::target("avx2")]] static void make_sets(const std::uint8_t* colors, std::ptrdiff_t count, Set* sets) {
        set_pixels_avx2(colors, count, sets);
    }
    // A sprite of `Pieces` tiles (`upper`, then `lower` for a tall one) wholly inside, `cover`
    // placed at its top-left pixel; both tiles decoded before a row is drawn.
    template <bool Tabled, int Pieces, class Cover>
    [[gnu::target("avx2")]] static void whole(std::byte* to, std::ptrdiff_t stride, std::ptrdiff_t stride3,
                                              const std::uint8_t* upper, const std::uint8_t* lower, unsigned flips,
                                              const Set* sets, const std::uint8_t* colors, std::int64_t set,
                                              const Cover& cover) {
        const __m256i lanes = lanes_of<Tabled>(sets, colors, set);
        __m256i lo, hi;
        sprite_rows_avx2(upper, flips, lo, hi);
        if constexpr (Pieces == 2) {
            __m256i lower_lo, lower_hi;
            sprite_rows_avx2(lower, flips, lower_lo, lower_hi);
            whole_sprite_avx2(to, stride, stride3, lanes, lo, hi, cover);
            whole_sprite_avx2(to + 2 * stride3 + 2 * stride, stride, stride3, lanes, lower_lo, lower_hi,
                              cover.down(tile_size));
        } else {
            whole_sprite_avx2(to, stride, stride3, lanes, lo, hi, cover);
        }
    }
    template <bool Tabled, class Cover>
    [[gnu::target("avx2")]] static void cut(const PixelGeometry& destination, const std::uint8_t* tile,
                                            unsigned flips, const Set* sets, const std::uint8_t* colors,
                                            std::int64_t set, std::int64_t row, std::int64_t column,
                                            const Cover& cover) {
        __m256i lo, hi;
        sprite_rows_avx2(tile, flips, lo, hi);
        draw_cut_sprite_avx2(destination, lo, hi, lanes_of<Tabled>(sets, colors, set), row, column, cover);
    }
};
#endif

// The portable build's lanes: a set table holds each set's pixel pairs, and quads for the
// first few.
struct PairSprites {
    struct Set {
        PixelPairs pairs;
        const PixelQuads* quads;  // null: none
    };
    static constexpr std::size_t set_table_size = sprite_set_table;

    // The pixels of a set's bytes (indices past the palette read as some colour: only sets that
    // no sprite uses may have them).
    static void set_pixels(const std::uint8_t* set, std::uint32_t (&pixels)[4]) {
        const auto pixel = [](std::uint8_t index) { return opaque_alpha | master_palette[index % palette_size]; };
        pixels[0] = 0;
        for (int k = 0; k < 3; ++k) {
            pixels[k + 1] = pixel(set[k]);
        }
    }
    static void make_sets(const std::uint8_t* colors, std::ptrdiff_t count, Set* sets) {
        QuadClaims claims;  // the walk makes no more
        for (std::ptrdiff_t k = 0; k < count; ++k) {
            std::uint32_t pixels[4];
            set_pixels(colors + k * color_set_bytes, pixels);
            sets[k].pairs.make(pixels);
            sets[k].quads = claims.quads(pixels, sets[k].pairs);
        }
    }
    // Draws the rows of `rows` from `to` on, `stride` apart (each moved by `shift`, the index
    // bytes shifted in 0: transparent) through the set's tables, `cover` placed at row y0.
    template <bool Tabled, class Cover>
    [[gnu::always_inline]] static void draw_rows(std::byte* to, std::ptrdiff_t stride, const std::uint64_t* rows,
                                                 int y0, int y1, int shift, const Set* sets,
                                                 const std::uint8_t* colors, std::int64_t set, Cover cover) {
        const auto moved = [shift](std::uint64_t row) { return shift >= 0 ? row >> (8 * shift) : row << (-8 * shift); };
        const auto each_row = [&](auto draw_row) __attribute__((always_inline)) {
            for (int y = y0; y < y1; ++y, to += stride, cover = cover.down(1)) {
                const std::uint64_t indices = moved(rows[y]);
                if constexpr (Cover::hides) {
                    std::uint64_t bytes;
                    std::memcpy(&bytes, cover.coverage, sizeof bytes);
                    const std::uint64_t covered = nonzero_bytes(bytes);
                    draw_row(indices & ~covered);
                    if constexpr (Cover::restores) {
                        restore_pixels(to, cover.saved, covered & nonzero_bytes(indices));
                    }
                } else {
                    draw_row(indices);
                }
            }
        };
        if constexpr (Tabled) {
            if (sets[set].quads != nullptr) {
                const PixelQuads& quads = *sets[set].quads;
                each_row([&](std::uint64_t indices) __attribute__((always_inline)) { draw_quad_row(to, quads, indices); });
                return;
            }
        }
        PixelPairs own;
        if constexpr (!Tabled) {
            std::uint32_t pixels[4];
            set_pixels(colors + set * color_set_bytes, pixels);
            own.make(pixels);
        }
        const PixelPairs& pairs = Tabled ? sets[set].pairs : own;
        each_row([&](std::uint64_t indices) __attribute__((always_inline)) { draw_pair_row(to, pairs, indices); });
    }
    // 0xFF in each byte of `bytes` that is not 0, 0 in the others.
    [[gnu::always_inline]] static std::uint64_t nonzero_bytes(std::uint64_t bytes) {
        constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7F;
        return (((((bytes & low_bits) + low_bits) | bytes) & ~low_bits) >> 7) * 0xFF;
    }
    // The kept pixels at the bytes of `restored` that are 0xFF (the others 0).
    [[gnu::always_inline]] static void restore_pixels(std::byte* to, const std::uint32_t* saved, std::uint64_t restored) {
        for (std::uint64_t bits = restored & 0x0101010101010101; bits != 0; bits &= bits - 1) {
            const int x = __builtin_ctzll(bits) / 8;
            store_pixel(to + x * static_cast<std::ptrdiff_t>(sizeof(std::uint32_t)), saved[x]);
        }
    }
    template <bool Tabled, int Pieces, class Cover>
    [[gnu::always_inline]] static void whole(std::byte* to, std::ptrdiff_t stride, std::ptrdiff_t,
                                             const std::uint8_t* upper, const std::uint8_t* lower, unsigned flips,
                                             const Set* sets, const std::uint8_t* colors, std::int64_t set,
                                             const Cover& cover) {
        std::uint64_t rows[Pieces * tile_size];
        decode_oriented(upper, flips, rows);
        if constexpr (Pieces == 2) {
            decode_oriented(lower, flips, rows + tile_size);
        }
        draw_rows<Tabled>(to, stride, rows, 0, Pieces * tile_size, 0, sets, colors, set, cover);
    }
    // A sprite cut by an edge of the destination (one at least 8 pixels wide): one row of eight
    // a row inside the destination, moved inside a left or right edge. `cover` is at the
    // coverage's pixel (0, 0) and the sprite's first kept row.
    template <bool Tabled, class Cover>
    [[gnu::noinline]] static void cut(const PixelGeometry& destination, const std::uint8_t* tile, unsigned flips,
                                      const Set* sets, const std::uint8_t* colors, std::int64_t set,
                                      std::int64_t row, std::int64_t column, const Cover& cover) {
        std::uint64_t rows[tile_size];
        decode_oriented(tile, flips, rows);
        const int y0 = row < 0 ? static_cast<int>(-row) : 0;
        const int y1 = static_cast<int>(std::min<std::int64_t>(tile_size, destination.rows - row));
        const std::int64_t start = std::clamp<std::int64_t>(column, 0, destination.columns - tile_size);
        std::byte* to_row = destination.data + (row + y0) * destination.row_stride +
                            start * static_cast<std::ptrdiff_t>(sizeof(std::uint32_t));
        draw_rows<Tabled>(to_row, destination.row_stride, rows, y0, y1, static_cast<int>(start - column), sets, colors,
                          set, cover.at(row + y0, start, y0));
    }
};

// The walk: a sprite wholly inside the destination is straight-line code (a tall one its 16
// rows at once), one cut by an edge is drawn by Lanes::cut a piece at a time, and only a
// destination narrower than a sprite is drawn pixel by pixel. `sets` holds every colour set's
// table where Tabled; otherwise each sprite makes its own. A sprite of two Pieces is its tile
// above the next (the other way round upside down). Where Covers, a sprite behind the map is
// drawn under the table's coverage, with the next of the pixels kept for it where the table
// has them.
template <class Lanes, class Layout, bool Tabled, int Pieces, bool Covers>
[[gnu::always_inline]] inline void walk_sprites(const PixelGeometry& destination, const SpriteTable& table,
                                                Layout layout, const std::byte* first, const std::uint8_t* tiles,
                                                const std::uint8_t* colors, const typename Lanes::Set* sets) {
    std::byte* const data = destination.data;
    const std::ptrdiff_t height = destination.rows, width = destination.columns;
    const std::ptrdiff_t stride = destination.row_stride, stride3 = 3 * stride;
    const std::int64_t at_row = table.at_row, at_column = table.at_column;
    const std::byte* entry = first;
    const std::byte* const end = entry + table.count * layout.pitch;
    constexpr std::ptrdiff_t pixel = sizeof(std::uint32_t);
    // The rows and columns [0, bound) where a sprite (or a piece) lies wholly inside (compared
    // unsigned, so negative ones fail too).
    const auto bound = [](std::ptrdiff_t size, std::ptrdiff_t extent) {
        return static_cast<std::uint64_t>(std::max<std::ptrdiff_t>(size - extent + 1, 0));
    };
    const std::uint64_t row_bound = bound(height, tile_size), column_bound = bound(width, tile_size);
    const std::uint64_t sprite_row_bound = bound(height, Pieces * tile_size);
    const std::uint32_t* kept = table.saved;
    const auto draw = [&](const WalkFields& sprite, const auto& cover) __attribute__((always_inline)) {
        const std::int64_t column = sprite.column + at_column, set = sprite.set, top = sprite.row + at_row;
        const unsigned flips = sprite.flips;
        const bool upside_down = (flips & flip_top_bottom) != 0;
        const std::uint8_t* const first_tile = tiles + sprite.tile * tile_bytes;
        const auto tile_of = [&](int k) __attribute__((always_inline)) { return first_tile + (upside_down ? Pieces - 1 - k : k) * tile_bytes; };
        if constexpr (Pieces == 2) {
            if (static_cast<std::uint64_t>(top) < sprite_row_bound && static_cast<std::uint64_t>(column) < column_bound) {
                Lanes::template whole<Tabled, 2>(data + top * stride + column * pixel, stride, stride3, tile_of(0),
                                                 tile_of(1), flips, sets, colors, set, cover.at(top, column, 0));
                return;
            }
        }
        for (int k = 0; k < Pieces; ++k) {
            const std::int64_t row = top + k * tile_size;
            const auto piece_cover = cover.at(0, 0, k * tile_size);  // its own kept rows
            if (static_cast<std::uint64_t>(row) < row_bound && static_cast<std::uint64_t>(column) < column_bound) {
                Lanes::template whole<Tabled, 1>(data + row * stride + column * pixel, stride, stride3, tile_of(k),
                                                 nullptr, flips, sets, colors, set, piece_cover.at(row, column, 0));
                continue;
            }
            if (row <= -tile_size || row >= height || column <= -tile_size || column >= width) {
                continue;
            }
            if (width < tile_size) {
                draw_narrow_sprite(destination, tile_of(k), flips, colors + set * color_set_bytes, row, column);
                continue;
            }
            Lanes::template cut<Tabled>(destination, tile_of(k), flips, sets, colors, set, row, column, piece_cover);
        }
    };
    for (; entry != end; entry += layout.pitch) {
        const WalkFields sprite = layout.fields(entry);
        if constexpr (Covers) {
            if (sprite.behind) {
                if (kept != nullptr) {
                    draw(sprite, Covered<true>{table.coverage, table.coverage_row, kept});
                    kept += saved_pixels(Pieces * tile_size);
                } else {
                    draw(sprite, Covered<false>{table.coverage, table.coverage_row, nullptr});
                }
                continue;
            }
        }
        draw(sprite, Uncovered{});
    }
}

template <class Lanes, class Layout, int Pieces, bool Covers>
[[gnu::always_inline]] inline void draw_sprites_of(const PixelGeometry& destination, const SpriteTable& table,
                                                   Layout layout, const std::uint8_t* tiles,
                                                   const std::uint8_t* colors) {
    // Backwards from the last row where the first is on top.
    const std::byte* first = table.reversed ? table.data + (table.count - 1) * -layout.pitch : table.data;
    if (Covers && table.saved != nullptr) {
        keep_behind<Layout, Pieces>(destination, table, layout, first);
    }
    if (!(table.color_sets <= sprite_set_table && table.color_sets <= table.count)) {
        walk_sprites<Lanes, Layout, false, Pieces, Covers>(destination, table, layout, first, tiles, colors, nullptr);
        return;
    }
    alignas(32) typename Lanes::Set sets[Lanes::set_table_size];
    Lanes::make_sets(colors, table.color_sets, sets);
    walk_sprites<Lanes, Layout, true, Pieces, Covers>(destination, table, layout, first, tiles, colors, sets);
}

template <class Lanes, bool Covers, class Layout>
[[gnu::always_inline]] inline void draw_sprite_table_of(const PixelGeometry& destination, const SpriteTable& table,
                                                        Layout layout, const std::uint8_t* tiles,
                                                        const std::uint8_t* colors) {
    if (table.height == 2 * tile_size) {
        draw_sprites_of<Lanes, Layout, 2, Covers>(destination, table, layout, tiles, colors);
    } else {
        draw_sprites_of<Lanes, Layout, 1, Covers>(destination, table, layout, tiles, colors);
    }
}

template <class Lanes, bool Covers>
[[gnu::always_inline]] inline void draw_sprite_table_inline(const PixelGeometry& destination, const SpriteTable& table,
                                                            const std::uint8_t* tiles, const std::uint8_t* colors) {
    const std::ptrdiff_t direction = table.reversed ? -1 : 1;
    if (table.records) {
        draw_sprite_table_of<Lanes, Covers>(destination, table, RecordLayout{4 * direction, table.height != tile_size},
                                            tiles, colors);
        return;
    }
    const std::ptrdiff_t pitch = table.row_stride * direction, step = table.column_stride;
    if constexpr (Covers) {
        draw_sprite_table_of<Lanes, Covers>(destination, table, SizedLayout{pitch, step, table.item_size}, tiles, colors);
        return;
    }
    switch (table.item_size) {
        case 1: draw_sprite_table_of<Lanes, Covers>(destination, table, AnyLayout<std::int8_t>{pitch, step}, tiles, colors); break;
        case 2: draw_sprite_table_of<Lanes, Covers>(destination, table, AnyLayout<std::int16_t>{pitch, step}, tiles, colors); break;
        case 4:
            if (pitch == PackedLayout::pitch && step == PackedLayout::step) {
                draw_sprite_table_of<Lanes, Covers>(destination, table, PackedLayout{}, tiles, colors);
            } else {
                draw_sprite_table_of<Lanes, Covers>(destination, table, AnyLayout<std::int32_t>{pitch, step}, tiles, colors);
            }
            break;
        default: draw_sprite_table_of<Lanes, Covers>(destination, table, AnyLayout<std::int64_t>{pitch, step}, tiles, colors); break;
    }
}

// Each build's walk with a coverage is a function of its own: inlined into the other, its code
// would stand between the plain walk's, which then runs slower.
[[gnu::noinline]] void draw_covered_sprite_table_portable(const PixelGeometry& destination, const SpriteTable& table,
                                                          const std::uint8_t* tiles, const std::uint8_t* colors) {
    draw_sprite_table_inline<PairSprites, true>(destination, table, tiles, colors);
}

void draw_sprite_table_portable(const PixelGeometry& destination, const SpriteTable& table, const std::uint8_t* tiles,
                                const std::uint8_t* colors) {
    if (table.coverage != nullptr) {
        draw_covered_sprite_table_portable(destination, table, tiles, colors);
        return;
    }
    draw_sprite_table_inline<PairSprites, false>(destination, table, tiles, colors);
}

#ifdef PIXMURAL_AVX2
[[gnu::target("avx2"), gnu::flatten, gnu::noinline]] void draw_covered_sprite_table_avx2(
    const PixelGeometry& destination, const SpriteTable& table, const std::uint8_t* tiles, const std::uint8_t* colors) {
    draw_sprite_table_inline<Avx2Sprites, true>(destination, table, tiles, colors);
}

[[gnu::target("avx2"), gnu::flatten]] void draw_sprite_table_avx2(const PixelGeometry& destination,
                                                                  const SpriteTable& table, const std::uint8_t* tiles,
                                                                  const std::uint8_t* colors) {
    if (table.coverage != nullptr) {
        draw_covered_sprite_table_avx2(destination, table, tiles, colors);
        return;
    }
    draw_sprite_table_inline<Avx2Sprites, false>(destination, table, tiles, colors);
}
#endif

}  // namespace

const SpriteTableLoops sprite_table_loops = walks_for_this_cpu<SpriteTableLoops>(
    WithFastWalks<SpriteTableLoops>{{nullptr, nullptr}, {packed_in_range_portable, draw_sprite_table_portable}}
#ifdef PIXMURAL_AVX2
    ,
    WithFastWalks<SpriteTableLoops>{{nullptr, nullptr}, {packed_in_range_avx2, draw_sprite_table_avx2}}
#endif
);

}  // namespace pixmural
