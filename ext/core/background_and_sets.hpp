// The split's second pass, its colour choices: the background (colour index 0 of every tile),
// and the colour sets that hold the colours of every area of cells besides it, given or found.
#pragma once

#include <cstdint>
#include <vector>

#include "core/color_scan.hpp"
#include "core/tile_split.hpp"

namespace pixmural::split {

struct ColorSet {
    std::uint64_t colors;                     // bit c: palette index c (preferred for its colour) is in the set
    std::uint8_t slot_color[3];               // identity order: the colours in increasing order
    int slot_count;                           // colours in slot order; the other slots are empty
    std::int8_t slot_of_color[palette_size];  // -1 for colours not in the set
};

// The set of the palette indices in `colors` (bit c: index c, the preferred one of its colour), in
// increasing order.
ColorSet found_set(std::uint64_t colors);

// A given set: slot k is bytes[k]; a colour listed twice (by any of the indices that give it in
// `palette`) takes its first slot.
ColorSet given_set(const std::uint8_t bytes[color_set_bytes], const PaletteLookup& palette);

// The colour in every four-colour cell (any colour, if there is none) that covers the most
// pixels, preferring colours outside `avoid` (those of given colour sets); where no colour is in
// every four-colour cell, the most common colour.
int find_background(const std::vector<CellColors>& cells, std::uint64_t avoid);

// The fewest sets of at most three colours that hold every area's colours, greedily: the
// three-colour needs first (each its own set), then the smaller ones, each left out when a set
// holds it, else merged into the first set with room, else a set of its own. Needs in order of
// first appearance. False with `failure` filled when there are more than `limit` sets.
bool find_sets(const std::vector<std::uint64_t>& area_colors, std::size_t limit,
               std::vector<std::uint64_t>& sets, SplitFailure& failure);

}  // namespace pixmural::split
