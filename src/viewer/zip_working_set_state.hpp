#pragma once

// The inside of a ZipWorkingSet, shared by its reading and its writing halves.

#include "viewer/zip_records.hpp"
#include "viewer/zip_working_set.hpp"

#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace quarvel::viewer {

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

template <typename Value>
using NameMap = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

struct ZipWorkingSet::State {
    State() {
        sourceIndex.max_load_factor(1.0f);
        added.max_load_factor(1.0f);
        removed.max_load_factor(1.0f);
        extracted.max_load_factor(1.0f);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Whether a name is a source entry that is neither removed nor replaced.
    [[nodiscard]] bool isUntouchedSource(const std::string& name) const {
        return !removed.contains(name) && !added.contains(name);
    }

    [[nodiscard]] std::span<const std::byte> archive() const { return std::as_bytes(std::span(archiveBytes)); }

    std::vector<std::uint8_t> archiveBytes;  // the source archive; entries are read and copied from here
    std::vector<zip::Record> records;        // its entries in central-directory order (names moved out)
    NameMap<std::size_t> sourceIndex;      // each source entry's index in `records`
    std::vector<std::string> sourceOrder;  // central-directory order, first of each name only
    NameMap<SharedBytes> added;
    NameSet removed;
    NameMap<SharedBytes> extracted;
    std::uint64_t extractedBytes = 0;
    std::uint64_t extractBudget = 0;  // what reading may inflate in all, from the source archive's size
    // Every visible entry by name, with its size: listings walk this in order, skipping whole
    // sub-folders at once, so listing one folder never scans the entries of its neighbours.
    std::map<std::string, std::uint64_t, std::less<>> visible;
    std::vector<std::string> leftOutOnSave;  // what the source holds that no saved archive carries over
    bool dirty = false;
};

}  // namespace quarvel::viewer
