// Splitting a picture into tiles, in passes that each read only what the one before left:
//
// 1. The pixel scan: each 8x8 cell's colours (at most four besides transparent) and a 64-bit
//    mask of the pixels of each (bit 8y + x is pixel (y, x)). AVX2 where the cells' rows are
//    contiguous: a row's eight pixels are compared with each colour met so far at once.
// 2. The background, then each cell's colours besides it, the colours of each area (the cells
//    sharing a colour set), and the colour sets: the given ones, or found by merging.
// 3. Items: the distinct (colour set, pixel masks) pairs, the unit of all later work.
// 4. The colour order of each found set, chosen for the fewest distinct tiles. Only tiles that
//    the items of two or more sets can make are worth ordering for, so each (set, order) gets a
//    bitset of those; the count of tiles is a popcount of the ORs.
// 5. The tile bank and the map, in row-major order of the cells.
#include "core/tile_split.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "core/bit_count.hpp"
#include "core/cpu_features.hpp"
#include "core/palette.hpp"

namespace pixmural {
namespace {

constexpr int cell_size = tile_size;

inline int ones(std::uint64_t bits) {
    return static_cast<int>(bits_set(bits));
}

inline std::uint64_t bit(int k) {
    return std::uint64_t{1} << k;
}

// ---- Pixel values to palette indices: a perfect hash of the distinct opaque palette pixels.

struct ColorHash {
    static constexpr int bits = 10;
    std::uint32_t multiplier = 0;
    std::array<std::uint32_t, 1 << bits> pixel{};  // 0 in empty slots: never looked up
    std::array<std::uint8_t, 1 << bits> index{};

    constexpr unsigned slot(std::uint32_t value) const { return (value * multiplier) >> (32 - bits); }
};

constexpr ColorHash color_hash = [] {
    ColorHash hash;
    for (std::uint32_t multiplier = 0x9E3779B1u;; multiplier += 2) {
        hash.multiplier = multiplier;
        hash.pixel.fill(0);
        bool collision = false;
        for (unsigned i = 0; i < palette_size && !collision; ++i) {
            const std::uint32_t value = opaque_alpha | master_palette[i];
            const unsigned slot = hash.slot(value);
            if (hash.pixel[slot] == value) {
                continue;  // an earlier, lower index gives the same colour
            }
            collision = hash.pixel[slot] != 0;
            hash.pixel[slot] = value;
            hash.index[slot] = static_cast<std::uint8_t>(i);
        }
        if (!collision) {
            return hash;
        }
    }
}();

// The lowest palette index of each palette entry's colour.
constexpr std::array<std::uint8_t, palette_size> lowest_index = [] {
    std::array<std::uint8_t, palette_size> lowest{};
    for (unsigned i = 0; i < palette_size; ++i) {
        unsigned j = 0;
        while (master_palette[j] != master_palette[i]) {
            ++j;
        }
        lowest[i] = static_cast<std::uint8_t>(j);
    }
    return lowest;
}();

inline int color_of(std::uint32_t value) {
    const unsigned slot = color_hash.slot(value);
    return value != 0 && color_hash.pixel[slot] == value ? color_hash.index[slot] : -1;
}

// ---- Pass 1: the pixel scan.

// A cell's colours (palette indices, lowest of each colour) and their pixel masks; transparent
// pixels are in none.
struct CellColors {
    std::uint64_t mask[4];
    std::uint8_t color[4];
    int count;

    std::uint64_t color_bits() const {
        std::uint64_t bits = 0;
        for (int k = 0; k < count; ++k) {
            bits |= bit(color[k]);
        }
        return bits;
    }
};

// The values met in one cell so far, transparent included: at most five.
struct CellValues {
    std::uint32_t value[5];
    std::uint64_t mask[5];
    int count = 0;
    int colors = 0;  // values that are not transparent

    // Adds `value`, met at pixel (y, x) of the cell at picture (top, left): false with
    // `failure` filled if it is no palette colour or a fifth colour.
    bool add(std::uint32_t pixel, std::ptrdiff_t top, std::ptrdiff_t left, int y, int x, SplitFailure& failure) {
        if (pixel != 0) {
            const int color = color_of(pixel);
            if (color < 0) {
                failure.fault = SplitFault::not_palette_color;
                failure.row = top + y;
                failure.column = left + x;
                failure.pixel = pixel;
                return false;
            }
            if (colors == 4) {
                failure.fault = SplitFault::too_many_colors;
                failure.row = top / cell_size;
                failure.column = left / cell_size;
                failure.color_count = 0;
                for (int k = 0; k < count; ++k) {
                    if (value[k] != 0) {
                        failure.colors[failure.color_count++] = static_cast<std::uint8_t>(color_of(value[k]));
                    }
                }
                failure.colors[failure.color_count++] = static_cast<std::uint8_t>(color);
                return false;
            }
            ++colors;
        }
        value[count] = pixel;
        mask[count] = 0;
        ++count;
        return true;
    }

