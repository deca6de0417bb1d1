// The sprites of a frame (behind the map, the first on top, other values, uint8 destinations)
// drawn piece by piece, row by row.
#include <algorithm>
#include <cstring>

#include "core/cell_loop_builds.hpp"
#include "core/cpu_features.hpp"

namespace pixmural {
namespace {

// Which of a piece row's eight pixels (bit x) have a colour index 1-3.
[[gnu::always_inline]] inline unsigned opaque_bits(std::uint64_t indices) {
    // Index byte 0 gives a clear bit, so index bytes 1, 0, 2 followed by zeros give bits 0 and 2,
    // that is 5.
    unsigned bits = 0;
    for (int x = 0; x < tile_size; ++x) {
        bits |= ((indices >> (8 * x)) & 0xFF) != 0 ? 1u << x : 0u;
    }
    return bits;
}

// Stores at offset `out` (+ x steps) from the destination's data each pixel x of `drawn`: the
// kept element saved[x] where bit x of `restored` is set, the value of its colour index otherwise.
[[gnu::always_inline]] inline void store_drawn(const SpriteTargets& targets, std::ptrdiff_t out, unsigned drawn,
                                               unsigned restored, std::uint64_t indices, const std::uint32_t* values,
                                               const std::uint32_t* saved) {
    const PixelGeometry& destination = targets.destination;
    // Each pass handles the lowest set bit and then clears it, so the work follows the number of
    // drawn pixels and zero stores nothing.
    for (; drawn != 0; drawn &= drawn - 1) {
        const int x = __builtin_ctz(drawn);
        // `saved` is read only where a bit of `restored` is set, so it may be null when `restored`
        // is 0.
        const std::uint32_t value = (restored >> x & 1) != 0 ? saved[x] : values[(indices >> (8 * x)) & 0xFF];
        // `out` can be negative for a piece that starts left of the destination. With column -3,
        // row 0 and a stride of 4 it is -12, and the first pixel kept by the clipping, x = 3,
        // brings it back to 0.
        std::byte* to = destination.data + (out + x * destination.column_stride);
        if (targets.item == 4) {
            store_pixel(to, value);
        } else {
            *to = static_cast<std::byte>(value);
        }
    }
}

// Which pixels x of `drawn` the coverage (at offset `under`) is non-zero at.
[[gnu::always_inline]] inline unsigned covered_portable(const SpriteTargets& targets, std::ptrdiff_t under,
                                                        unsigned drawn) {
    unsigned covered = 0;
    // Coverage is read at drawn pixels alone. The caller has already removed the clipped ones, so
    // a cut piece reads nothing beyond the edge, and the result is a subset of `drawn`.
    for (unsigned bits = drawn; bits != 0; bits &= bits - 1) {
        const int x = __builtin_ctz(bits);
        if (targets.coverage[under + x * targets.coverage_column] != std::byte{0}) {
            covered |= 1u << x;
        }
    }
    return covered;
}

// The portable build's piece rows, pixel by pixel.
struct FrameRowPortable {
    // Returning false sends each piece through the row loop of draw_frame_sprites_inline.
    [[gnu::always_inline]] bool piece(const SpriteTargets&, const FrameSprite&, bool, const std::uint32_t*) const {
        return false;
    }
    [[gnu::always_inline]] unsigned opaque(std::uint64_t indices) const { return opaque_bits(indices); }
    [[gnu::always_inline]] unsigned covered(const SpriteTargets& targets, std::ptrdiff_t under, unsigned drawn,
                                            bool) const {
        return covered_portable(targets, under, drawn);
    }
    [[gnu::always_inline]] void store(const SpriteTargets& targets, std::ptrdiff_t out, unsigned drawn,
                                      unsigned restored, std::uint64_t indices, const std::uint32_t* values,
                                      const std::uint32_t* saved, bool) const {
        store_drawn(targets, out, drawn, restored, indices, values, saved);
    }
};

// Shared walk for both builds; Row supplies the piece and row operations. Where the first sprite
// is on top, the destination under pieces is saved first, then the list is drawn backwards. A
// piece behind the map puts the saved elements back where the map covers it, and so also hides
// sprites drawn earlier there. Otherwise the list is drawn forwards and covered pixels are just
// left out.
template <class Row>
[[gnu::always_inline]] inline void draw_frame_sprites_inline(const SpriteTargets& targets, const FrameSprite* sprites,
                                                             std::size_t count, Row whole_row) {
    const PixelGeometry& destination = targets.destination;
    const std::ptrdiff_t height = destination.rows, width = destination.columns;
    const bool on_top = targets.first_on_top;
    // Gives the piece's own rows [y0, y1) and columns [x0, x1) that fall inside the destination.
    // Column -3 in a width of 160 gives x0 = 3 and x1 = 8; column 155 gives 0 and 5.
    const auto clip = [&](const FrameSprite& sprite, std::ptrdiff_t& y0, std::ptrdiff_t& y1, std::ptrdiff_t& x0,
                          std::ptrdiff_t& x1) {
        y0 = std::max<std::ptrdiff_t>(0, -sprite.row);
        y1 = std::min<std::ptrdiff_t>(tile_size, height - sprite.row);
        x0 = std::max<std::ptrdiff_t>(0, -sprite.column);
        x1 = std::min<std::ptrdiff_t>(tile_size, width - sprite.column);
    };
    // This pass must finish before the drawing loop starts. Saving piece by piece while drawing
    // would pick up pixels of overlapping sprites, and restoring would then show them instead of
    // the map.
    if (on_top && targets.coverage != nullptr) {
        // What the destination holds under each piece behind the map, before anything is drawn.
        for (std::size_t n = 0; n < count; ++n) {
            std::uint32_t* const saved = sprites[n].saved;
            if (saved == nullptr) {
                continue;
            }
            std::ptrdiff_t y0, y1, x0, x1;
            clip(sprites[n], y0, y1, x0, x1);
            // Only the columns need to be whole for this copy; rows cut at the top or bottom are
            // already left out by y0 and y1.
            if (targets.item == 4 && destination.column_stride == 4 && x0 == 0 && x1 == tile_size) {
                // Rows of eight adjacent pixels.
                for (std::ptrdiff_t y = y0; y < y1; ++y) {
                    std::memcpy(saved + static_cast<std::size_t>(y * tile_size),
                                destination.at(sprites[n].row + y, sprites[n].column), tile_size * 4);
                }
                continue;
            }
            for (std::ptrdiff_t y = y0; y < y1; ++y) {
                for (std::ptrdiff_t x = x0; x < x1; ++x) {
                    const std::byte* from = destination.at(sprites[n].row + y, sprites[n].column + x);
                    // Slots keep the piece's 8 by 8 layout in destination order, whatever the
                    // sprite's flips. Slots of clipped pixels stay unwritten, and the drawing loop
                    // does not read them. A one-byte element is widened here and narrowed again
                    // when stored.
                    saved[static_cast<std::size_t>(y * tile_size + x)] =
                        targets.item == 4 ? load_pixel(from) : static_cast<std::uint32_t>(*from);
                }
            }
        }
    }
    for (std::size_t k = 0; k < count; ++k) {
        // Going backwards stores sprite 0 last, which puts it on top.
        const std::size_t n = on_top ? count - 1 - k : k;
        const FrameSprite& sprite = sprites[n];
        const auto row = static_cast<std::ptrdiff_t>(sprite.row), column = static_cast<std::ptrdiff_t>(sprite.column);
        std::ptrdiff_t y0, y1, x0, x1;
        clip(sprite, y0, y1, x0, x1);
        // Only the columns count here, because the vector row operations touch eight elements of
        // one row at a time; a piece cut at the top or bottom can still use them.
        const bool inside = x0 == 0 && x1 == tile_size;
        const bool covered = sprite.behind && targets.coverage != nullptr;
        // A false result must mean that nothing was stored, since the row loop then draws the
        // whole piece. The saved elements are passed only in first-on-top order, and their
        // presence tells `piece` to restore covered pixels and not skip them.
        if (inside && y0 == 0 && y1 == tile_size &&
            whole_row.piece(targets, sprite, covered, on_top ? sprite.saved : nullptr)) {
            continue;
        }
        // Bit x is set for the columns kept. x0 = 3 and x1 = 8 give 0x7F8 & 0xFF = 0xF8; x0 = 0
        // and x1 = 5 give 0xFF & 0x1F = 0x1F.
        const unsigned within = (0xFFu << x0) & (0xFFu >> (tile_size - x1));
        const bool upside_down = (sprite.flips & flip_top_bottom) != 0, mirrored = (sprite.flips & flip_left_right) != 0;
        for (std::ptrdiff_t y = y0; y < y1; ++y) {
            std::uint64_t indices = sprite.rows[upside_down ? tile_size - 1 - y : y];
            // Swapping the bytes puts index byte 7 at pixel 0. It has to come before the masks are
            // made, because `within`, the coverage and the saved elements all go by destination
            // column.
            if (mirrored) {
                indices = __builtin_bswap64(indices);
            }
            unsigned drawn = whole_row.opaque(indices) & within;
            unsigned restored = 0;
            // Offsets, not pointers: a piece cut by the left edge starts outside the arrays.
            if (covered && drawn != 0) {
                const std::ptrdiff_t under = (row + y) * targets.coverage_row + column * targets.coverage_column;
                const unsigned hidden = whole_row.covered(targets, under, drawn, inside);
                // In first-on-top order covered pixels stay in `drawn`, so that the store
                // overwrites lower sprites with the saved element. Dropping them would let those
                // sprites show through. In the other order, leaving them out keeps what is already
                // there.
                if (on_top) {
                    restored = hidden;
                } else {
                    drawn &= ~hidden;
                }
            }
            if (drawn == 0) {
                continue;
            }
            const std::ptrdiff_t out = (row + y) * destination.row_stride + column * destination.column_stride;
            const std::uint32_t* saved = on_top && sprite.saved != nullptr ? sprite.saved + y * tile_size : nullptr;
            whole_row.store(targets, out, drawn, restored, indices, sprite.values, saved, inside);
        }
    }
}

#ifdef PIXMURAL_AVX2
// Lane x all ones where bit x of `mask` is set.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i lanes_of(unsigned mask) {
    // Each lane tests its own bit, and comparing with that bit gives all ones directly. For mask
    // 5, lanes 0 and 2 match, while lane 1 compares 0 with 2 and stays zero.
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(mask)), bits), bits);
}

