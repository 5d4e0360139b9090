/*
 * Keeps a sorted map as one string of length-prefixed keys and values, with no index beside it.
 * Iterators decode one entry at a time and lead to the next, so lookups, counting and inserts all
 * walk from the start. Writers keep the keys ascending and unique, which lookups and the
 * comparison of whole strings rely on. Any change to the string invalidates iterators and the
 * views read from them.
 */
#include "ir/tag_map.hpp"

#include <algorithm>
#include <stdexcept>

namespace quarvel::ir::semantic {
namespace {

// Lengths are written seven bits to a byte, low bits first, the high bit marking that more follow.
void appendLength(std::string& out, std::size_t length) {
    // 300 becomes the bytes AC 02: the low seven bits 2C with the high bit set, then 300 >> 7 = 2.
    // Lengths below 128 take one byte.
    while (length >= 0x80) {
        out.push_back(static_cast<char>((length & 0x7F) | 0x80));
        length >>= 7;
    }
    out.push_back(static_cast<char>(length));
}

// Moves `at` past the length, leaving it on the first byte of the text. AC 02 gives 2C + (2 << 7)
// = 300.
std::size_t readLength(const char*& at) noexcept {
    std::size_t length = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        length |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return length;
    }
}

// One entry: its key and its value, each after its length.
void appendEntry(std::string& out, std::string_view key, std::string_view value) {
    appendLength(out, key.size());
    out.append(key);
    appendLength(out, value.size());
    out.append(value);
}

std::string encoded(std::string_view key, std::string_view value) {
    std::string entry;
    entry.reserve(key.size() + value.size() + 4);
    appendEntry(entry, key, value);
    return entry;
}

}  // namespace

void TagMap::const_iterator::decode() noexcept {
    // At the end there is nothing to decode; next_ stays at the end too, so a further increment
    // does not move.
    if (at_ == end_) {
        next_ = end_;
        entry_ = {};
        return;
    }
    const char* p = at_;
    const std::size_t keyLength = readLength(p);
    entry_.first = std::string_view(p, keyLength);
    p += keyLength;
    const std::size_t valueLength = readLength(p);
    entry_.second = std::string_view(p, valueLength);
    next_ = p + valueLength;
}

TagMap::TagMap(std::initializer_list<value_type> entries) {
    std::vector<value_type> list(entries);
    *this = fromEntries(list);
}

TagMap TagMap::fromEntries(std::vector<value_type>& entries) {
    const auto keyLess = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    // Readers mostly meet keys in order already, as the writers print them.
    const bool ascending = std::adjacent_find(entries.begin(), entries.end(), [](const value_type& a, const value_type& b) {
                               // Equal neighbours also count as not ascending.
                               return !(a.first < b.first);
                           }) == entries.end();
    // The sort must be stable: equal keys keep their input order, so the last of a run is the last
    // one given. For b=1, a=2, b=3 it yields a=2, b=1, b=3, and the loop below drops b=1.
    if (!ascending) std::stable_sort(entries.begin(), entries.end(), keyLess);
    TagMap tags;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;  // a later one counts
        tags.append(entries[i].first, entries[i].second);
    }
    return tags;
}

// Takes time linear in the number of entries, since no count is stored; empty() only looks at the
// string.
std::size_t TagMap::size() const noexcept { return static_cast<std::size_t>(std::distance(begin(), end())); }

TagMap::const_iterator TagMap::find(std::string_view key) const noexcept {
    for (auto it = begin(); it != end(); ++it) {
        if (it->first == key) return it;
        // Keys ascend, so once a greater key is met the wanted one cannot follow.
        if (it->first > key) break;
    }
    return end();
}

std::string_view TagMap::at(std::string_view key) const {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("TagMap::at: key not found");
    return it->second;
}

void TagMap::insert_or_assign(std::string_view key, std::string_view value) {
    // find() is no help here, as it gives end() for a missing key; this walk stops where the new
    // entry belongs, at the end of the string if all keys are smaller.
    auto it = begin();
    while (it != end() && it->first < key) ++it;
    const auto at = static_cast<std::size_t>(it.at_ - data_.data());
    const std::string entry = encoded(key, value);  // before data_ changes: the views may point into it
    if (it != end() && it->first == key) {
        // The whole old entry is replaced, lengths included, because a new value may need a longer
        // or shorter length prefix.
        data_.replace(at, static_cast<std::size_t>(it.next_ - it.at_), entry);
    } else {
        data_.insert(at, entry);
    }
}

void TagMap::append(std::string_view key, std::string_view value) { appendEntry(data_, key, value); }

std::ostream& operator<<(std::ostream& out, const TagMap& tags) {
    out << '{';
    const char* separator = "";
    for (const auto& [key, value] : tags) {
        out << separator << '"' << key << "\": \"" << value << '"';
        separator = ", ";
    }
    return out << '}';
}

}  // namespace quarvel::ir::semantic
