// A row of eight pixels drawn from its eight colour-index bytes (0-3, as decoded tiles hold
// them) on 16-byte vectors, for the portable builds of the layers' walks: each pair of pixels
// comes from a table of the 16 pairs of a colour set's pixels, and lanes of colour index 0 keep
// the destination's pixel. No 16-byte vector picks 32-bit lanes by index on every target (SSE2
// has no such shuffle), and two index bytes side by side make one table index with a shift and
// an OR.
#pragma once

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

// draw_pair_row through `quads`.
[[gnu::always_inline]] inline void draw_quad_row(std::byte* out, const PixelQuads& quads, std::uint64_t indices) {
    // Bits 24-31 and 56-63 of `keys` are the entries of pixels 0-3 and 4-7: index byte j of
    // each four moved from bit 8j to bit 24 + 2j. Every other product of a byte and a term
    // lands on bits of its own (2-bit values at even places below 56 and outside 24-31, or
    // past bit 63), so none carries into the entries.
    constexpr std::uint64_t gather = std::uint64_t{1} << 24 | 1u << 18 | 1u << 12 | 1u << 6;
    const std::uint64_t keys = indices * gather;
    draw_four_pixels(out, quads.quad[static_cast<std::uint8_t>(keys >> 24)]);
    draw_four_pixels(out + 4 * sizeof(std::uint32_t), quads.quad[keys >> 56]);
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
