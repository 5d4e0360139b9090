#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quarvel::ir {

// The keys of an id-keyed map, ascending.
template <class Map>
std::vector<std::uint64_t> sortedIds(const Map& map) {
    std::vector<std::uint64_t> ids;
    ids.reserve(map.size());
    for (const auto& record : map) ids.push_back(record.first);
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace quarvel::ir