    void store(CellColors& cell) const {
        cell.count = 0;
        for (int k = 0; k < count; ++k) {
            if (value[k] != 0) {
                cell.mask[cell.count] = mask[k];
                cell.color[cell.count] = static_cast<std::uint8_t>(color_of(value[k]));
                ++cell.count;
            }
        }
    }
};

bool scan_cells_portable(const PixelGeometry& picture, CellColors* cells, SplitFailure& failure) {
    const std::ptrdiff_t cell_rows = picture.rows / cell_size, cell_columns = picture.columns / cell_size;
    for (std::ptrdiff_t r = 0; r < cell_rows; ++r) {
        for (std::ptrdiff_t c = 0; c < cell_columns; ++c) {
            const std::ptrdiff_t top = r * cell_size, left = c * cell_size;
            CellValues values;
            for (int y = 0; y < cell_size; ++y) {
                const std::byte* row = picture.at(top + y, left);
                for (int x = 0; x < cell_size; ++x) {
                    const std::uint32_t pixel = load_pixel(row + x * picture.column_stride);
                    int k = 0;
                    while (k < values.count && values.value[k] != pixel) {
                        ++k;
                    }
                    if (k == values.count && !values.add(pixel, top, left, y, x, failure)) {
                        return false;
                    }
                    values.mask[k] |= bit(cell_size * y + x);
                }
            }
            values.store(cells[r * cell_columns + c]);
        }
    }
    return true;
}

#ifdef PIXMURAL_AVX2
[[gnu::target("avx2")]] bool scan_cells_avx2(const PixelGeometry& picture, CellColors* cells,
                                             SplitFailure& failure) {
    const std::ptrdiff_t cell_rows = picture.rows / cell_size, cell_columns = picture.columns / cell_size;
    const std::ptrdiff_t row_stride = picture.row_stride;
    for (std::ptrdiff_t r = 0; r < cell_rows; ++r) {
        const std::byte* const band = picture.at(r * cell_size, 0);
        for (std::ptrdiff_t c = 0; c < cell_columns; ++c) {
            const std::ptrdiff_t top = r * cell_size, left = c * cell_size;
            const std::byte* const corner = band + left * static_cast<std::ptrdiff_t>(sizeof(std::uint32_t));
            CellValues values;
            __m256i wide[5];
            for (int y = 0; y < cell_size; ++y) {
                const std::byte* row = corner + y * row_stride;
                const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
                unsigned left_over = 0xFF;
                for (int k = 0; k < values.count; ++k) {
                    const auto match = static_cast<unsigned>(
                        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(pixels, wide[k]))));
                    values.mask[k] |= static_cast<std::uint64_t>(match) << (cell_size * y);
                    left_over &= ~match;
                }
                while (left_over != 0) {
                    const int x = __builtin_ctz(left_over);
                    const std::uint32_t pixel = load_pixel(row + x * static_cast<std::ptrdiff_t>(sizeof(std::uint32_t)));
                    const int k = values.count;
                    if (!values.add(pixel, top, left, y, x, failure)) {
                        return false;
                    }
                    wide[k] = _mm256_set1_epi32(static_cast<int>(pixel));
                    const auto match = static_cast<unsigned>(
                        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(pixels, wide[k]))));
                    values.mask[k] |= static_cast<std::uint64_t>(match) << (cell_size * y);
                    left_over &= ~match;
                }
            }
            values.store(cells[r * cell_columns + c]);
        }
    }
    return true;
}
#endif

// The scan for cells whose rows are contiguous; any other picture takes the portable one.
struct ScanLoops {
    bool (*contiguous_rows)(const PixelGeometry& picture, CellColors* cells, SplitFailure& failure);
};

const ScanLoops scan_loops = for_this_cpu<ScanLoops>({scan_cells_portable}
#ifdef PIXMURAL_AVX2
                                                     ,
                                                     {scan_cells_avx2}
#endif
);

