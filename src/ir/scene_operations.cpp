#include "ir/scene_operations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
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

// The breadth-first walk from the root, as the assignments it makes in order: each node is expanded at
// most once (at its first turn in the queue), and expanding it assigns every child id that names a node,
// in order, whether or not that child was assigned or expanded before. Positions index the node map, so
// replaying the list needs no lookups. Child ids that name no node are never queued, which skips them as
// their turn would.
std::vector<Edge> walkFromRoot(const Scene& scene, std::size_t rootIndex) {
    const auto& records = scene.nodes.values();
    // Ids mostly count up in storage order from the first one: their position is tried before the index.
    const std::uint64_t firstId = records.empty() ? 0 : records.front().first;
    std::vector<std::uint8_t> expanded(records.size(), 0);
    std::vector<Edge> edges;
    edges.reserve(records.size());
    std::vector<std::uint32_t> queue{static_cast<std::uint32_t>(rootIndex)};
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::uint32_t at = queue[head];
        if (expanded[at] != 0) continue;
        expanded[at] = 1;
        for (const std::uint64_t childId : records[at].second.children) {
            const std::size_t child = scene.nodes.position(childId, childId - firstId);
            if (child == records.size()) continue;
            edges.push_back({at, static_cast<std::uint32_t>(child)});
            queue.push_back(static_cast<std::uint32_t>(child));
        }
    }
    return edges;
}

// Every path repeats all its ancestors' names, so a small hostile scene (a huge root name above many
// children, a deep chain, one child listed many times) could demand memory and copying far beyond its
// own size. Real geometries stay far below this budget.
constexpr std::uint64_t kPathBudgetBase = std::uint64_t{64} << 20;
constexpr std::uint64_t kPathBudgetPerNode = 4096;

// Measures what the path walk would write, without building a path, and refuses it when that exceeds
// the budget; nothing has changed then.
void checkPathBudget(const Scene& scene, const std::vector<Edge>& edges, std::size_t rootIndex, std::size_t rootLength) {
    const std::uint64_t budget = kPathBudgetBase + kPathBudgetPerNode * scene.nodes.size();
    const auto& records = scene.nodes.values();
    std::vector<std::uint64_t> lengths(records.size(), 0);
    lengths[rootIndex] = rootLength;
    std::uint64_t written = rootLength;
    for (const Edge& e : edges) {
        lengths[e.child] = lengths[e.parent] + 1 + records[e.child].second.name.size();
        written = std::min(written + lengths[e.child], budget + 1);  // saturates: no wrap-around
    }
    if (written > budget) {
        throw std::length_error(
            fmt::format("node paths need more than {} bytes for {} nodes: names or nesting too long", budget,
                        scene.nodes.size()));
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

void assignWorldTransforms(Scene& scene, std::size_t rootIndex, const std::vector<Edge>& edges) {
    auto& records = scene.nodes;
    Node& root = (records.begin() + static_cast<std::ptrdiff_t>(rootIndex))->second;
    root.worldTransform = root.localTransform;
    for (const Edge& e : edges) {
        Node& child = (records.begin() + e.child)->second;
        child.worldTransform = composeTransforms((records.begin() + e.parent)->second.worldTransform, child.localTransform);
    }
}

void assignPaths(Scene& scene, std::size_t rootIndex, const std::vector<Edge>& edges) {
    auto& records = scene.nodes;
    Node& root = (records.begin() + static_cast<std::ptrdiff_t>(rootIndex))->second;
    checkPathBudget(scene, edges, rootIndex, 1 + root.name.size());
    root.path = "/" + root.name;
    for (const Edge& e : edges) {
        Node& child = (records.begin() + e.child)->second;
        const Node& parent = (records.begin() + e.parent)->second;
        // A node listing itself: build the new path before overwriting the old one.
        std::string path;
        path.reserve(parent.path.size() + 1 + child.name.size());
        path.append(parent.path).append(1, '/').append(child.name);
        child.path = std::move(path);
    }
}

std::optional<std::size_t> rootIndexOf(const Scene& scene) {
    const auto root = scene.nodes.find(scene.rootId);
    if (root == scene.nodes.end()) return std::nullopt;
    return static_cast<std::size_t>(root - scene.nodes.begin());
}

}  // namespace

void computeWorldTransforms(Scene& scene) {
    const auto root = rootIndexOf(scene);
    if (root) assignWorldTransforms(scene, *root, walkFromRoot(scene, *root));
}

void computeNodePaths(Scene& scene) {
    const auto root = rootIndexOf(scene);
    if (root) assignPaths(scene, *root, walkFromRoot(scene, *root));
}

void computeWorldTransformsAndPaths(Scene& scene) {
    const auto root = rootIndexOf(scene);
    if (!root) return;
    const std::vector<Edge> edges = walkFromRoot(scene, *root);
    assignWorldTransforms(scene, *root, edges);
    assignPaths(scene, *root, edges);
}

}  // namespace quarvel::ir::semantic

