#include "selection/scene_pruning.hpp"

#include "selection/affine_inverse.hpp"

#include <type_traits>
#include <variant>
#include <vector>

namespace quarvel::selection {
namespace {

using ir::semantic::Node;
using ir::semantic::Scene;
using IdSet = DenseSet<std::uint64_t>;

// Finds the nearest kept ancestor of dropped nodes by walking up parent links. Answers are
// remembered for every node walked, so re-attaching many orphans below a long dropped chain stays
// linear. A walk that reaches a node without a parent, a parent id that names no node, or comes round
// a cycle of parent links, ends at the root.
class KeptAncestors {
public:
    KeptAncestors(const Scene& scene, const IdSet& kept) : scene_(scene), kept_(kept) {}

    std::uint64_t of(std::uint64_t start) {
        chain_.clear();
        onChain_.clear();
        std::uint64_t found = scene_.rootId;
        for (std::uint64_t id = start;;) {
            if (kept_.contains(id)) {
                found = id;
                break;
            }
            if (const auto known = resolved_.find(id); known != resolved_.end()) {
                found = known->second;
                break;
            }
            if (!onChain_.insert(id).second) break;
            chain_.push_back(id);
            const auto node = scene_.nodes.find(id);
            if (node == scene_.nodes.end() || !node->second.parentId) break;
            id = *node->second.parentId;
        }
        for (const std::uint64_t id : chain_) resolved_.insert_or_assign(id, found);
        return found;
    }

private:
    const Scene& scene_;
    const IdSet& kept_;
    DenseMap<std::uint64_t, std::uint64_t> resolved_;
    std::vector<std::uint64_t> chain_;
    IdSet onChain_;
};

// Every kept id names a node (it was reached from the root, or is the root itself), and so does every
// new parent: a kept ancestor or the root.
void hoistOrphans(Scene& scene, const IdSet& kept) {
    KeptAncestors ancestors(scene, kept);
    for (const std::uint64_t id : kept) {
        Node& node = scene.nodes.at(id);
        // The root stays the root even when bad links give it a parent.
        if (id == scene.rootId || !node.parentId || kept.contains(*node.parentId)) continue;
        std::uint64_t newParentId = ancestors.of(*node.parentId);
        if (newParentId == id) newParentId = scene.rootId;  // its own ancestor: a cycle of links
        Node& newParent = scene.nodes.at(newParentId);
        node.localTransform = ir::composeTransforms(invertAffine(newParent.worldTransform), node.worldTransform);
        node.parentId = newParentId;
        newParent.children.push_back(id);
    }
}

template <class Map>
void eraseUnused(Map& map, const IdSet& used) {
    for (auto it = map.begin(); it != map.end();) {
        if (used.contains(it->first)) {
            ++it;
        } else {
            it = map.erase(it);
        }
    }
}

// Appends `id` to the work list the first time it is met.
void meet(std::uint64_t id, IdSet& met, std::vector<std::uint64_t>& work) {
    if (met.insert(id).second) work.push_back(id);
}

void eraseUnusedRecords(Scene& scene) {
    IdSet volumes;
    volumes.reserve(scene.logVols.size());
    std::vector<std::uint64_t> work;
    for (const auto& [id, node] : scene.nodes) meet(node.logVolId, volumes, work);
    for (std::size_t i = 0; i < work.size(); ++i) {
        const auto volume = scene.logVols.find(work[i]);
        if (volume == scene.logVols.end()) continue;
        for (const auto& daughter : volume->second.daughters) meet(daughter.logVolId, volumes, work);
    }
    eraseUnused(scene.logVols, volumes);

    IdSet shapes;
    shapes.reserve(scene.shapes.size());
    work.clear();
    for (const auto& [id, volume] : scene.logVols) meet(volume.shapeId, shapes, work);
    for (std::size_t i = 0; i < work.size(); ++i) {
        const auto shape = scene.shapes.find(work[i]);
        if (shape == scene.shapes.end()) continue;
        std::visit(
            [&](const auto& params) {
                using Kind = std::decay_t<decltype(params)>;
                if constexpr (std::is_same_v<Kind, ir::semantic::Union> ||
                              std::is_same_v<Kind, ir::semantic::Intersection> ||
                              std::is_same_v<Kind, ir::semantic::Subtraction>) {
                    meet(params.left, shapes, work);
                    meet(params.right, shapes, work);
                }
            },
            shape->second.params);
    }
    eraseUnused(scene.shapes, shapes);

    IdSet materials;
    materials.reserve(scene.materials.size());
    for (const auto& [id, volume] : scene.logVols) materials.insert(volume.materialId);
    eraseUnused(scene.materials, materials);
}

}  // namespace

DiagnosticList pruneScene(const SelectionSettings& settings, Scene& scene) {
    SelectionResult result = evaluateSelection(settings, scene);
    // Without a root node nothing was reached: there is no root to keep and no orphan to move.
    if (settings.hoistOrphans && scene.nodes.contains(scene.rootId)) {
        result.dropped.erase(scene.rootId);
        result.kept.insert(scene.rootId);
        hoistOrphans(scene, result.kept);
    }
    if (result.dropped.contains(scene.rootId)) {
        throw Error("QV0401", "root node is in the dropped set; pruning is a no-op",
                    scene.nodes.at(scene.rootId).name, result.diagnostics);
    }
    for (const std::uint64_t id : result.dropped) scene.nodes.erase(id);
    for (auto& [id, node] : scene.nodes) {
        std::erase_if(node.children, [&](std::uint64_t child) { return result.dropped.contains(child); });
    }
    eraseUnusedRecords(scene);
    return result.diagnostics;
}

}  // namespace quarvel::selection
