#pragma once

// Room for the node records of a JSON document still to come, estimated from the bytes each record took
// so far and the bytes left: a million records then move and get indexed once or twice instead of twenty
// times over. An estimate that runs high (other lists after the nodes) reserves record space that stays
// untouched and an index at most 64 times the records read so far.

#include "ir/semantic_scene.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

namespace quarvel::ir {

// Reserves the room and returns it; `nodesStart` is where the node list began, `consumed` how far the
// reader is, `total` the document's size, all in bytes.
inline std::uint64_t reserveNodeRoom(semantic::Scene& scene, std::uint64_t nodesStart, std::uint64_t consumed,
                                     std::uint64_t total) {
    const std::uint64_t size = scene.nodes.size();
    std::uint64_t room = 2 * size + 1024;
    if (size >= 1024 && consumed > nodesStart) {
        const double perRecord = static_cast<double>(consumed - nodesStart) / static_cast<double>(size);
        const double left = static_cast<double>(total > consumed ? total - consumed : 0);
        const double expected = static_cast<double>(size) + left / perRecord;
        room = std::clamp(static_cast<std::uint64_t>(expected * 1.05), room, 64 * size);
    }
    try {
        scene.nodes.reserve(room);
    } catch (const std::bad_alloc&) {
        room = 2 * size + 1024;
        scene.nodes.reserve(room);
    }
    return room;
}

}  // namespace quarvel::ir
