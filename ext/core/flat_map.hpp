// A small hash map with open addressing and linear probing, for the split's sets of tiles,
// items and colour sets, with the hash of a 64-bit word that the keys' hashes build on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixmural {

// The hash of a 64-bit word: every input bit reaches every output bit, so the low bits that
// pick a slot depend on the whole word.
inline std::uint64_t hash_word(std::uint64_t value) {
    value ^= value >> 31;
    value *= 0x7FB5D329728EA185u;
    value ^= value >> 27;
    value *= 0x81DADEF4BC2DD44Du;
    return value ^ (value >> 33);
}

inline std::size_t hash(std::uint64_t value) {
    return static_cast<std::size_t>(hash_word(value));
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

}  // namespace pixmural
