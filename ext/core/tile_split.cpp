// Splitting a picture into tiles, in passes that each read only what the one before left:
//
// 1. The colour scan (core/color_scan.hpp): each cell's colours and their pixel masks.
// 2. The background, then each cell's colours besides it, the colours of each area (the cells
//    sharing a colour set), and the colour sets: the given ones, or found by merging
//    (core/background_and_sets.hpp).
// 3. Items: the distinct (colour set, pixel masks) pairs, the unit of all later work.
// 4. The colour order of each found set, chosen for the fewest distinct tiles
//    (core/order_search.hpp).
// 5. The tile bank and the map, in row-major order of the cells.
#include "core/tile_split.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/background_and_sets.hpp"
#include "core/bit_count.hpp"
#include "core/color_scan.hpp"
#include "core/flat_map.hpp"
#include "core/order_search.hpp"
#include "core/split_tile.hpp"

namespace pixmural {
namespace split {
namespace {

// `count` value-initialised elements, or SplitOutOfMemory naming `table`.
template <class T>
std::vector<T> table_of(std::size_t count, SplitTable table) {
    // The byte count is multiplied in 128 bits, because a count too large for a vector can also
    // overflow std::size_t once it is scaled by sizeof(T).
    try {
        return std::vector<T>(count);
    } catch (const std::exception&) {
        // std::bad_alloc, or std::length_error for more elements than a vector can hold.
        throw SplitOutOfMemory{table, count, static_cast<unsigned __int128>(count) * sizeof(T)};
    }
}

// Goes up from palette index 0, so the colours are listed in ascending order. It stops at eight,
// the size of failure.colors, and further colours are dropped without a sign.
void list_colors(std::uint64_t colors, SplitFailure& failure) {
    failure.color_count = 0;
    for (int c = 0; c < static_cast<int>(palette_size) && failure.color_count < 8; ++c) {
        if ((colors & bit_mask(c)) != 0) {
            failure.colors[failure.color_count++] = static_cast<std::uint8_t>(c);
        }
    }
}

}  // namespace
}  // namespace split

// Fields of `result` are written as the passes go, so after a false return it may be partly
// filled. failure.background is set once the background is known, also on a run that succeeds.
bool split_picture(const SplitRequest& request, SplitResult& result, SplitFailure& failure) {
    using namespace split;
    const PixelGeometry& picture = request.picture;
    const std::ptrdiff_t cell_rows = picture.rows / cell_size, cell_columns = picture.columns / cell_size;
    const std::size_t cell_count =
        static_cast<std::size_t>(cell_rows) * static_cast<std::size_t>(cell_columns);

    // Pass 1.
    PaletteLookup given_palette;
    if (request.palette != nullptr) {
        std::array<std::uint32_t, palette_size> pixels;
        std::copy_n(request.palette, palette_size, pixels.begin());
        given_palette = PaletteLookup::of(pixels);
    }
    const PaletteLookup& palette = request.palette != nullptr ? given_palette : master_lookup;
    std::vector<CellColors> cells = table_of<CellColors>(cell_count, SplitTable::cell_colors);
    if (!scan_cells(picture, palette, cells.data(), failure)) {
        return false;
    }

    // Pass 2: background, each cell's colours besides it, the areas and the sets.
    std::uint64_t given_colors = 0;
    // Palette indices that give the same pixel value are folded to their preferred one, so that
    // these bits can be compared with the scan's. Without given sets the loop does not run and no
    // colour counts as given.
    for (std::size_t k = 0; request.colors != nullptr && k < request.color_sets * color_set_bytes; ++k) {
        given_colors |= bit_mask(palette.preferred[request.colors[k]]);
    }
    const int background =
        request.background >= 0 ? palette.preferred[request.background] : find_background(cells, given_colors);
    // Matching uses the preferred index, but the caller gets back the index it asked for. If 5 and
    // 9 give the same pixel and 5 is preferred, a request for 9 is matched as 5 and reported as 9.
    result.background = request.background >= 0 ? request.background : background;
    failure.background = result.background;
    const std::uint64_t background_bit = bit_mask(background);
    const int area = request.area;
    // Rounded up, so that a picture whose cells do not divide evenly ends in partial areas: 5 cell
    // columns with an area of 2 give (5 + 1) / 2 = 3 area columns, the last one cell wide.
    const std::ptrdiff_t area_rows = (cell_rows + area - 1) / area,
                         area_columns = (cell_columns + area - 1) / area;
    std::vector<std::uint64_t> area_colors =
        table_of<std::uint64_t>(static_cast<std::size_t>(area_rows * area_columns), SplitTable::areas);
    for (std::ptrdiff_t r = 0; r < cell_rows; ++r) {
        for (std::ptrdiff_t c = 0; c < cell_columns; ++c) {
            const CellColors& cell = cells[static_cast<std::size_t>(r * cell_columns + c)];
            const std::uint64_t colors = cell.color_bits();
            // A colour set holds three colours, so four fit only if one of them is the background,
            // shown by colour index 0. A cell of three or fewer passes without containing the
            // background.
            if (cell.count == 4 && (colors & background_bit) == 0) {
                failure.fault = SplitFault::no_background;
                failure.row = r;
                failure.column = c;
                list_colors(colors, failure);
                return false;
            }
            // The area gathers the union of its cells' colours. With an area of 2 and 3 area
            // columns, cell (3, 5) goes to element 1 * 3 + 2 = 5. The background is left out
            // because it takes no slot in a set.
            area_colors[static_cast<std::size_t>((r / area) * area_columns + c / area)] |=
                colors & ~background_bit;
        }
    }
    std::vector<ColorSet> sets;
    std::vector<std::uint32_t> area_set = table_of<std::uint32_t>(area_colors.size(), SplitTable::areas);
    if (request.colors != nullptr) {
        for (std::size_t s = 0; s < request.color_sets; ++s) {
            sets.push_back(given_set(request.colors + s * color_set_bytes, palette));
        }
        // With max_sets at most 256, passing this check keeps set numbers within 0 to 255, which
        // the byte per cell in result.sets relies on.
        if (sets.size() > request.max_sets) {
            failure.fault = SplitFault::too_many_sets;
            failure.needed = sets.size();
            return false;
        }
    } else {
        // This can fail only where an area spans several cells: a single cell of four colours has
        // already been shown to hold the background, which leaves three. For given sets the search
        // below reports such an area instead, as no set of three can hold it.
        for (std::size_t a = 0; a < area_colors.size(); ++a) {
            if (bits_set(area_colors[a]) > color_set_bytes) {
                failure.fault = SplitFault::too_many_area_colors;
                failure.row = static_cast<std::ptrdiff_t>(a) / area_columns;
                failure.column = static_cast<std::ptrdiff_t>(a) % area_columns;
                list_colors(area_colors[a], failure);
                return false;
            }
        }
        std::vector<std::uint64_t> found;
        if (!find_sets(area_colors, request.max_sets, found, failure)) {
            return false;
        }
        for (std::uint64_t colors : found) {
            sets.push_back(found_set(colors));
        }
    }
    // Each area takes the first set that holds all its colours: found sets always hold them, and
    // an area of the background alone takes set 0, also where no set was found.
    FlatMap<std::uint64_t, std::uint32_t> set_of(256);
    for (std::size_t a = 0; a < area_colors.size(); ++a) {
        bool inserted = false;
        // Keyed by the colours, so areas with equal colours share one search through the sets.
        std::uint32_t& set = set_of.find_or_insert(area_colors[a], 0, inserted);
        if (inserted) {
            std::size_t s = 0;
            // A set fits when no colour of the area is left after removing the set's own. Colours
            // {1, 4} fit a set of {1, 4, 7} but not one of {1, 7, 9}, where 4 remains.
            while (s < sets.size() && (area_colors[a] & ~sets[s].colors) != 0) {
                ++s;
            }
            if (s == sets.size() && area_colors[a] != 0) {
                failure.fault = SplitFault::area_fits_no_set;
                failure.row = static_cast<std::ptrdiff_t>(a) / area_columns;
                failure.column = static_cast<std::ptrdiff_t>(a) % area_columns;
                list_colors(area_colors[a], failure);
                return false;
            }
            set = static_cast<std::uint32_t>(s);
        }
        area_set[a] = set;
    }

    // Pass 3: the distinct pairs of a set and a tile, each cell's tile in its set's identity order.
    result.sets = table_of<std::uint8_t>(cell_count, SplitTable::cell_items);
    std::vector<std::uint32_t> cell_item = table_of<std::uint32_t>(cell_count, SplitTable::cell_items);
    std::vector<SetTile> items;
    FlatMap<SetTile, std::uint32_t> item_of(1024);
    for (std::ptrdiff_t r = 0; r < cell_rows; ++r) {
        for (std::ptrdiff_t c = 0; c < cell_columns; ++c) {
            const std::size_t n = static_cast<std::size_t>(r * cell_columns + c);
            const CellColors& cell = cells[n];
            const std::uint32_t s = area_set[static_cast<std::size_t>((r / area) * area_columns + c / area)];
            const ColorSet& set = sets[s];
            Tile tile{0, 0};
            for (int k = 0; k < cell.count; ++k) {
                if (cell.color[k] != background) {
                    // Slot k is drawn with colour index k + 1, whose two bits say which planes get
                    // the colour's pixels: slot 0 sets the low plane, slot 1 the high plane, slot
                    // 2 both. Background pixels are skipped and stay 0 in both planes.
                    const unsigned index = static_cast<unsigned>(set.slot_of_color[cell.color[k]]) + 1;
                    tile.low |= (index & 1) != 0 ? cell.mask[k] : 0;
                    tile.high |= (index & 2) != 0 ? cell.mask[k] : 0;
                }
            }
            bool inserted = false;
            const std::uint32_t fresh = static_cast<std::uint32_t>(items.size());
            // The set is part of the key because each set may get its own colour order, so equal
            // masks in two sets can end as different tiles. `fresh` is read before the push, so an
            // item's number is its position in `items`.
            cell_item[n] = item_of.find_or_insert({tile, s}, fresh, inserted);
            if (inserted) {
                items.push_back({tile, s});
            }
            result.sets[n] = static_cast<std::uint8_t>(s);
        }
    }

    // Pass 4: colour orders.
    std::vector<int> chosen(sets.size(), 0);
    // Given sets keep order 0 since their bytes are copied out unchanged, and a sheet keeps it
    // since it stores one tile per cell whatever the order.
    if (request.colors == nullptr && !request.sheet) {
        chosen = choose_orders(items, sets, request.mirror);
    }
    result.colors.resize(sets.size() * color_set_bytes);
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const Order& order = all_orders[chosen[s]];
        std::uint8_t* bytes = &result.colors[s * color_set_bytes];
        if (request.colors != nullptr) {
            std::memcpy(bytes, request.colors + s * color_set_bytes, color_set_bytes);
            continue;
        }
        // Slots the set does not use show the background.
        std::fill_n(bytes, color_set_bytes, static_cast<std::uint8_t>(result.background));
        for (int j = 0; j < sets[s].slot_count; ++j) {
            // Byte k of a set is the colour of index k + 1, hence the - 1: a slot whose index is 3
            // goes to byte 2. The tiles below are reordered by the same `chosen` entry, and the
            // two must agree or the colours would swap.
            bytes[order.index_of_slot[j] - 1] = sets[s].slot_color[j];
        }
    }

