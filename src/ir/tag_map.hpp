#pragma once

// The tags of a semantic node: an ordered map of texts to texts, keys unique and in byte order. All
// entries live in one string, each as its key and its value with their lengths before them, so a node
// with a few short tags holds one small block instead of a tree node and two strings per tag (a million
// detector cells each carry two or three). Entries read as pairs of views into that string.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel::ir::semantic {

class TagMap {
public:
    using value_type = std::pair<std::string_view, std::string_view>;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = TagMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        const_iterator() = default;
        reference operator*() const noexcept { return entry_; }
        pointer operator->() const noexcept { return &entry_; }
        const_iterator& operator++() noexcept {
            at_ = next_;
            decode();
            return *this;
        }
        const_iterator operator++(int) noexcept {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept { return a.at_ == b.at_; }

    private:
        friend class TagMap;
        const_iterator(const char* at, const char* end) noexcept : at_(at), end_(end) { decode(); }
        void decode() noexcept;

        const char* at_ = nullptr;
        const char* end_ = nullptr;
        const char* next_ = nullptr;
        value_type entry_;
    };
    using iterator = const_iterator;

    TagMap() = default;
    // Of entries with equal keys the last one counts.
    TagMap(std::initializer_list<value_type> entries);
    // From entries in any order (which this sorts); of entries with equal keys the last one counts.
    static TagMap fromEntries(std::vector<value_type>& entries);
    // From entries already in ascending key order with unique keys, as an ordered map holds them.
    template <class Range>
    static TagMap fromSorted(const Range& entries) {
        TagMap tags;
        for (const auto& [key, value] : entries) tags.append(key, value);
        return tags;
    }

    [[nodiscard]] const_iterator begin() const noexcept { return {data_.data(), data_.data() + data_.size()}; }
    [[nodiscard]] const_iterator end() const noexcept {
        return {data_.data() + data_.size(), data_.data() + data_.size()};
    }
    [[nodiscard]] bool empty() const noexcept { return data_.empty(); }
    [[nodiscard]] std::size_t size() const noexcept;

    [[nodiscard]] const_iterator find(std::string_view key) const noexcept;
    [[nodiscard]] bool contains(std::string_view key) const noexcept { return find(key) != end(); }
    // The value under `key`; std::out_of_range when there is none.
    [[nodiscard]] std::string_view at(std::string_view key) const;

    // Sets the value under `key`, adding the entry in its place when there is none.
    void insert_or_assign(std::string_view key, std::string_view value);
    void clear() noexcept { data_.clear(); }

    // The encoding is canonical: equal maps hold equal strings.
    friend bool operator==(const TagMap&, const TagMap&) = default;
    friend std::ostream& operator<<(std::ostream& out, const TagMap& tags);

private:
    void append(std::string_view key, std::string_view value);

    std::string data_;
};

}  // namespace quarvel::ir::semantic
