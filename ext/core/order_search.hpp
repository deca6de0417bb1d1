// The split's colour orders: which colour index (1-3) each of a set's slots (in increasing
// palette index order, empty slots last) takes, and the search for the orders of the found sets
// that make the fewest distinct tiles. Only tiles that the items of two or more sets can make
// are worth ordering for, so each (set, order) gets a bitset of those; the count of tiles is a
// popcount of the ORs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/background_and_sets.hpp"
#include "core/flat_map.hpp"
#include "core/split_tile.hpp"

namespace pixmural::split {

struct Order {
    std::uint8_t index_of_slot[3];
};

inline constexpr Order all_orders[6] = {{{1, 2, 3}}, {{1, 3, 2}}, {{2, 1, 3}},
                                        {{2, 3, 1}}, {{3, 1, 2}}, {{3, 2, 1}}};

// The item's tile (in identity order) with its slots' colour indices as `order` says.
inline Tile reordered(const Tile& tile, const Order& order) {
    const std::uint64_t slot_masks[3] = {tile.low & ~tile.high, tile.high & ~tile.low, tile.low & tile.high};
    Tile result{0, 0};
    for (int j = 0; j < 3; ++j) {
        const unsigned index = order.index_of_slot[j];
        result.low |= (index & 1) != 0 ? slot_masks[j] : 0;
        result.high |= (index & 2) != 0 ? slot_masks[j] : 0;
    }
    return result;
}

// The unit of the split's later passes: a distinct pair of a colour set and a cell's tile.
struct SetTile {
    Tile tile;  // in the set's identity order
    std::uint32_t set;
    bool operator==(const SetTile&) const = default;
};

// The hash the split's maps of set-tile pairs use.
inline std::size_t hash(const SetTile& key) {
    return static_cast<std::size_t>(hash_word(key.tile.low ^ hash_word(key.tile.high ^ hash_word(key.set))));
}

// For each set, the index into all_orders of the order that gives the fewest tiles (not the
// order itself); 0, the identity, for a set none of whose tiles another set can make.
std::vector<int> choose_orders(const std::vector<SetTile>& items, const std::vector<ColorSet>& sets,
                               bool mirror);

}  // namespace pixmural::split
