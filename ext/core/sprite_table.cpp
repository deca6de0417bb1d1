// The sprite table walk: one source for both builds, over a Lanes class that draws a sprite's
// rows (whole, or cut by an edge) from its tile's 16 bytes in its orientation. Tables and
// 4-byte records are read through one layout each; a tall sprite is its two tiles drawn as two
// sprites.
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

// A sprite's fields as the walk reads them: its top-left pixel, its (first) tile, its set and
// its flips (bit 2, behind the map, dropped: it means nothing without a coverage).
struct WalkFields {
    std::int64_t row, column, tile, set;
    unsigned flips;
};

// Where a sprite's fields are: table rows at any strides (walked backwards with a negative
// pitch), in the packed layout, or 4-byte records.
template <class T>
struct AnyLayout {
    std::ptrdiff_t pitch, step;
    WalkFields fields(const std::byte* entry) const {
        return {load_field<T>(entry), load_field<T>(entry + step), load_field<T>(entry + 2 * step),
                load_field<T>(entry + 3 * step), static_cast<unsigned>(load_field<T>(entry + 4 * step)) & flip_bits};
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
                attributes >> 6};
    }
};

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

// A sprite wholly inside the destination, its rows taken apart in registers (through memory
// each load would wait for the store of the vector it is in), their addresses from two
// strides (a base, an index register times 1, 2 or 4).
[[gnu::target("avx2"), gnu::always_inline]] inline void whole_sprite_avx2(std::byte* to, std::ptrdiff_t stride,
                                                                          std::ptrdiff_t stride3, __m256i set,
                                                                          __m256i lo, __m256i hi) {
    std::byte* const to1 = to + stride;
    const __m128i rows01 = _mm256_castsi256_si128(lo), rows23 = _mm256_extracti128_si256(lo, 1);
    const __m128i rows45 = _mm256_castsi256_si128(hi), rows67 = _mm256_extracti128_si256(hi, 1);
    sprite_row_avx2(to, set, rows01);
    sprite_row_avx2(to1, set, _mm_unpackhi_epi64(rows01, rows01));
    sprite_row_avx2(to + 2 * stride, set, rows23);
    sprite_row_avx2(to + stride3, set, _mm_unpackhi_epi64(rows23, rows23));
    sprite_row_avx2(to + 4 * stride, set, rows45);
    sprite_row_avx2(to1 + 4 * stride, set, _mm_unpackhi_epi64(rows45, rows45));
    sprite_row_avx2(to + 2 * stride3, set, rows67);
    sprite_row_avx2(to1 + 2 * stride3, set, _mm_unpackhi_epi64(rows67, rows67));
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
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows),
                       _mm256_blendv_epi8(_mm256_shuffle_epi8(lo, shift), none, shift));
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows + 32),
                       _mm256_blendv_epi8(_mm256_shuffle_epi8(hi, shift), none, shift));
    std::byte* to_row = destination.data + (row + y0) * destination.row_stride +
                        start * static_cast<std::ptrdiff_t>(sizeof(std::uint32_t));
    for (int y = y0; y < y1; ++y, to_row += destination.row_stride) {
        sprite_row_avx2(to_row, set, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows + y * tile_size)));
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
    template <bool Tabled>
    [[gnu::target("avx2")]] static void whole(std::byte* to, std::ptrdiff_t stride, std::ptrdiff_t stride3,
                                              const std::uint8_t* tile, unsigned flips, const Set* sets,
                                              const std::uint8_t* colors, std::int64_t set) {
        const __m256i lanes = lanes_of<Tabled>(sets, colors, set);
        __m256i lo, hi;
        sprite_rows_avx2(tile, flips, lo, hi);
        whole_sprite_avx2(to, stride, stride3, lanes, lo, hi);
    }
    template <bool Tabled>
    [[gnu::target("avx2")]] static void cut(const PixelGeometry& destination, const std::uint8_t* tile,
                                            unsigned flips, const Set* sets, const std::uint8_t* colors,
                                            std::int64_t set, std::int64_t row, std::int64_t column) {
        __m256i lo, hi;
        sprite_rows_avx2(tile, flips, lo, hi);
        draw_cut_sprite_avx2(destination, lo, hi, lanes_of<Tabled>(sets, colors, set), row, column);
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
    // bytes shifted in 0: transparent) through the set's tables.
    template <bool Tabled>
    [[gnu::always_inline]] static void draw_rows(std::byte* to, std::ptrdiff_t stride, const std::uint64_t* rows,
                                                 int y0, int y1, int shift, const Set* sets,
                                                 const std::uint8_t* colors, std::int64_t set) {
        const auto moved = [shift](std::uint64_t row) { return shift >= 0 ? row >> (8 * shift) : row << (-8 * shift); };
        if constexpr (Tabled) {
            if (sets[set].quads != nullptr) {
                for (int y = y0; y < y1; ++y, to += stride) {
                    draw_quad_row(to, *sets[set].quads, moved(rows[y]));
                }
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
        for (int y = y0; y < y1; ++y, to += stride) {
            draw_pair_row(to, pairs, moved(rows[y]));
        }
    }
    template <bool Tabled>
    [[gnu::always_inline]] static void whole(std::byte* to, std::ptrdiff_t stride, std::ptrdiff_t,
                                             const std::uint8_t* tile, unsigned flips, const Set* sets,
                                             const std::uint8_t* colors, std::int64_t set) {
        std::uint64_t rows[tile_size];
        decode_oriented(tile, flips, rows);
        draw_rows<Tabled>(to, stride, rows, 0, tile_size, 0, sets, colors, set);
    }
    // A sprite cut by an edge of the destination (one at least 8 pixels wide): one row of eight
    // a row inside the destination, moved inside a left or right edge.
    template <bool Tabled>
    [[gnu::noinline]] static void cut(const PixelGeometry& destination, const std::uint8_t* tile, unsigned flips,
                                      const Set* sets, const std::uint8_t* colors, std::int64_t set,
                                      std::int64_t row, std::int64_t column) {
        std::uint64_t rows[tile_size];
        decode_oriented(tile, flips, rows);
        const int y0 = row < 0 ? static_cast<int>(-row) : 0;
        const int y1 = static_cast<int>(std::min<std::int64_t>(tile_size, destination.rows - row));
        const std::int64_t start = std::clamp<std::int64_t>(column, 0, destination.columns - tile_size);
        std::byte* to_row = destination.data + (row + y0) * destination.row_stride +
                            start * static_cast<std::ptrdiff_t>(sizeof(std::uint32_t));
        draw_rows<Tabled>(to_row, destination.row_stride, rows, y0, y1, static_cast<int>(start - column), sets, colors,
                          set);
    }
};

// The walk: a sprite wholly inside the destination is straight-line code, one cut by an edge
// is drawn by Lanes::cut, and only a destination narrower than a sprite is drawn
// pixel by pixel. `sets` holds every colour set's table where Tabled; otherwise each sprite
// makes its own. A sprite of two Pieces is its tile above the next (the other way round upside
// down).
template <class Lanes, class Layout, bool Tabled, int Pieces>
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
    // The rows and columns [0, bound) where a sprite lies wholly inside (compared unsigned, so
    // negative ones fail too).
    const auto row_bound = static_cast<std::uint64_t>(std::max<std::ptrdiff_t>(height - tile_size + 1, 0));
    const auto column_bound = static_cast<std::uint64_t>(std::max<std::ptrdiff_t>(width - tile_size + 1, 0));
    for (; entry != end; entry += layout.pitch) {
        const WalkFields sprite = layout.fields(entry);
        const std::int64_t column = sprite.column + at_column, set = sprite.set;
        const unsigned flips = sprite.flips;
        for (int k = 0; k < Pieces; ++k) {
            const std::int64_t row = sprite.row + at_row + k * tile_size;
            const int part = (flips & flip_top_bottom) != 0 ? Pieces - 1 - k : k;
            const std::uint8_t* const tile = tiles + (sprite.tile + part) * tile_bytes;
            if (static_cast<std::uint64_t>(row) < row_bound && static_cast<std::uint64_t>(column) < column_bound) {
                Lanes::template whole<Tabled>(data + row * stride + column * pixel, stride, stride3, tile, flips, sets,
                                              colors, set);
                continue;
            }
            if (row <= -tile_size || row >= height || column <= -tile_size || column >= width) {
                continue;
            }
            if (width < tile_size) {
                draw_narrow_sprite(destination, tile, flips, colors + set * color_set_bytes, row, column);
                continue;
            }
            Lanes::template cut<Tabled>(destination, tile, flips, sets, colors, set, row, column);
        }
    }
}

template <class Lanes, class Layout, int Pieces>
[[gnu::always_inline]] inline void draw_sprites_of(const PixelGeometry& destination, const SpriteTable& table,
                                             Layout layout, const std::uint8_t* tiles, const std::uint8_t* colors) {
    // Backwards from the last row where the first is on top.
    const std::byte* first = table.reversed ? table.data + (table.count - 1) * -layout.pitch : table.data;
    if (!(table.color_sets <= sprite_set_table && table.color_sets <= table.count)) {
        walk_sprites<Lanes, Layout, false, Pieces>(destination, table, layout, first, tiles, colors, nullptr);
        return;
    }
    alignas(32) typename Lanes::Set sets[Lanes::set_table_size];
    Lanes::make_sets(colors, table.color_sets, sets);
    walk_sprites<Lanes, Layout, true, Pieces>(destination, table, layout, first, tiles, colors, sets);
}

template <class Lanes, class Layout>
[[gnu::always_inline]] inline void draw_sprite_table_of(const PixelGeometry& destination, const SpriteTable& table,
                                                  Layout layout, const std::uint8_t* tiles,
                                                  const std::uint8_t* colors) {
    if (table.height == 2 * tile_size) {
        draw_sprites_of<Lanes, Layout, 2>(destination, table, layout, tiles, colors);
    } else {
        draw_sprites_of<Lanes, Layout, 1>(destination, table, layout, tiles, colors);
    }
}

template <class Lanes>
[[gnu::always_inline]] inline void draw_sprite_table_inline(const PixelGeometry& destination, const SpriteTable& table,
                                                            const std::uint8_t* tiles, const std::uint8_t* colors) {
    const std::ptrdiff_t direction = table.reversed ? -1 : 1;
    if (table.records) {
        draw_sprite_table_of<Lanes>(destination, table, RecordLayout{4 * direction, table.height != tile_size}, tiles,
                             colors);
        return;
    }
    const std::ptrdiff_t pitch = table.row_stride * direction, step = table.column_stride;
    switch (table.item_size) {
        case 1: draw_sprite_table_of<Lanes>(destination, table, AnyLayout<std::int8_t>{pitch, step}, tiles, colors); break;
        case 2: draw_sprite_table_of<Lanes>(destination, table, AnyLayout<std::int16_t>{pitch, step}, tiles, colors); break;
        case 4:
            if (pitch == PackedLayout::pitch && step == PackedLayout::step) {
                draw_sprite_table_of<Lanes>(destination, table, PackedLayout{}, tiles, colors);
            } else {
                draw_sprite_table_of<Lanes>(destination, table, AnyLayout<std::int32_t>{pitch, step}, tiles, colors);
            }
            break;
        default: draw_sprite_table_of<Lanes>(destination, table, AnyLayout<std::int64_t>{pitch, step}, tiles, colors); break;
    }
}

void draw_sprite_table_portable(const PixelGeometry& destination, const SpriteTable& table, const std::uint8_t* tiles,
                                const std::uint8_t* colors) {
    draw_sprite_table_inline<PairSprites>(destination, table, tiles, colors);
}

#ifdef PIXMURAL_AVX2
[[gnu::target("avx2"), gnu::flatten]] void draw_sprite_table_avx2(const PixelGeometry& destination,
                                                                  const SpriteTable& table, const std::uint8_t* tiles,
                                                                  const std::uint8_t* colors) {
    draw_sprite_table_inline<Avx2Sprites>(destination, table, tiles, colors);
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
