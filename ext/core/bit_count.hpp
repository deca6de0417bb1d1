// Bits of a 64-bit word: a word with bit k alone set, and the count of bits set (in a few
// instructions on any CPU: std::popcount is a library call where the build may not assume the
// POPCNT instruction).
#pragma once

#include <cstdint>

namespace pixmural {

inline std::uint64_t bit_mask(int k) {
    return std::uint64_t{1} << k;
}

inline std::uint32_t bits_set(std::uint64_t bits) {
    bits -= (bits >> 1) & 0x5555555555555555u;
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<std::uint32_t>((bits * 0x0101010101010101u) >> 56);
}

}  // namespace pixmural
