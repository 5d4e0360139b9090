#include "ir/scene_operations.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>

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

// Breadth-first walk from the root; `assign(parent, child)` runs for every existing child of each
// expanded node. Each node is expanded at most once.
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
        for (std::uint64_t childId : parent.children) {
            auto child = scene.nodes.find(childId);
            if (child != scene.nodes.end()) assign(parent, child->second);
        }
        queue.insert(queue.end(), parent.children.begin(), parent.children.end());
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
    walkFromRoot(scene, [](const Node& parent, Node& child) {
        child.worldTransform = composeTransforms(parent.worldTransform, child.localTransform);
    });
}

void computeNodePaths(Scene& scene) {
    auto root = scene.nodes.find(scene.rootId);
    if (root == scene.nodes.end()) return;
    root->second.path = "/" + root->second.name;
    walkFromRoot(scene, [](const Node& parent, Node& child) {
        // A node listing itself: build the new path before overwriting the old one.
        std::string path = parent.path + "/" + child.name;
        child.path = std::move(path);
    });
}

}  // namespace quarvel::ir::semantic

