#include "tessellation/merge_parts.hpp"

#include "ir/dense_map.hpp"
#include "tessellation/render_materials.hpp"

#include <algorithm>
#include <bit>
#include <deque>
#include <fmt/format.h>
#include <utility>

namespace quarvel::tessellation {

namespace {

namespace sem = ir::semantic;

bool leafLess(const VolumeLeaf& a, const VolumeLeaf& b) noexcept {
    if (a.shapeId != b.shapeId) return a.shapeId < b.shapeId;
    if (a.materialId != b.materialId) return a.materialId < b.materialId;
    for (std::size_t i = 0; i < a.transform.size(); ++i) {
        const auto x = std::bit_cast<std::uint64_t>(a.transform[i]);
        const auto y = std::bit_cast<std::uint64_t>(b.transform[i]);
        if (x != y) return x < y;
    }
    return false;
}

using ShapeMaterial = std::pair<std::uint64_t, std::uint64_t>;

struct ShapeMaterialHash {
    std::uint64_t operator()(const ShapeMaterial& k) const noexcept {
        return detail::mixHash(detail::mixHash(k.first) ^ k.second);
    }
};

struct PairTally {
    std::size_t remaining = 0;
    const MergeItem* first = nullptr;  // its material key and segments stand for the pair
};

// The leaves of the merge node's volume (volumes without daughters), breadth-first through the daughter
// placements. Nothing when a volume is missing, when there are more leaves than `wanted`, or when the
// walk queues more than `limit` entries: the key is then made from the walked nodes, which is always
// correct. Queued entries are counted, not taken ones: a volume that lists itself (or a large volume)
// many times would otherwise queue its whole daughter list for every entry taken.
std::optional<std::vector<VolumeLeaf>> volumeLeaves(const sem::Scene& scene, const sem::LogicalVolume& top,
                                                    std::size_t wanted, std::size_t limit) {
    if (top.daughters.size() > limit) return std::nullopt;
    std::deque<std::pair<std::uint64_t, ir::Transform>> queue;
    for (const auto& d : top.daughters) queue.emplace_back(d.logVolId, d.transform);
    std::vector<VolumeLeaf> leaves;
    std::size_t entries = queue.size();
    while (!queue.empty()) {
        auto [volumeId, transform] = std::move(queue.front());
        queue.pop_front();
        const auto volume = scene.logVols.find(volumeId);
        if (volume == scene.logVols.end()) return std::nullopt;
        if (volume->second.daughters.empty()) {
            if (leaves.size() == wanted) return std::nullopt;
            leaves.push_back({volume->second.shapeId, volume->second.materialId, transform});
            continue;
        }
        entries += volume->second.daughters.size();
        if (entries > limit) return std::nullopt;
        for (const auto& d : volume->second.daughters) {
            queue.emplace_back(d.logVolId, ir::composeTransforms(transform, d.transform));
        }
    }
    return leaves;
}

// The items rebuilt from the daughter structure, or nothing when it does not describe the same parts.
std::optional<std::vector<MergeItem>> canonicalItems(const sem::Scene& scene, const sem::LogicalVolume& top,
                                                     const std::vector<MergeItem>& items, std::size_t walkedNodes) {
    // A daughter structure that mirrors the walked nodes queues as many entries as there were nodes; the
    // slack admits volumes grouped differently from the nodes that place them.
    auto leaves = volumeLeaves(scene, top, items.size(), 4 * walkedNodes + 64);
    if (!leaves || leaves->size() != items.size()) return std::nullopt;

    DenseMap<ShapeMaterial, PairTally, ShapeMaterialHash> tally;
    for (const auto& item : items) {
        auto [it, fresh] = tally.try_emplace({item.shapeId, item.materialId});
        PairTally& t = it->second;
        if (fresh) {
            t.first = &item;
        } else if (item.materialKey != t.first->materialKey || item.segments != t.first->segments) {
            return std::nullopt;
        }
        ++t.remaining;
    }

    std::sort(leaves->begin(), leaves->end(), leafLess);
    std::vector<MergeItem> rebuilt;
    rebuilt.reserve(leaves->size());
    for (const auto& leaf : *leaves) {
        const auto it = tally.find({leaf.shapeId, leaf.materialId});
        if (it == tally.end() || it->second.remaining == 0) return std::nullopt;
        --it->second.remaining;
        rebuilt.push_back({leaf.shapeId, leaf.materialId, it->second.first->materialKey, leaf.transform,
                           it->second.first->segments});
    }
    // Every leaf took one item and the counts match, so every tally is used up.
    std::sort(rebuilt.begin(), rebuilt.end(), itemLess);
    return rebuilt;
}

}  // namespace

std::string materialKeyOf(const TessellationPass& pass, const sem::Node& node, std::uint64_t materialId) {
    if (const std::string* name = resolveMaterialRule(pass.rules, makeNodeView(pass, node))) return "config:" + *name;
    return fmt::format("source:{}", materialId);
}

MergeParts collectMergeParts(const TessellationPass& pass, const sem::Node& node, const TessellationSettings& settings) {
    const sem::Scene& scene = *pass.scene;
    const NodeMap& nodes = *pass.nodes;
    MergeParts out;
    std::vector<MergeItem> items;

    DenseSet<std::uint64_t> seen;
    seen.insert(node.id);
    std::deque<PlacedPart> queue;
    const auto enqueue = [&](const sem::Node& child, const ir::Transform& transform) {
        if (seen.insert(child.id).second) queue.push_back({child.id, transform, kDefaultSegments});
    };
    for (const std::uint64_t id : node.children) {
        if (const auto child = nodes.find(id); child != nodes.end()) {
            enqueue(child->second, child->second.localTransform);
        }
    }
    std::size_t walkedNodes = 0;
    while (!queue.empty()) {
        PlacedPart part = std::move(queue.front());
        queue.pop_front();
        const auto found = nodes.find(part.nodeId);
        if (found == nodes.end()) continue;
        const sem::Node& n = found->second;
        ++walkedNodes;
        for (const std::uint64_t id : n.children) {
            if (const auto child = nodes.find(id); child != nodes.end()) {
                enqueue(child->second, ir::composeTransforms(part.transform, child->second.localTransform));
            }
        }
        const auto volume = scene.logVols.find(n.logVolId);
        if (volume == scene.logVols.end() || !scene.shapes.contains(volume->second.shapeId)) continue;
        const auto view = makeNodeView(pass, n);
        part.segments = resolveTessellationSettings(pass.rules, pass.config->defaults.tessellation, view).maxSegmentsCircle;
        items.push_back({volume->second.shapeId, volume->second.materialId,
                         materialKeyOf(pass, n, volume->second.materialId), part.transform, part.segments});
        out.parts.push_back(std::move(part));
    }

    std::optional<std::vector<MergeItem>> canonical;
    if (const auto volume = scene.logVols.find(node.logVolId);
        volume != scene.logVols.end() && !volume->second.daughters.empty()) {
        canonical = canonicalItems(scene, volume->second, items, walkedNodes);
    }
    if (canonical) {
        items = std::move(*canonical);
    } else {
        std::sort(items.begin(), items.end(), itemLess);
    }
    out.key = {settings.fallback, settings.dropCoincidentFaces, settings.averageMaterialStack, std::move(items)};
    return out;
}

}  // namespace quarvel::tessellation
