#include "ir/scene_operations.hpp"

#include "ir/node_path_walk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel::ir::semantic {
namespace {

template <class Map>
void raiseCounter(const Map& map, std::uint64_t& counter, const char* what) {
    if (map.empty()) return;
    std::uint64_t largest = 0;
    for (const auto& [key, record] : map) largest = std::max(largest, key);
    const std::uint64_t floor = counter == 0 ? 0 : counter - 1;
    const std::uint64_t top = std::max(floor, largest);
    if (top == std::numeric_limits<std::uint64_t>::max()) {
        throw std::overflow_error(std::string("no free ") + what + " id: the largest id 18446744073709551615 is in use");
    }
    counter = top + 1;
}

// One assignment of the walk: the child at position `child` of the node map gets its derived field from
// the node at position `parent`.
struct Edge {
    std::uint32_t parent;
    std::uint32_t child;
};

// Every path repeats all its ancestors' names, so a small hostile scene (a huge root name above many
// children, a deep chain, one child listed many times) could demand memory and copying far beyond its
// own size. Real geometries stay far below this budget.
constexpr std::uint64_t kPathBudgetBase = std::uint64_t{64} << 20;
constexpr std::uint64_t kPathBudgetPerNode = 4096;

std::uint64_t defaultPathBudget(const Scene& scene) { return kPathBudgetBase + kPathBudgetPerNode * scene.nodes.size(); }

// The walk from the root (ir/node_path_walk.hpp) as the assignments it makes in order. Positions index
// the node map, so replaying the list needs no lookups. Child ids that name no node are never queued,
// which skips them as their turn would.
struct Walk {
    std::vector<Edge> edges;
    // What the paths of the assignments would take, up to one byte past the budget.
    std::uint64_t pathBytes = 0;
    std::uint64_t pathBudget = 0;
};

Walk walkFromRoot(const Scene& scene, std::size_t rootIndex, bool measurePaths, std::uint64_t pathBudget) {
    const auto& records = scene.nodes.values();
    // Ids mostly count up in storage order from the first one: their position is tried before the index.
    const std::uint64_t firstId = records.empty() ? 0 : records.front().first;
    const auto childrenOf = [&](std::size_t at, auto&& visit) {
        for (const std::uint64_t childId : records[at].second.children) {
            const std::size_t child = scene.nodes.position(childId, childId - firstId);
            if (child != records.size()) visit(child);
        }
    };
    Walk walk;
    walk.pathBudget = pathBudget;
    walk.edges.reserve(records.size());
    const auto record = [&](std::size_t parent, std::size_t child) {
        walk.edges.push_back({static_cast<std::uint32_t>(parent), static_cast<std::uint32_t>(child)});
    };
    if (measurePaths) {
        walk.pathBytes = measureNodePaths(
            records.size(), rootIndex, childrenOf, [&](std::size_t i) { return records[i].second.name.size(); },
            pathBudget, record);
    } else {
        walkNodePaths(records.size(), rootIndex, childrenOf, record);
    }
    return walk;
}

// Refuses paths that would exceed the budget, before any has changed.
void checkPathBudget(const Scene& scene, const Walk& walk) {
    if (walk.pathBytes > walk.pathBudget) {
        throw std::length_error(fmt::format("node paths need more than {} bytes for {} nodes: names or nesting too long",
                                            walk.pathBudget, scene.nodes.size()));
    }
}

}  // namespace

void recomputeNextIds(Scene& scene) {
    raiseCounter(scene.nodes, scene.nextNodeId, "node");
    raiseCounter(scene.logVols, scene.nextLogVolId, "logical volume");
    raiseCounter(scene.shapes, scene.nextShapeId, "shape");
    raiseCounter(scene.materials, scene.nextMaterialId, "material");
}

namespace {

// The derived fields the assignments of a walk fill, in the walk's order, each child's record loaded a few
// assignments ahead (the walk jumps about the node map).
template <bool Transforms, bool Paths>
void assignDerived(Scene& scene, std::size_t rootIndex, const Walk& walk) {
    auto& records = scene.nodes;
    Node& root = (records.begin() + static_cast<std::ptrdiff_t>(rootIndex))->second;
    if constexpr (Transforms) root.worldTransform = root.localTransform;
    if constexpr (Paths) root.path = "/" + root.name;
    constexpr std::size_t kAhead = 8;
    const std::vector<Edge>& edges = walk.edges;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (i + kAhead < edges.size()) records.prefetchAt(edges[i + kAhead].child);
        const Edge& e = edges[i];
        Node& child = (records.begin() + e.child)->second;
        const Node& parent = (records.begin() + e.parent)->second;
        if constexpr (Transforms) child.worldTransform = composeTransforms(parent.worldTransform, child.localTransform);
        if constexpr (Paths) {
            // A node listing itself: build the new path before overwriting the old one.
            std::string path;
            path.reserve(parent.path.size() + 1 + child.name.size());
            path.append(parent.path).append(1, '/').append(child.name);
            child.path = std::move(path);
        }
    }
}

// One walk from the root for the fields asked for; paths are measured against their budget first.
template <bool Transforms, bool Paths>
void computeDerived(Scene& scene, std::uint64_t pathBudget) {
    const auto root = scene.nodes.find(scene.rootId);
    if (root == scene.nodes.end()) return;
    const auto rootIndex = static_cast<std::size_t>(root - scene.nodes.begin());
    const Walk walk = walkFromRoot(scene, rootIndex, Paths, pathBudget);
    if constexpr (Paths) checkPathBudget(scene, walk);
    assignDerived<Transforms, Paths>(scene, rootIndex, walk);
}

}  // namespace

void computeWorldTransforms(Scene& scene) { computeDerived<true, false>(scene, 0); }

void computeNodePaths(Scene& scene) { computeDerived<false, true>(scene, defaultPathBudget(scene)); }

void computeWorldTransformsAndPaths(Scene& scene) { computeDerived<true, true>(scene, defaultPathBudget(scene)); }

void computeWorldTransformsAndPaths(Scene& scene, std::uint64_t pathBudget) {
    computeDerived<true, true>(scene, pathBudget);
}

}  // namespace quarvel::ir::semantic

