// The background and the colour sets: the sets made from colours, given or found by merging
// the areas' needs.
#include "core/background_and_sets.hpp"

#include <algorithm>
#include <iterator>

#include "core/flat_map.hpp"

namespace pixmural::split {

// Works on 64-bit masks in which bit c stands for palette index c, so union, subset and exclusion
// are single bit operations. find_sets packs the areas' masks into few masks, and found_set
// spreads such a mask into slots; given_set builds the same structure from listed bytes instead.
// find_background weighs pixel counts against which cells hold a colour. Nothing is kept between
// calls. A mask passed to found_set must have at most three bits, as slot_color has three entries.
ColorSet found_set(std::uint64_t colors) {
    ColorSet set{};
    set.colors = colors;
    std::fill(std::begin(set.slot_of_color), std::end(set.slot_of_color), -1);
    for (int c = 0; c < static_cast<int>(palette_size); ++c) {
        if ((colors & bit_mask(c)) != 0) {
            set.slot_of_color[c] = static_cast<std::int8_t>(set.slot_count);
            set.slot_color[set.slot_count++] = static_cast<std::uint8_t>(c);
        }
    }
    return set;
}

ColorSet given_set(const std::uint8_t bytes[color_set_bytes], const PaletteLookup& palette) {
    ColorSet set{};
    std::fill(std::begin(set.slot_of_color), std::end(set.slot_of_color), -1);
    set.slot_count = color_set_bytes;
    for (int k = 0; k < color_set_bytes; ++k) {
        // Lookups go by the preferred index while slot_color keeps the byte as given: for bytes 5,
        // 9, 5 with 9 preferring 5, only bit 5 is set and colour 5 maps to slot 0, yet slot_count
        // stays 3.
        const int color = palette.preferred[bytes[k]];
        set.slot_color[k] = bytes[k];
        set.colors |= bit_mask(color);
        if (set.slot_of_color[color] < 0) {
            set.slot_of_color[color] = static_cast<std::int8_t>(k);
        }
    }
    return set;
}

int find_background(const std::vector<CellColors>& cells, std::uint64_t avoid) {
    std::uint64_t pixels[palette_size] = {};
    std::uint64_t present = 0, in_every_four = ~std::uint64_t{0};
    for (const CellColors& cell : cells) {
        for (int k = 0; k < cell.count; ++k) {
            pixels[cell.color[k]] += static_cast<std::uint64_t>(bits_set(cell.mask[k]));
        }
        const std::uint64_t colors = cell.color_bits();
        present |= colors;
        if (cell.count == 4) {
            in_every_four &= colors;
        }
    }
    // With four-colour cells {1,2,3,4} and {2,3,5,6} the candidates are 2 and 3. Without such
    // cells the mask is still all ones, leaving every present colour.
    std::uint64_t candidates = (in_every_four & present) != 0 ? in_every_four & present : present;
    if ((candidates & ~avoid) != 0) {
        candidates &= ~avoid;
    }
    int best = 0;
    std::uint64_t most = 0;
    for (int c = 0; c < static_cast<int>(palette_size); ++c) {
        // The strict comparison gives ties to the lowest index; with no cells the result is 0.
        if ((candidates & bit_mask(c)) != 0 && pixels[c] > most) {
            most = pixels[c];
            best = c;
        }
    }
    return best;
}

bool find_sets(const std::vector<std::uint64_t>& area_colors, std::size_t limit,
               std::vector<std::uint64_t>& sets, SplitFailure& failure) {
    std::vector<std::uint64_t> needs;
    FlatMap<std::uint64_t, char> seen(256);
    for (std::uint64_t colors : area_colors) {
        bool inserted = false;
        if (colors != 0) {
            seen.find_or_insert(colors, 0, inserted);
            if (inserted) {
                needs.push_back(colors);
            }
        }
    }
    std::stable_sort(needs.begin(), needs.end(),
                     [](std::uint64_t a, std::uint64_t b) { return bits_set(a) > bits_set(b); });
    for (std::uint64_t need : needs) {
        bool placed = false;
        // All sets are tried for a full match before any merge: with {1,2} and {3,4}, need {3}
        // would otherwise use up the first set's room.
        for (std::uint64_t& set : sets) {
            if ((need & ~set) == 0) {
                placed = true;
                break;
            }
        }
        for (std::size_t s = 0; s < sets.size() && !placed; ++s) {
            if (bits_set(sets[s] | need) <= color_set_bytes) {
                sets[s] |= need;
                placed = true;
            }
        }
        if (!placed) {
            // Later needs are unread here, so the count is only a lower bound.
            if (sets.size() == static_cast<std::size_t>(max_color_sets)) {
                failure.fault = SplitFault::too_many_sets;
                failure.needed = static_cast<std::size_t>(max_color_sets) + 1;
                failure.at_least = true;
                return false;
            }
            sets.push_back(need);
        }
    }
    // Areas without colours still yield one empty set, which counts towards the limit.
    if (sets.empty()) {
        sets.push_back(0);
    }
    if (sets.size() > limit) {
        failure.fault = SplitFault::too_many_sets;
        failure.needed = sets.size();
        return false;
    }
    return true;
}

}  // namespace pixmural::split