bool scan_cells(const PixelGeometry& picture, CellColors* cells, SplitFailure& failure) {
    if (picture.column_stride == static_cast<std::ptrdiff_t>(sizeof(std::uint32_t))) {
        return scan_loops.contiguous_rows(picture, cells, failure);
    }
    return scan_cells_portable(picture, cells, failure);
}

// ---- Hashing.

inline std::uint64_t mix(std::uint64_t value) {
    value ^= value >> 31;
    value *= 0x7FB5D329728EA185u;
    value ^= value >> 27;
    value *= 0x81DADEF4BC2DD44Du;
    return value ^ (value >> 33);
}

// A tile as two 64-bit planes in the scan's layout: bit 8y + x of `low` is bit 0 of pixel
// (y, x)'s colour index, of `high` bit 1.
struct Tile {
    std::uint64_t low, high;
    bool operator==(const Tile&) const = default;
    bool operator<(const Tile& other) const {
        return low != other.low ? low < other.low : high < other.high;
    }
};

inline std::size_t hash(const Tile& tile) {
    return static_cast<std::size_t>(mix(tile.low ^ mix(tile.high)));
}

inline std::size_t hash(std::uint64_t value) {
    return static_cast<std::size_t>(mix(value));
}

struct ItemKey {
    Tile tile;
    std::uint32_t set;
    bool operator==(const ItemKey&) const = default;
};

inline std::size_t hash(const ItemKey& key) {
    return static_cast<std::size_t>(mix(key.tile.low ^ mix(key.tile.high ^ mix(key.set))));
}

// Open addressing with linear probing; Key needs == and a hash(Key) found by lookup.
template <class Key, class Value>
class FlatMap {
public:
    explicit FlatMap(std::size_t expected = 16) {
        std::size_t size = 16;
        while (size < 2 * expected) {
            size *= 2;
        }
        slots_.resize(size);
    }

    // The value of `key`, inserted as `fresh` if absent (then `inserted` is true).
    Value& find_or_insert(const Key& key, const Value& fresh, bool& inserted) {
        if (2 * (count_ + 1) > slots_.size()) {
            grow();
        }
        Slot& slot = probe(key);
        inserted = !slot.used;
        if (inserted) {
            slot = {key, fresh, true};
            ++count_;
        }
        return slot.value;
    }

    const Value* find(const Key& key) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t k = hash(key) & mask;; k = (k + 1) & mask) {
            const Slot& slot = slots_[k];
            if (!slot.used) {
                return nullptr;
            }
            if (slot.key == key) {
                return &slot.value;
            }
        }
    }

    std::size_t size() const { return count_; }

