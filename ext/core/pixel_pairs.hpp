// A row of eight pixels drawn from its eight colour-index bytes (0-3, as decoded tiles hold
// them) on 16-byte vectors, for the portable builds of the layers' walks: each pair of pixels
// comes from a table of the 16 pairs of a colour set's pixels, and lanes of colour index 0 keep
// the destination's pixel. No 16-byte vector picks 32-bit lanes by index on every target (SSE2
// has no such shuffle), and two index bytes side by side make one table index with a shift and
// an OR.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/pixel_loops.hpp"

namespace pixmural {

// The pixels of the index pairs (i, j), i the left pixel's, at entry i + 4 j (the left pixel in
// the low half). Colour index 0's pixel must be 0 and every other not 0.
struct PixelPairs {
    std::uint64_t pair[16];

    void make(const std::uint32_t (&pixel_of_index)[4]) {
        for (unsigned k = 0; k < 16; ++k) {
            pair[k] = pixel_of_index[k & 3] | static_cast<std::uint64_t>(pixel_of_index[k >> 2]) << 32;
        }
    }
};

// Four pixels over the destination's at `out`: `pixels` where they are drawn (not 0).
[[gnu::always_inline]] inline void draw_four_pixels(std::byte* out, u32x4 pixels) {
    u32x4 under;
    std::memcpy(&under, out, sizeof under);
    const u32x4 result = pixels | (under & reinterpret_cast<u32x4>(pixels == 0));
    std::memcpy(out, &result, sizeof result);
}

[[gnu::always_inline]] inline void draw_four_pixels(std::byte* out, std::uint64_t first, std::uint64_t second) {
    using u64x2 = std::uint64_t __attribute__((vector_size(16)));
    draw_four_pixels(out, reinterpret_cast<u32x4>(u64x2{first, second}));
}

// The row of index bytes `indices` (byte x pixel x) through `pairs` over the eight pixels at `out`.
[[gnu::always_inline]] inline void draw_pair_row(std::byte* out, const PixelPairs& pairs, std::uint64_t indices) {
    // Byte 2k of `keys` is index byte 2k + 4 * index byte 2k + 1 (each 0-3, so 0-15).
    const std::uint64_t keys = indices | indices >> 6;
    const auto key = [keys](int k) { return static_cast<std::uint8_t>(keys >> (16 * k)); };
    draw_four_pixels(out, pairs.pair[key(0)], pairs.pair[key(1)]);
    draw_four_pixels(out + 4 * sizeof(std::uint32_t), pairs.pair[key(2)], pairs.pair[key(3)]);
}

// The pixels of four index bytes side by side, (i, j, k, l) at entry i + 4 j + 16 k + 64 l: a
// quarter of the work of a row for one load, at the price of making 256 entries a set.
struct PixelQuads {
    u32x4 quad[256];