// A piece row with AVX2: masks from byte compares; where the row lies inside the destination's
// columns, eight coverage bytes at once (where adjacent) and one blend of eight values (where
// the destination's elements are adjacent), pixel by pixel otherwise.
struct FrameRowAvx2 {
    // A piece wholly inside a destination of adjacent pixels (and a coverage of adjacent bytes
    // where it is covered) as eight vector rows; false for anything else.
    [[gnu::target("avx2")]] bool piece(const SpriteTargets& targets, const FrameSprite& sprite, bool covered,
                                       const std::uint32_t* saved) const {
        const PixelGeometry& destination = targets.destination;
        // All refusals happen here, before any store, as the caller's fallback requires. The
        // coverage's column step matters only if the piece is covered; its row step may be
        // anything.
        if (targets.item != 4 || destination.column_stride != 4 || (covered && targets.coverage_column != 1)) {
            return false;
        }
        // Sixteen bytes are loaded, so `values` must have four readable entries, including the one
        // for index 0 that is masked out later. Repeating them in both halves is harmless, as
        // indices 0-3 pick from the lower half.
        const __m256i table =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sprite.values)));
        const bool upside_down = (sprite.flips & flip_top_bottom) != 0;
        // The mirrored order reverses the low eight bytes, matching the byte swap of the row loop.
        const __m128i order = (sprite.flips & flip_left_right) != 0
                                  ? _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15)
                                  : _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        std::byte* out = destination.at(static_cast<std::ptrdiff_t>(sprite.row), static_cast<std::ptrdiff_t>(sprite.column));
        const std::byte* under = covered ? targets.coverage + sprite.row * targets.coverage_row + sprite.column : nullptr;
        for (int y = 0; y < tile_size; ++y, out += destination.row_stride) {
            const __m128i row = _mm_shuffle_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(sprite.rows + (upside_down ? tile_size - 1 - y : y))),
                order);
            const __m256i lanes = _mm256_cvtepu8_epi32(row);
            __m256i pixels = _mm256_permutevar8x32_epi32(table, lanes);
            __m256i drawn = _mm256_cmpgt_epi32(lanes, _mm256_setzero_si256());
            if (covered) {
                // The compare marks uncovered lanes; the xor inverts it, so `hidden` is all ones
                // where the coverage byte is not 0.
                const __m256i hidden = _mm256_xor_si256(
                    _mm256_cmpeq_epi32(
                        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(under + y * targets.coverage_row))),
                        _mm256_setzero_si256()),
                    _mm256_set1_epi32(-1));
                // Restoring changes the values but not `drawn`, so saved elements land only under
                // the sprite's opaque pixels.
                if (saved != nullptr) {
                    pixels = _mm256_blendv_epi8(
                        pixels, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(saved + y * tile_size)), hidden);
                } else {
                    drawn = _mm256_andnot_si256(hidden, drawn);
                }
            }
            auto* to = reinterpret_cast<__m256i*>(out);
            // All eight elements are written back, the undrawn ones with what was just loaded.
            // Earlier sprites' pixels survive because the load comes after their stores.
            _mm256_storeu_si256(to, _mm256_blendv_epi8(_mm256_loadu_si256(to), pixels, drawn));
        }
        return true;
    }
    [[gnu::target("avx2")]] unsigned opaque(std::uint64_t indices) const {
        const __m128i zero = _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(indices)), _mm_setzero_si128());
        // The vector's upper eight bytes are zero and count as transparent, and the inversion also
        // sets bits 16-31, which 0xFF removes. Index bytes 1, 0, 2, then zeros give a movemask of
        // 0xFFFA and a result of 5.
        return ~static_cast<unsigned>(_mm_movemask_epi8(zero)) & 0xFF;
    }
    [[gnu::target("avx2")]] unsigned covered(const SpriteTargets& targets, std::ptrdiff_t under, unsigned drawn,
                                             bool inside) const {
        // Eight bytes are read at once below, which for a cut piece would reach past the row's
        // edge, so such rows are tested pixel by pixel.
        if (!inside || targets.coverage_column != 1) {
            return covered_portable(targets, under, drawn);
        }
        std::uint64_t bytes;
        std::memcpy(&bytes, targets.coverage + under, sizeof bytes);
        const __m128i open = _mm_cmpeq_epi8(_mm_cvtsi64_si128(static_cast<long long>(bytes)), _mm_setzero_si128());
        return drawn & ~static_cast<unsigned>(_mm_movemask_epi8(open));
    }
    [[gnu::target("avx2")]] void store(const SpriteTargets& targets, std::ptrdiff_t out, unsigned drawn,
                                       unsigned restored, std::uint64_t indices, const std::uint32_t* values,
                                       const std::uint32_t* saved, bool inside) const {
        const PixelGeometry& destination = targets.destination;
        // The vector paths write eight adjacent elements, so cut rows and spaced elements go pixel
        // by pixel. So do one-byte rows with pixels to restore, as the byte path below has no
        // blend with the 32-bit saved elements.
        if (!inside || destination.column_stride != targets.item || (targets.item == 1 && restored != 0)) {
            store_drawn(targets, out, drawn, restored, indices, values, saved);
            return;
        }
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
        const __m128i row = _mm_cvtsi64_si128(static_cast<long long>(indices));
        std::byte* to = destination.data + out;
        if (targets.item == 4) {
            __m256i pixels = _mm256_permutevar8x32_epi32(_mm256_broadcastsi128_si256(four), _mm256_cvtepu8_epi32(row));
            // The test also guards the load: `saved` may be null when nothing is restored.
            if (restored != 0) {
                pixels = _mm256_blendv_epi8(pixels, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(saved)),
                                            lanes_of(restored));
            }
            auto* at = reinterpret_cast<__m256i*>(to);
            _mm256_storeu_si256(at, _mm256_blendv_epi8(_mm256_loadu_si256(at), pixels, lanes_of(drawn)));
        } else {
            const __m128i bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, static_cast<char>(128), 0, 0, 0, 0, 0, 0, 0, 0);
            // The upper eight bytes compare 0 with 0 and come out set, which has no effect because
            // only the low eight bytes are stored.
            const __m128i mask = _mm_cmpeq_epi8(_mm_and_si128(_mm_set1_epi8(static_cast<char>(drawn)), bits), bits);
            // Two packs narrow the four values to bytes 0-3 of the table, where the index bytes
            // pick them. The packs saturate, so values up to 255 pass unchanged.
            const __m128i table = _mm_packus_epi16(_mm_packus_epi32(four, four), _mm_setzero_si128());
            auto* at = reinterpret_cast<__m128i*>(to);
            _mm_storel_epi64(at, _mm_blendv_epi8(_mm_loadl_epi64(at), _mm_shuffle_epi8(table, row), mask));
        }
    }
};
#endif

}  // namespace

void draw_frame_sprites_portable(const SpriteTargets& targets, const FrameSprite* sprites, std::size_t count) {
    draw_frame_sprites_inline(targets, sprites, count, FrameRowPortable{});
}

#ifdef PIXMURAL_AVX2
// Call this only on a CPU with AVX2. The shared walk is forced inline, so its body is compiled for
// AVX2 inside this function.
[[gnu::target("avx2")]] void draw_frame_sprites_avx2(const SpriteTargets& targets, const FrameSprite* sprites,
                                                     std::size_t count) {
    draw_frame_sprites_inline(targets, sprites, count, FrameRowAvx2{});
}
#endif

}  // namespace pixmural