private:
    struct Slot {
        Key key;
        Value value;
        bool used = false;
    };

    Slot& probe(const Key& key) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t k = hash(key) & mask;; k = (k + 1) & mask) {
            Slot& slot = slots_[k];
            if (!slot.used || slot.key == key) {
                return slot;
            }
        }
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.used) {
                probe(slot.key) = slot;
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// ---- Mirroring, in the scan's layout.

inline std::uint64_t mirror_left_right(std::uint64_t rows) {
    rows = ((rows >> 1) & 0x5555555555555555u) | ((rows & 0x5555555555555555u) << 1);
    rows = ((rows >> 2) & 0x3333333333333333u) | ((rows & 0x3333333333333333u) << 2);
    return ((rows >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((rows & 0x0F0F0F0F0F0F0F0Fu) << 4);
}

inline Tile flipped(const Tile& tile, unsigned flips) {
    Tile result = tile;
    if ((flips & 1) != 0) {
        result = {mirror_left_right(result.low), mirror_left_right(result.high)};
    }
    if ((flips & 2) != 0) {
        result = {__builtin_bswap64(result.low), __builtin_bswap64(result.high)};
    }
    return result;
}

// The least of a tile's four mirror images, and which flips make it from the tile.
inline Tile least_image(const Tile& tile, unsigned& flips) {
    Tile least = tile;
    flips = 0;
    for (unsigned f = 1; f < 4; ++f) {
        const Tile image = flipped(tile, f);
        if (image < least) {
            least = image;
            flips = f;
        }
    }
    return least;
}

// ---- Colour orders: which colour index (1-3) each of a set's slots (in increasing palette
// index order, empty slots last) takes.

struct Order {
    std::uint8_t index_of_slot[3];
};

constexpr Order all_orders[6] = {{{1, 2, 3}}, {{1, 3, 2}}, {{2, 1, 3}}, {{2, 3, 1}}, {{3, 1, 2}}, {{3, 2, 1}}};

// The orders that differ in where a set of `colors` colours puts them, identity first.
int distinct_orders(int colors, Order orders[6]) {
    int count = 0;
    for (const Order& order : all_orders) {
        bool seen = false;
        for (int k = 0; k < count && !seen; ++k) {
            seen = std::equal(order.index_of_slot, order.index_of_slot + colors, orders[k].index_of_slot);
        }
        if (!seen) {
            orders[count++] = order;
        }
    }
    return count;
}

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

// ---- Pass 4: the order search.

// For the sets worth ordering: bits[set][order] is the bitset of the shareable tiles the set's
// items make in that order, own[set][order] its popcount. The tiles a choice of orders adds to
// the bank beyond a constant are popcount(OR of the chosen bitsets) - sum of their own counts.
class OrderSearch {
public:
    OrderSearch(std::size_t words, std::vector<int> order_counts)
        : words_(words), order_counts_(std::move(order_counts)) {
        first_.resize(order_counts_.size() + 1);
        for (std::size_t s = 0; s < order_counts_.size(); ++s) {
            first_[s + 1] = first_[s] + static_cast<std::size_t>(order_counts_[s]);
        }
        bits_.assign(first_.back() * words_, 0);
        own_.assign(first_.back(), 0);
    }

    void add(std::size_t set, int order, std::size_t tile) {
        std::uint64_t& word = bits(set, order)[tile / 64];
        if ((word & bit(static_cast<int>(tile % 64))) == 0) {
            word |= bit(static_cast<int>(tile % 64));
            ++own_[first_[set] + static_cast<std::size_t>(order)];
        }
    }

    // The choice with the fewest tiles, the first such in lexicographic order: all choices
    // where they are few enough, else from a greedy start improved one set at a time.
    std::vector<int> best() {
        const std::size_t sets = order_counts_.size();
        choice_.assign(sets, 0);
        best_choice_.assign(sets, 0);
        double combinations = 1;
        for (int count : order_counts_) {
            combinations *= count;
        }
        prefix_.assign((sets + 1) * words_, 0);
        if (sets <= 4 || combinations * static_cast<double>(words_) <= 1 << 22) {
            most_own_after_.assign(sets + 1, 0);
            for (std::size_t s = sets; s-- > 0;) {
                int most = 0;
                for (int o = 0; o < order_counts_[s]; ++o) {
                    most = std::max(most, own(s, o));
                }
                most_own_after_[s] = most_own_after_[s + 1] + most;
            }
            best_cost_ = std::numeric_limits<long>::max();
            search(0, 0);
            return best_choice_;
        }
        return descend();
    }

private:
    std::uint64_t* bits(std::size_t set, int order) {
        return bits_.data() + (first_[set] + static_cast<std::size_t>(order)) * words_;
    }
    int own(std::size_t set, int order) const { return own_[first_[set] + static_cast<std::size_t>(order)]; }

    long ones_of(const std::uint64_t* words) const {
        long count = 0;
        for (std::size_t w = 0; w < words_; ++w) {
            count += ones(words[w]);
        }
        return count;
    }

    // Depth-first over the sets from `set` on, prefix_[set] the OR of those before it. A set
    // can lower the cost by at most its largest own count, which prunes.
    void search(std::size_t set, long own_sum) {
        const std::uint64_t* before = prefix_.data() + set * words_;
        if (set == order_counts_.size()) {
            const long cost = ones_of(before) - own_sum;
            if (cost < best_cost_) {
                best_cost_ = cost;
                best_choice_ = choice_;
            }
            return;
        }
        if (ones_of(before) - own_sum - most_own_after_[set] >= best_cost_) {
            return;
        }
        std::uint64_t* after = prefix_.data() + (set + 1) * words_;
        for (int o = 0; o < order_counts_[set]; ++o) {
            const std::uint64_t* add = bits(set, o);
            for (std::size_t w = 0; w < words_; ++w) {
                after[w] = before[w] | add[w];
            }
            choice_[set] = o;
            search(set + 1, own_sum + own(set, o));
        }
        choice_[set] = 0;
    }

    long cost_with(const std::uint64_t* others, std::size_t set, int order) {
        const std::uint64_t* add = bits(set, order);
        long count = 0;
        for (std::size_t w = 0; w < words_; ++w) {
            count += ones(others[w] | add[w]);
        }
        return count - own(set, order);
    }

    // Greedy: each set in turn takes its best order given those before it; then each set
    // again given all the others, until no set changes. `cover` counts the chosen bitsets
    // holding each tile, so taking a set out and putting it back costs its own bits only.
    std::vector<int> descend() {
        const std::size_t sets = order_counts_.size();
        std::vector<std::uint64_t> others(words_, 0);
        std::vector<int> cover(words_ * 64, 0);
        const auto count = [&](std::size_t set, int order, int change) {
            const std::uint64_t* add = bits(set, order);
            for (std::size_t w = 0; w < words_; ++w) {
                for (std::uint64_t word = add[w]; word != 0; word &= word - 1) {
                    const std::size_t tile = w * 64 + static_cast<std::size_t>(__builtin_ctzll(word));
                    cover[tile] += change;
                    if (cover[tile] == 0) {
                        others[w] &= ~bit(static_cast<int>(tile % 64));
                    } else {
                        others[w] |= bit(static_cast<int>(tile % 64));
                    }
                }
            }
        };
        for (std::size_t s = 0; s < sets; ++s) {
            choice_[s] = best_order(others.data(), s);
            count(s, choice_[s], 1);
        }
        for (int pass = 0; pass < 64; ++pass) {
            bool changed = false;
            for (std::size_t s = 0; s < sets; ++s) {
                count(s, choice_[s], -1);
                const int order = best_order(others.data(), s);
                if (cost_with(others.data(), s, order) < cost_with(others.data(), s, choice_[s])) {
                    choice_[s] = order;
                    changed = true;
                }
                count(s, choice_[s], 1);
            }
            if (!changed) {
                break;
            }
        }
        return choice_;
    }

    int best_order(const std::uint64_t* others, std::size_t set) {
        int best = 0;
        long best_cost = cost_with(others, set, 0);
        for (int o = 1; o < order_counts_[set]; ++o) {
            const long cost = cost_with(others, set, o);
            if (cost < best_cost) {
                best_cost = cost;
                best = o;
            }
        }
        return best;
    }

    std::size_t words_;
    std::vector<int> order_counts_;
    std::vector<std::size_t> first_;  // the (set, order) rows of set s start at first_[s]
    std::vector<std::uint64_t> bits_;
    std::vector<int> own_;
    std::vector<int> choice_, best_choice_;
    std::vector<std::uint64_t> prefix_;
    std::vector<long> most_own_after_;
    long best_cost_ = 0;
};

// ---- The whole split.

struct ColorSet {
    std::uint64_t colors;          // bit c: palette index c (lowest of its colour) is in the set
    std::uint8_t slot_color[3];    // identity order: the colours in increasing order
    int slot_count;                // colours in slot order; the other slots are empty
    std::int8_t slot_of_color[palette_size];  // -1 for colours not in the set
};

ColorSet found_set(std::uint64_t colors) {
    ColorSet set{};
    set.colors = colors;
    std::fill(std::begin(set.slot_of_color), std::end(set.slot_of_color), -1);
    for (int c = 0; c < static_cast<int>(palette_size); ++c) {
        if ((colors & bit(c)) != 0) {
            set.slot_of_color[c] = static_cast<std::int8_t>(set.slot_count);
            set.slot_color[set.slot_count++] = static_cast<std::uint8_t>(c);
        }
    }
    return set;
}

// A given set: slot k is colors[k]; a colour listed twice takes its first slot.
ColorSet given_set(const std::uint8_t bytes[color_set_bytes]) {
    ColorSet set{};
    std::fill(std::begin(set.slot_of_color), std::end(set.slot_of_color), -1);
    set.slot_count = color_set_bytes;
    for (int k = 0; k < color_set_bytes; ++k) {
        const int color = lowest_index[bytes[k]];
        set.slot_color[k] = bytes[k];
        set.colors |= bit(color);
        if (set.slot_of_color[color] < 0) {
            set.slot_of_color[color] = static_cast<std::int8_t>(k);
        }
    }
    return set;
}

void list_colors(std::uint64_t colors, SplitFailure& failure) {
    failure.color_count = 0;
    for (int c = 0; c < static_cast<int>(palette_size) && failure.color_count < 8; ++c) {
        if ((colors & bit(c)) != 0) {
            failure.colors[failure.color_count++] = static_cast<std::uint8_t>(c);
        }
    }
}

// The colour in every four-colour cell (any colour, if there is none) that covers the most
// pixels, preferring colours outside `avoid` (those of given colour sets); where no colour is in
// every four-colour cell, the most common colour.
int find_background(const std::vector<CellColors>& cells, std::uint64_t avoid) {
    std::uint64_t pixels[palette_size] = {};
    std::uint64_t present = 0, in_every_four = ~std::uint64_t{0};
    for (const CellColors& cell : cells) {
        for (int k = 0; k < cell.count; ++k) {
            pixels[cell.color[k]] += static_cast<std::uint64_t>(ones(cell.mask[k]));
        }
        const std::uint64_t colors = cell.color_bits();
        present |= colors;
        if (cell.count == 4) {
            in_every_four &= colors;
        }
    }
    std::uint64_t candidates = (in_every_four & present) != 0 ? in_every_four & present : present;
    if ((candidates & ~avoid) != 0) {
        candidates &= ~avoid;
    }
    int best = 0;
    std::uint64_t most = 0;
    for (int c = 0; c < static_cast<int>(palette_size); ++c) {
        if ((candidates & bit(c)) != 0 && pixels[c] > most) {
            most = pixels[c];
            best = c;
        }
    }
    return best;
}

// The fewest sets of at most three colours that hold every area's colours, greedily: the
// three-colour needs first (each its own set), then the smaller ones, each left out when a set
// holds it, else merged into the first set with room, else a set of its own. Needs in order of
// first appearance. False with `failure` filled when there are more than `limit` sets.
bool find_sets(const std::vector<std::uint64_t>& area_colors, std::size_t limit, std::vector<std::uint64_t>& sets,
               SplitFailure& failure) {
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
                     [](std::uint64_t a, std::uint64_t b) { return ones(a) > ones(b); });
    for (std::uint64_t need : needs) {
        bool placed = false;
        for (std::uint64_t& set : sets) {
            if ((need & ~set) == 0) {
                placed = true;
                break;
            }
        }
        for (std::size_t s = 0; s < sets.size() && !placed; ++s) {
            if (ones(sets[s] | need) <= color_set_bytes) {
                sets[s] |= need;
                placed = true;
            }
        }
        if (!placed) {
            if (sets.size() == static_cast<std::size_t>(max_color_sets)) {
                failure.fault = SplitFault::too_many_sets;
                failure.needed = static_cast<std::size_t>(max_color_sets) + 1;
                failure.at_least = true;
                return false;
            }
            sets.push_back(need);
        }
    }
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

struct Item {
    Tile tile;  // in the set's identity order
    std::uint32_t set;
};

// The order of each found set that gives the fewest tiles; 0 (identity) for the others.
std::vector<int> choose_orders(const std::vector<Item>& items, const std::vector<ColorSet>& sets, bool mirror) {
    const std::size_t set_count = sets.size();
    std::vector<Order> orders(set_count * 6);
    std::vector<int> order_counts(set_count);
    for (std::size_t s = 0; s < set_count; ++s) {
        order_counts[s] = distinct_orders(sets[s].slot_count, &orders[s * 6]);
    }
    // Items by set.
    std::vector<std::size_t> first(set_count + 1, 0);
    for (const Item& item : items) {
        ++first[item.set + 1];
    }
    for (std::size_t s = 0; s < set_count; ++s) {
        first[s + 1] += first[s];
    }
    std::vector<std::uint32_t> by_set(items.size());
    {
        std::vector<std::size_t> next(first.begin(), first.end() - 1);
        for (std::uint32_t i = 0; i < items.size(); ++i) {
            by_set[next[items[i].set]++] = i;
        }
    }
    const auto key = [&](const Item& item, const Order& order) {
        const Tile tile = reordered(item.tile, order);
        unsigned flips = 0;
        return mirror ? least_image(tile, flips) : tile;
    };
    // Which sets make each tile in some order; tiles made by two or more sets are numbered.
    struct Maker {
        std::uint32_t set;
        bool shared;
        std::int32_t number;
    };
    FlatMap<Tile, Maker> makers(items.size() * 2);
    std::size_t shared = 0;
    for (std::size_t s = 0; s < set_count; ++s) {
        for (int o = 0; o < order_counts[s]; ++o) {
            for (std::size_t k = first[s]; k < first[s + 1]; ++k) {
                bool inserted = false;
                Maker& maker = makers.find_or_insert(key(items[by_set[k]], orders[s * 6 + o]),
                                                     {static_cast<std::uint32_t>(s), false, -1}, inserted);
                if (!inserted && maker.set != s && !maker.shared) {
                    maker.shared = true;
                    maker.number = static_cast<std::int32_t>(shared++);
                }
            }
        }
    }
    std::vector<int> chosen(set_count, 0);
    if (shared == 0) {
        return chosen;
    }
    // The sets that make a shared tile, and their bitsets.
    std::vector<std::size_t> ordered_sets;
    for (std::size_t s = 0; s < set_count; ++s) {
        bool any = false;
        for (int o = 0; o < order_counts[s] && !any; ++o) {
            for (std::size_t k = first[s]; k < first[s + 1] && !any; ++k) {
                any = makers.find(key(items[by_set[k]], orders[s * 6 + o]))->shared;
            }
        }
        if (any) {
            ordered_sets.push_back(s);
        }
    }
    std::vector<int> counts;
    for (std::size_t s : ordered_sets) {
        counts.push_back(order_counts[s]);
    }
    OrderSearch search((shared + 63) / 64, counts);
    for (std::size_t n = 0; n < ordered_sets.size(); ++n) {
        const std::size_t s = ordered_sets[n];
        for (int o = 0; o < order_counts[s]; ++o) {
            for (std::size_t k = first[s]; k < first[s + 1]; ++k) {
                const Maker* maker = makers.find(key(items[by_set[k]], orders[s * 6 + o]));
                if (maker->shared) {
                    search.add(n, o, static_cast<std::size_t>(maker->number));
                }
            }
        }
    }
    const std::vector<int> best = search.best();
    for (std::size_t n = 0; n < ordered_sets.size(); ++n) {
        chosen[ordered_sets[n]] = best[n];
    }
    // As indices into all_orders-like lists: return the orders themselves through `chosen`.
    for (std::size_t s = 0; s < set_count; ++s) {
        const Order& order = orders[s * 6 + chosen[s]];
        chosen[s] = static_cast<int>(std::find_if(std::begin(all_orders), std::end(all_orders),
                                                  [&](const Order& o) {
                                                      return std::equal(o.index_of_slot, o.index_of_slot + 3,
                                                                        order.index_of_slot);
                                                  }) -
                                     std::begin(all_orders));
    }
    return chosen;
}

// Bit 8y + x of `rows` to bit 7 - x of byte y: the scan's layout to plane bytes.
inline void store_planes(const Tile& tile, std::uint8_t* out) {
    const std::uint64_t low = mirror_left_right(tile.low), high = mirror_left_right(tile.high);
    std::memcpy(out, &low, sizeof low);
    std::memcpy(out + 8, &high, sizeof high);
}

}  // namespace

int palette_index_of(std::uint32_t pixel) {
    return color_of(pixel);
}

bool split_picture(const SplitRequest& request, SplitResult& result, SplitFailure& failure) {
    const PixelGeometry& picture = request.picture;
    const std::ptrdiff_t cell_rows = picture.rows / cell_size, cell_columns = picture.columns / cell_size;
    const std::size_t cell_count = static_cast<std::size_t>(cell_rows) * static_cast<std::size_t>(cell_columns);

    // Pass 1.
    std::vector<CellColors> cells(cell_count);
    if (!scan_cells(picture, cells.data(), failure)) {
        return false;
    }

    // Pass 2: background, each cell's colours besides it, the areas and the sets.
    std::uint64_t given_colors = 0;
    for (std::size_t k = 0; request.colors != nullptr && k < request.color_sets * color_set_bytes; ++k) {
        given_colors |= bit(lowest_index[request.colors[k]]);
    }
    const int background =
        request.background >= 0 ? lowest_index[request.background] : find_background(cells, given_colors);
    result.background = request.background >= 0 ? request.background : background;
    failure.background = result.background;
    const std::uint64_t background_bit = bit(background);
    const int area = request.area;
    const std::ptrdiff_t area_rows = (cell_rows + area - 1) / area, area_columns = (cell_columns + area - 1) / area;
    std::vector<std::uint64_t> area_colors(static_cast<std::size_t>(area_rows * area_columns), 0);
    for (std::ptrdiff_t r = 0; r < cell_rows; ++r) {
        for (std::ptrdiff_t c = 0; c < cell_columns; ++c) {
            const CellColors& cell = cells[static_cast<std::size_t>(r * cell_columns + c)];
            const std::uint64_t colors = cell.color_bits();
            if (cell.count == 4 && (colors & background_bit) == 0) {
                failure.fault = SplitFault::no_background;
                failure.row = r;
                failure.column = c;
                list_colors(colors, failure);
                return false;
            }
            area_colors[static_cast<std::size_t>((r / area) * area_columns + c / area)] |= colors & ~background_bit;
        }
    }
    std::vector<ColorSet> sets;
    std::vector<std::uint32_t> area_set(area_colors.size());
    if (request.colors != nullptr) {
        for (std::size_t s = 0; s < request.color_sets; ++s) {
            sets.push_back(given_set(request.colors + s * color_set_bytes));
        }
        if (sets.size() > request.max_sets) {
            failure.fault = SplitFault::too_many_sets;
            failure.needed = sets.size();
            return false;
        }
    } else {
        for (std::size_t a = 0; a < area_colors.size(); ++a) {
            if (ones(area_colors[a]) > color_set_bytes) {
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
        std::uint32_t& set = set_of.find_or_insert(area_colors[a], 0, inserted);
        if (inserted) {
            std::size_t s = 0;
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

    // Pass 3: items, each cell's tile in its set's identity order.
    result.sets.resize(cell_count);
    std::vector<std::uint32_t> cell_item(cell_count);
    std::vector<Item> items;
    FlatMap<ItemKey, std::uint32_t> item_of(1024);
    for (std::ptrdiff_t r = 0; r < cell_rows; ++r) {
        for (std::ptrdiff_t c = 0; c < cell_columns; ++c) {
            const std::size_t n = static_cast<std::size_t>(r * cell_columns + c);
            const CellColors& cell = cells[n];
            const std::uint32_t s = area_set[static_cast<std::size_t>((r / area) * area_columns + c / area)];
            const ColorSet& set = sets[s];
            Tile tile{0, 0};
            for (int k = 0; k < cell.count; ++k) {
                if (cell.color[k] != background) {
                    const unsigned index = static_cast<unsigned>(set.slot_of_color[cell.color[k]]) + 1;
                    tile.low |= (index & 1) != 0 ? cell.mask[k] : 0;
                    tile.high |= (index & 2) != 0 ? cell.mask[k] : 0;
                }
            }
            bool inserted = false;
            const std::uint32_t fresh = static_cast<std::uint32_t>(items.size());
            cell_item[n] = item_of.find_or_insert({tile, s}, fresh, inserted);
            if (inserted) {
                items.push_back({tile, s});
            }
            result.sets[n] = static_cast<std::uint8_t>(s);
        }
    }

    // Pass 4: colour orders.
    std::vector<int> chosen(sets.size(), 0);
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
        std::fill_n(bytes, color_set_bytes, static_cast<std::uint8_t>(result.background));
        for (int j = 0; j < sets[s].slot_count; ++j) {
            bytes[order.index_of_slot[j] - 1] = sets[s].slot_color[j];
        }
    }

    // Pass 5: the bank and the map.
    result.tiles.resize(cell_count);
    result.flips.assign(cell_count, 0);
    const std::size_t tile_limit = std::min(request.max_tiles, static_cast<std::size_t>(max_tile_numbers));
    if (request.sheet) {
        if (cell_count > tile_limit) {
            failure.fault = SplitFault::too_many_tiles;
            failure.needed = cell_count;
            return false;
        }
        result.rom.resize(cell_count * tile_bytes);
        for (std::size_t n = 0; n < cell_count; ++n) {
            const Item& item = items[cell_item[n]];
            store_planes(reordered(item.tile, all_orders[chosen[item.set]]), &result.rom[n * tile_bytes]);
            result.tiles[n] = static_cast<std::uint16_t>(n);
        }
        return true;
    }
    struct Stored {
        std::uint32_t number;
        std::uint8_t flips;  // from the stored tile to its least image
    };
    constexpr std::uint32_t unnumbered = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> item_tile(items.size(), unnumbered);
    std::vector<std::uint8_t> item_flips(items.size(), 0);
    FlatMap<Tile, Stored> stored(items.size());
    std::vector<Tile> bank;
    for (std::size_t n = 0; n < cell_count; ++n) {
        const std::uint32_t i = cell_item[n];
        if (item_tile[i] == unnumbered) {
            const Tile tile = reordered(items[i].tile, all_orders[chosen[items[i].set]]);
            unsigned flips = 0;
            const Tile key = request.mirror ? least_image(tile, flips) : tile;
            bool inserted = false;
            const Stored& entry = stored.find_or_insert(
                key, {static_cast<std::uint32_t>(bank.size()), static_cast<std::uint8_t>(flips)}, inserted);
            if (inserted) {
                bank.push_back(tile);
            }
            item_tile[i] = entry.number;
            item_flips[i] = static_cast<std::uint8_t>(flips ^ entry.flips);
        }
        result.tiles[n] = static_cast<std::uint16_t>(std::min<std::uint32_t>(item_tile[i], 0xFFFF));
        result.flips[n] = item_flips[i];
    }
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
