#include "ir/scene_operations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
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

// Breadth-first walk from the root; `assign(parent, child, parentIndex, childIndex)` runs for every
// existing child of each expanded node (the indices are positions in the node map). Each node is
// expanded at most once.
template <class Assign>
void walkFromRoot(Scene& scene, Assign assign) {
    std::deque<std::uint64_t> queue{scene.rootId};
    DenseSet<std::uint64_t> expanded;
    expanded.reserve(scene.nodes.size());
    while (!queue.empty()) {
        const std::uint64_t id = queue.front();
        queue.pop_front();
        auto it = scene.nodes.find(id);
        if (it == scene.nodes.end() || !expanded.emplace(id).second) continue;
        const Node& parent = it->second;
        const auto parentIndex = static_cast<std::size_t>(it - scene.nodes.begin());
        for (std::uint64_t childId : parent.children) {
            auto child = scene.nodes.find(childId);
            if (child == scene.nodes.end()) continue;
            assign(parent, child->second, parentIndex, static_cast<std::size_t>(child - scene.nodes.begin()));
        }
        queue.insert(queue.end(), parent.children.begin(), parent.children.end());
    }
}

// Every path repeats all its ancestors' names, so a small hostile scene (a huge root name above many
// children, a deep chain, one child listed many times) could demand memory and copying far beyond its
// own size. Real geometries stay far below this budget.
constexpr std::uint64_t kPathBudgetBase = std::uint64_t{64} << 20;
constexpr std::uint64_t kPathBudgetPerNode = 4096;

// Measures what the path walk would write, without building a path, and refuses it when that exceeds
// the budget; nothing has changed then.
void checkPathBudget(Scene& scene, std::size_t rootIndex, std::size_t rootLength) {
    const std::uint64_t budget = kPathBudgetBase + kPathBudgetPerNode * scene.nodes.size();
    std::vector<std::uint64_t> lengths(scene.nodes.size(), 0);
    lengths[rootIndex] = rootLength;
    std::uint64_t written = rootLength;
    walkFromRoot(scene, [&](const Node&, Node& child, std::size_t parentIndex, std::size_t childIndex) {
        lengths[childIndex] = lengths[parentIndex] + 1 + child.name.size();
        written = std::min(written + lengths[childIndex], budget + 1);  // saturates: no wrap-around
    });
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

void computeWorldTransforms(Scene& scene) {
    auto root = scene.nodes.find(scene.rootId);
    if (root == scene.nodes.end()) return;
    root->second.worldTransform = root->second.localTransform;
    walkFromRoot(scene, [](const Node& parent, Node& child, std::size_t, std::size_t) {
        child.worldTransform = composeTransforms(parent.worldTransform, child.localTransform);
    });
}

void computeNodePaths(Scene& scene) {
    auto root = scene.nodes.find(scene.rootId);
    if (root == scene.nodes.end()) return;
    checkPathBudget(scene, static_cast<std::size_t>(root - scene.nodes.begin()), 1 + root->second.name.size());
    root->second.path = "/" + root->second.name;
    walkFromRoot(scene, [](const Node& parent, Node& child, std::size_t, std::size_t) {
        // A node listing itself: build the new path before overwriting the old one.
        std::string path = parent.path + "/" + child.name;
        child.path = std::move(path);
    });
}

}  // namespace quarvel::ir::semantic

