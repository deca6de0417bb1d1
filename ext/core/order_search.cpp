// The colour-order search: a set's distinct orders, the bitsets of the shareable tiles each
// (set, order) makes, and the search over them.
#include "core/order_search.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "core/bit_count.hpp"
#include "core/flat_map.hpp"

namespace pixmural::split {
namespace {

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
        if ((word & bit_mask(static_cast<int>(tile % 64))) == 0) {
            word |= bit_mask(static_cast<int>(tile % 64));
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
            count += bits_set(words[w]);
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
            count += bits_set(others[w] | add[w]);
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
                        others[w] &= ~bit_mask(static_cast<int>(tile % 64));
                    } else {
                        others[w] |= bit_mask(static_cast<int>(tile % 64));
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

}  // namespace

std::vector<int> choose_orders(const std::vector<SetTile>& items, const std::vector<ColorSet>& sets,
                               bool mirror) {
    const std::size_t set_count = sets.size();
    std::vector<Order> orders(set_count * 6);
    std::vector<int> order_counts(set_count);
    for (std::size_t s = 0; s < set_count; ++s) {
        order_counts[s] = distinct_orders(sets[s].slot_count, &orders[s * 6]);
    }
    // Items by set.
    std::vector<std::size_t> first(set_count + 1, 0);
    for (const SetTile& item : items) {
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
    const auto key = [&](const SetTile& item, const Order& order) {
        const Tile tile = reordered(item.tile, order);
        unsigned flips = 0;
        return mirror ? least_image(tile, flips) : tile;
    };
    // Which sets make each tile in some order; tiles made by two or more sets are numbered.
    struct MadeBy {
        std::uint32_t set;
        bool shared;
        std::int32_t number;
    };
    FlatMap<Tile, MadeBy> makers(items.size() * 2);
    std::size_t shared = 0;
    for (std::size_t s = 0; s < set_count; ++s) {
        for (int o = 0; o < order_counts[s]; ++o) {
            for (std::size_t k = first[s]; k < first[s + 1]; ++k) {
                bool inserted = false;
                MadeBy& maker = makers.find_or_insert(key(items[by_set[k]], orders[s * 6 + o]),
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
                const MadeBy* maker = makers.find(key(items[by_set[k]], orders[s * 6 + o]));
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
    // `chosen` numbers each set's distinct orders; the caller wants indices into all_orders.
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

}  // namespace pixmural::split
