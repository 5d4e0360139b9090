#pragma once

// Insertion-ordered dense hash map and set.
//
// Records live in one contiguous vector; iteration walks that vector, so it follows insertion order
// until something is erased. Erasing moves the last record into the freed place (so iteration order
// after an erase is well defined and cheap). Lookups go through an open-addressing index of 32-bit
// record positions with linear probing and backward-shift deletion; the index never holds more than
// 80% of its slots.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarvel {

namespace detail {

// Spreads any std::hash result over all 64 bits (std::hash of an integer is the identity).
inline std::uint64_t mixHash(std::uint64_t x) noexcept {
    const auto product = static_cast<unsigned __int128>(x) * 0x9E3779B97F4A7C15ULL;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// One step of folding a sequence of values into a seed for a composite key's hash.
inline std::uint64_t combineHash(std::uint64_t seed, std::uint64_t v) noexcept {
    return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

template <class Key>
struct DenseHash {
    std::uint64_t operator()(const Key& key) const noexcept { return mixHash(std::hash<Key>{}(key)); }
};

struct MapKeyOf {
    template <class Pair>
    static const auto& get(const Pair& p) noexcept { return p.first; }
};

struct SetKeyOf {
    template <class Key>
    static const Key& get(const Key& k) noexcept { return k; }
};

// The shared engine of DenseMap and DenseSet: `Record` is pair<Key, Value> or Key.
template <class Key, class Record, class KeyOf, class Hash, class KeyEqual>
class DenseTable {
public:
    using key_type = Key;
    using value_type = Record;
    using size_type = std::size_t;
    using iterator = typename std::vector<Record>::iterator;
    using const_iterator = typename std::vector<Record>::const_iterator;

    DenseTable() = default;

    iterator begin() noexcept { return records_.begin(); }
    iterator end() noexcept { return records_.end(); }
    const_iterator begin() const noexcept { return records_.begin(); }
    const_iterator end() const noexcept { return records_.end(); }
    const_iterator cbegin() const noexcept { return records_.cbegin(); }
    const_iterator cend() const noexcept { return records_.cend(); }

    [[nodiscard]] bool empty() const noexcept { return records_.empty(); }
    [[nodiscard]] size_type size() const noexcept { return records_.size(); }
    // The records in iteration order.
    [[nodiscard]] const std::vector<Record>& values() const noexcept { return records_; }

    void clear() noexcept {
        records_.clear();
        slots_.clear();
        mask_ = 0;
    }

    void reserve(size_type n) {
        records_.reserve(n);
        if (n > maxLoad(slots_.size())) rehash(slotCountFor(n));
    }

    iterator find(const Key& key) { return records_.begin() + static_cast<std::ptrdiff_t>(findIndex(key)); }
    const_iterator find(const Key& key) const {
        return records_.begin() + static_cast<std::ptrdiff_t>(findIndex(key));
    }
    [[nodiscard]] bool contains(const Key& key) const { return findIndex(key) != records_.size(); }

    // Position of the record with `key` in iteration order (size() when absent), looking at position
    // `hint` first: callers whose keys mostly follow the storage order then skip the index.
    [[nodiscard]] size_type position(const Key& key, size_type hint) const {
        if (hint < records_.size() && KeyEqual{}(KeyOf::get(records_[hint]), key)) return hint;
        return findIndex(key);
    }
    [[nodiscard]] size_type count(const Key& key) const { return contains(key) ? 1 : 0; }

    // Starts loading the index slot where a lookup of `key` begins. A caller that knows keys ahead of
    // their lookups hides the memory latency of a large table, whose slots lie far apart.
    void prefetch(const Key& key) const noexcept {
        if (!slots_.empty()) __builtin_prefetch(&slots_[fragment(key) & mask_]);
    }
    // Starts loading the record at `position` in iteration order, if there is one.
    void prefetchAt(size_type position) const noexcept {
        if (position >= records_.size()) return;
        const char* record = reinterpret_cast<const char*>(&records_[position]);
        for (std::size_t line = 0; line < sizeof(Record); line += 64) __builtin_prefetch(record + line);
    }

    // Constructs the record first, then keeps the existing one if the key is taken.
    template <class... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        records_.emplace_back(std::forward<Args>(args)...);
        const Key& key = KeyOf::get(records_.back());
        const std::uint32_t frag = fragment(key);
        const std::size_t existing = probe(key, frag);
        if (existing != notFound) {
            records_.pop_back();
            return {records_.begin() + static_cast<std::ptrdiff_t>(existing), false};
        }
        try {
            placeNew(frag);
        } catch (...) {
            records_.pop_back();
            throw;
        }
        return {std::prev(records_.end()), true};
    }

    std::pair<iterator, bool> insert(const Record& record) { return emplace(record); }
    std::pair<iterator, bool> insert(Record&& record) { return emplace(std::move(record)); }

    // Erases the record with `key`; the last record moves into its place. Returns 0 or 1.
    size_type erase(const Key& key) {
        const std::size_t index = findIndex(key);
        if (index == records_.size()) return 0;
        eraseAt(index);
        return 1;
    }

    // Erases the record at `pos`; returns an iterator to the same position, which now holds the
    // record that was last (or end()).
    iterator erase(const_iterator pos) {
        const auto index = static_cast<std::size_t>(pos - records_.cbegin());
        eraseAt(index);
        return records_.begin() + static_cast<std::ptrdiff_t>(index);
    }

    // Same keys with equal records, whatever the order.
    friend bool operator==(const DenseTable& a, const DenseTable& b) {
        if (a.size() != b.size()) return false;
        for (const auto& r : a.records_) {
            const std::size_t i = b.findIndex(KeyOf::get(r));
            if (i == b.records_.size() || !(b.records_[i] == r)) return false;
        }
        return true;
    }

protected:
    static constexpr std::size_t notFound = std::numeric_limits<std::size_t>::max();
    static constexpr std::uint32_t emptySlot = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t maxRecords = std::numeric_limits<std::uint32_t>::max() - 1;

    struct Slot {
        std::uint32_t frag;   // high 32 bits of the hash: home position and fingerprint
        std::uint32_t index;  // record position, or emptySlot
    };

    static std::uint32_t fragment(const Key& key) { return static_cast<std::uint32_t>(Hash{}(key) >> 32); }

    static std::size_t maxLoad(std::size_t slotCount) noexcept { return slotCount * 4 / 5; }

    static std::size_t slotCountFor(std::size_t n) {
        std::size_t count = 8;
        while (maxLoad(count) < n) count *= 2;
        return count;
    }

    std::size_t findIndex(const Key& key) const {
        if (records_.empty()) return records_.size();
        const std::size_t i = probe(key, fragment(key));
        return i == notFound ? records_.size() : i;
    }

    std::size_t probe(const Key& key, std::uint32_t frag) const {
        if (slots_.empty()) return notFound;
        for (std::size_t pos = frag & mask_;; pos = (pos + 1) & mask_) {
            const Slot& s = slots_[pos];
            if (s.index == emptySlot) return notFound;
            if (s.frag == frag && KeyEqual{}(KeyOf::get(records_[s.index]), key)) return s.index;
        }
    }

    // Indexes the record just appended at the back of records_.
    void placeNew(std::uint32_t frag) {
        const std::size_t n = records_.size();
        if (n > maxRecords) throw std::length_error("dense map: too many records");
        if (n > maxLoad(slots_.size())) {
            rehash(slotCountFor(n));  // indexes every record, the new one included
            return;
        }
        std::size_t pos = frag & mask_;
        while (slots_[pos].index != emptySlot) pos = (pos + 1) & mask_;
        slots_[pos] = Slot{frag, static_cast<std::uint32_t>(n - 1)};
    }

    void rehash(std::size_t slotCount) {
        std::vector<Slot> fresh(slotCount, Slot{0, emptySlot});
        const std::size_t mask = slotCount - 1;
        for (std::size_t i = 0; i < records_.size(); ++i) {
            const std::uint32_t frag = fragment(KeyOf::get(records_[i]));
            std::size_t pos = frag & mask;
            while (fresh[pos].index != emptySlot) pos = (pos + 1) & mask;
            fresh[pos] = Slot{frag, static_cast<std::uint32_t>(i)};
        }
        slots_ = std::move(fresh);
        mask_ = mask;
    }

    std::size_t slotOf(std::size_t index) const {
        const std::uint32_t frag = fragment(KeyOf::get(records_[index]));
        std::size_t pos = frag & mask_;
        while (slots_[pos].index != index) pos = (pos + 1) & mask_;
        return pos;
    }

    void eraseAt(std::size_t index) {
        // Backward-shift deletion keeps every probe chain unbroken without tombstones.
        std::size_t hole = slotOf(index);
        for (std::size_t next = (hole + 1) & mask_; slots_[next].index != emptySlot; next = (next + 1) & mask_) {
            const std::size_t home = slots_[next].frag & mask_;
            const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
            if (stays) continue;
            slots_[hole] = slots_[next];
            hole = next;
        }
        slots_[hole] = Slot{0, emptySlot};

        const std::size_t last = records_.size() - 1;
        if (index != last) {
            slots_[slotOf(last)].index = static_cast<std::uint32_t>(index);
            records_[index] = std::move(records_[last]);
        }
        records_.pop_back();
    }

    std::vector<Record> records_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

}  // namespace detail

template <class Key, class Value, class Hash = detail::DenseHash<Key>, class KeyEqual = std::equal_to<Key>>
class DenseMap : public detail::DenseTable<Key, std::pair<Key, Value>, detail::MapKeyOf, Hash, KeyEqual> {
    using Base = detail::DenseTable<Key, std::pair<Key, Value>, detail::MapKeyOf, Hash, KeyEqual>;

public:
    using mapped_type = Value;
    using typename Base::const_iterator;
    using typename Base::iterator;

    DenseMap() = default;
    DenseMap(std::initializer_list<std::pair<Key, Value>> init) {
        this->reserve(init.size());
        for (const auto& r : init) this->emplace(r);
    }

    // Keeps an existing record; otherwise constructs Value from `args`.
    template <class... Args>
    std::pair<iterator, bool> try_emplace(const Key& key, Args&&... args) {
        const std::uint32_t frag = Base::fragment(key);
        const std::size_t existing = Base::probe(key, frag);
        if (existing != Base::notFound) return {this->records_.begin() + static_cast<std::ptrdiff_t>(existing), false};
        this->records_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                                    std::forward_as_tuple(std::forward<Args>(args)...));
        try {
            Base::placeNew(frag);
        } catch (...) {
            this->records_.pop_back();
            throw;
        }
        return {std::prev(this->records_.end()), true};
    }

    // Replaces the value of an existing record in place (keeping its position) or appends one.
    template <class V>
    std::pair<iterator, bool> insert_or_assign(const Key& key, V&& value) {
        auto [it, inserted] = try_emplace(key, std::forward<V>(value));
        if (!inserted) it->second = std::forward<V>(value);
        return {it, inserted};
    }

    Value& operator[](const Key& key) { return try_emplace(key).first->second; }

    Value& at(const Key& key) {
        auto it = this->find(key);
        if (it == this->end()) throw std::out_of_range("DenseMap::at: key not found");
        return it->second;
    }
    const Value& at(const Key& key) const {
        auto it = this->find(key);
        if (it == this->end()) throw std::out_of_range("DenseMap::at: key not found");
        return it->second;
    }
};

template <class Key, class Hash = detail::DenseHash<Key>, class KeyEqual = std::equal_to<Key>>
class DenseSet : public detail::DenseTable<Key, Key, detail::SetKeyOf, Hash, KeyEqual> {
public:
    DenseSet() = default;
    DenseSet(std::initializer_list<Key> init) {
        this->reserve(init.size());
        for (const auto& k : init) this->emplace(k);
    }
};

}  // namespace quarvel