    // Pass 5: the bank and the map.
    result.tiles = table_of<std::uint16_t>(cell_count, SplitTable::map);
    result.flips = table_of<std::uint8_t>(cell_count, SplitTable::map);
    // The cap of 65536 keeps accepted tile numbers within 16 bits, even if the caller asks for
    // more.
    const std::size_t tile_limit = std::min(request.max_tiles, static_cast<std::size_t>(max_tile_numbers));
    if (request.sheet) {
        if (cell_count > tile_limit) {
            failure.fault = SplitFault::too_many_tiles;
            failure.needed = cell_count;
            return false;
        }
        result.rom.resize(cell_count * tile_bytes);
        for (std::size_t n = 0; n < cell_count; ++n) {
            // Repeated items are written again for each cell, so tile n belongs to cell n. The
            // flips stay at the zeros they were created with.
            const SetTile& item = items[cell_item[n]];
            store_planes(reordered(item.tile, all_orders[chosen[item.set]]), &result.rom[n * tile_bytes]);
            result.tiles[n] = static_cast<std::uint16_t>(n);
        }
        return true;
    }
    struct BankEntry {
        std::uint32_t number;
        std::uint8_t flips;  // from the stored tile to its least image
    };
    constexpr std::uint32_t unnumbered = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> item_tile(items.size(), unnumbered);
    std::vector<std::uint8_t> item_flips(items.size(), 0);
    FlatMap<Tile, BankEntry> stored(items.size());
    std::vector<Tile> bank;
    for (std::size_t n = 0; n < cell_count; ++n) {
        const std::uint32_t i = cell_item[n];
        // An item is resolved at the first cell that uses it, which numbers the bank by first
        // appearance in row-major order. Later cells reuse the stored number and flips.
        if (item_tile[i] == unnumbered) {
            const Tile tile = reordered(items[i].tile, all_orders[chosen[items[i].set]]);
            unsigned flips = 0;
            // Tiles that mirror into each other share one least image, so they meet at the same
            // key. The bank still stores the tile as first seen, not the key.
            const Tile key = request.mirror ? least_image(tile, flips) : tile;
            bool inserted = false;
            const BankEntry& entry = stored.find_or_insert(
                key, {static_cast<std::uint32_t>(bank.size()), static_cast<std::uint8_t>(flips)}, inserted);
            if (inserted) {
                bank.push_back(tile);
            }
            item_tile[i] = entry.number;
            // Flips undo themselves and combine by exclusive or, so going from the stored tile to
            // the least image and back to this tile is the xor of both. If this tile needs 3 and
            // the stored one 1, the cell draws the stored tile with 2, top-bottom. A newly stored
            // tile gets 0.
            item_flips[i] = static_cast<std::uint8_t>(flips ^ entry.flips);
        }
        result.tiles[n] = static_cast<std::uint16_t>(std::min<std::uint32_t>(item_tile[i], 0xFFFF));
        result.flips[n] = item_flips[i];
    }
    // Checked after all cells, so that `needed` is the full number of distinct tiles. The clamp to
    // 0xFFFF above thus alters no map that is returned as a success.
    if (bank.size() > tile_limit) {
        failure.fault = SplitFault::too_many_tiles;
        failure.needed = bank.size();
        return false;
    }
    result.rom.resize(bank.size() * tile_bytes);
    for (std::size_t t = 0; t < bank.size(); ++t) {
        store_planes(bank[t], &result.rom[t * tile_bytes]);
    }
    return true;
}

}  // namespace pixmural