    void make(const PixelPairs& pairs) {
        using u64x2 = std::uint64_t __attribute__((vector_size(16)));
        for (unsigned k = 0; k < 256; ++k) {
            quad[k] = reinterpret_cast<u32x4>(u64x2{pairs.pair[k & 15], pairs.pair[k >> 4]});
        }
    }
};

// Bits 24-31 and 56-63 of the result are the PixelQuads entries of pixels 0-3 and 4-7 of the
// row of index bytes `indices`: index byte j of each four moved from bit 8j to bit 24 + 2j.
// Every other product of a byte and a term lands on bits of its own (2-bit values at even
// places below 56 and outside 24-31, or past bit 63), so none carries into the entries.
[[gnu::always_inline]] inline std::uint64_t quad_entries(std::uint64_t indices) {
    constexpr std::uint64_t gather = std::uint64_t{1} << 24 | 1u << 18 | 1u << 12 | 1u << 6;
    return indices * gather;
}

// draw_pair_row through `quads`.
[[gnu::always_inline]] inline void draw_quad_row(std::byte* out, const PixelQuads& quads, std::uint64_t indices) {
    const std::uint64_t entries = quad_entries(indices);
    draw_four_pixels(out, quads.quad[static_cast<std::uint8_t>(entries >> 24)]);
    draw_four_pixels(out + 4 * sizeof(std::uint32_t), quads.quad[entries >> 56]);
}

// The two PixelQuads entries of a row of index bytes, pixels 0-3 first: a walk that draws the
// same rows again and again keeps these beside them, and spares itself quad_entries on every
// row.
struct QuadEntries {
    std::uint8_t half[2];
};

// The QuadEntries of two rows of index bytes, whose 32-bit lanes are the rows' four-byte
// halves b0-b3 (0-3 each): entry b0 + 4 b1 + 16 b2 + 64 b3 of each half, as quad_entries gives
// it, in the 16-bit lanes of the low 8 bytes of the result, by shifts and ORs.
[[gnu::always_inline]] inline u32x4 two_rows_quad_entries(u32x4 rows) {
    using u64x2 = std::uint64_t __attribute__((vector_size(16)));
    static_assert(std::endian::native == std::endian::little);
    u32x4 entry = rows | rows >> 6;  // b0 + 4 b1 in bits 0-3, b2 + 4 b3 in bits 16-19
    entry = (entry | entry >> 12) & 0xFF;
    // Each row's two entries into the low 32 bits of its 64-bit lane, then those side by side.
    const auto wide = reinterpret_cast<u64x2>(entry);
    const auto moved = reinterpret_cast<u32x4>(wide | wide >> 16);
    return __builtin_shufflevector(moved, moved, 0, 2, 0, 2);
}

// Four pixels of `quads` over the four pixels `under` (where the entry's pixel is 0, colour
// index 0, the destination's stays).
[[gnu::always_inline]] inline u32x4 quad_over(const PixelQuads& quads, unsigned entry, u32x4 under) {
    const u32x4 pixels = quads.quad[entry];
    return pixels | (under & reinterpret_cast<u32x4>(pixels == 0));
}

// Rows drawn through `quads` from their QuadEntries, `Rows` rows `row_stride` apart from
// `out`: the left halves of every row, then the right halves, each half's rows all loaded
// before the first is stored. Rows 4 KiB apart (four rows of a 256-pixel canvas) would
// otherwise make a load wait for the store before it, whose address looks the same to the
// CPU's quick check (a right half's never looks like a left half's); and half a cell's rows
// fit the registers of every target, where all of them would spill some to the stack.
template <int Rows>
[[gnu::always_inline]] inline void draw_quad_entry_rows(std::byte* out, std::ptrdiff_t row_stride,
                                                        const PixelQuads& quads, const QuadEntries* entries) {
    static_assert(sizeof(QuadEntries) == 2 && std::endian::native == std::endian::little);
    constexpr std::ptrdiff_t half = 4 * sizeof(std::uint32_t);
    static_assert(Rows % 4 == 0);
    // Byte 2y + h of four[y / 4] is row y's entry of half h.
    std::uint64_t four[Rows / 4];
    std::memcpy(four, entries, sizeof four);
    for (int h = 0; h < 2; ++h) {
        std::byte* const to = out + h * half;
        u32x4 under[Rows];
        for (int y = 0; y < Rows; ++y) {
            std::memcpy(&under[y], to + y * row_stride, sizeof(u32x4));
        }
        for (int y = 0; y < Rows; ++y) {
            const auto entry = static_cast<std::uint8_t>(four[y / 4] >> (8 * (2 * (y % 4) + h)));
            const u32x4 result = quad_over(quads, entry, under[y]);
            std::memcpy(to + y * row_stride, &result, sizeof result);
        }
    }
}

// The colour sets' PixelQuads kept from one walk to the next, each with the pixels it was made
// of: a frame loop draws with the same few sets every frame, and making a set's 256 entries
// costs about a twentieth of drawing a 32x30 map. One per thread, as the layers' decoded bank
// (nothing else runs in a thread while a walk uses it).
struct QuadCache {
    static constexpr int slots = 8;
    std::uint32_t pixels[slots][4] = {};
    bool filled[slots] = {};
    int next = 0;
    PixelQuads quads[slots] = {};
};
inline constinit thread_local QuadCache quad_cache;

// The slots of quad_cache one walk uses: each set's quads found or made once, never replaced
// while the walk may still draw with them.
class QuadClaims {
public:
    // The quads of the set of `pixels`, whose pairs are `pairs`; null where the walk has
    // claimed every slot.
    const PixelQuads* quads(const std::uint32_t (&pixels)[4], const PixelPairs& pairs) {
        if (count_ == QuadCache::slots) {
            return nullptr;
        }
        QuadCache& cache = quad_cache;
        int slot = 0;
        while (slot < QuadCache::slots &&
               !(cache.filled[slot] && std::memcmp(cache.pixels[slot], pixels, sizeof pixels) == 0)) {
            ++slot;
        }
        if (slot == QuadCache::slots || (claimed_ >> slot & 1) != 0) {
            // A slot that this walk does not use (there is one: it claims at most all of them).
            while ((claimed_ >> cache.next & 1) != 0) {
                cache.next = (cache.next + 1) % QuadCache::slots;
            }
            slot = cache.next;
            cache.next = (cache.next + 1) % QuadCache::slots;
            cache.quads[slot].make(pairs);
            std::memcpy(cache.pixels[slot], pixels, sizeof pixels);
            cache.filled[slot] = true;
        }
        claimed_ |= 1u << slot;
        ++count_;
        return cache.quads + slot;
    }

private:
    unsigned claimed_ = 0;  // bit k: slot k
    int count_ = 0;
};

}  // namespace pixmural
