// The walk of the tessellation pass: breadth-first from the root, one render node per semantic node,
// the geometry path chosen by the node's settings.

#include "config/message_text.hpp"
#include "ir/trs_matrix.hpp"
#include "tessellation/mesh_estimate.hpp"
#include "tessellation/render_materials.hpp"
#include "tessellation/single_precision.hpp"
#include "tessellation/tessellation_pass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <numbers>
#include <optional>
#include <string>

namespace quarvel::tessellation {

namespace sem = ir::semantic;

namespace {

constexpr std::string_view kWedgeVolumeName = "__wedge_empty";

ir::render::Matrix4f toMatrix4f(const ir::Transform& t) noexcept {
    ir::render::Matrix4f m;
    for (std::size_t i = 0; i < t.size(); ++i) m[i] = toFloat(t[i]);
    return m;
}

// A placement whose axes are not square (a shear, a rotation given wrongly) has no translation, rotation
// and scale that glTF can hold: the file gets the nearest rotation and scale, and the scene is said to be
// wrong.
void warnNotARotation(const sem::Node& node, DiagnosticList& diagnostics) {
    const double skew = ir::axisSkew(node.localTransform);
    const std::string how =
        skew >= 1 ? std::string("an axis of it has no length or no finite direction")
                  : fmt::format("its axes are {:.3g} degrees from square", std::asin(skew) * 180 / std::numbers::pi);
    diagnostics.warn("QV0512",
                     fmt::format("placement of node '{}' is not a rotation and scale ({}); glTF files get the nearest "
                                 "rotation and scale",
                                 config::escapeForMessage(node.name), how),
                     node.name);
}

// The first element of a placement that single precision cannot hold, with the transform it is in.
std::optional<std::pair<const char*, double>> beyondSinglePrecision(const sem::Node& node,
                                                                     const ir::render::Node& renderNode) {
    for (std::size_t i = 0; i < renderNode.localTransform.size(); ++i) {
        if (!std::isfinite(renderNode.localTransform[i])) return std::pair{"local", node.localTransform[i]};
    }
    for (std::size_t i = 0; i < renderNode.worldTransform.size(); ++i) {
        if (!std::isfinite(renderNode.worldTransform[i])) return std::pair{"world", node.worldTransform[i]};
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<TessellationPass> createTessellationPass() { return std::make_unique<TessellationPass>(); }

void TessellationPass::begin(std::unique_ptr<TessellationPass>& owner, const config::QVConfig& config,
                             const sem::Scene& scene) {
    begin(owner, config, scene, scene.nodes);
}

void TessellationPass::begin(std::unique_ptr<TessellationPass>& owner, const config::QVConfig& config,
                             const sem::Scene& scene, const NodeMap& nodes) {
    owner = createTessellationPass();
    TessellationPass& pass = *owner;
    pass.config = &config;
    pass.scene = &scene;
    pass.nodes = &nodes;
    pass.firstNodeId = nodes.empty() ? 0 : nodes.values().front().first;
    for (const auto& [id, volume] : scene.logVols) {
        if (volume.name == kWedgeVolumeName) {
            pass.wedgeVolumePresent = true;
            break;
        }
    }
    pass.rules = compileRules(config);
    pass.defaultExtras = tessellation::defaultExtras(config);
    pass.workTotal = pass.countWork();
    // Every counted node becomes a render node: sized once, the big tables never move their records.
    pass.renderScene.nodes.reserve(pass.workTotal);
    pass.renderNodeIds.assign(nodes.size(), 0);
    if (nodes.contains(scene.rootId)) {
        pass.pending.emplace_back(scene.rootId, 0);
        // A build that would pass the vertex bound of a pass is refused before the work, not after it:
        // the nodes are still walked, without meshes.
        const std::uint64_t limit = pass.tessellator.limit();
        if (const MeshSize estimate = estimatePassMeshes(pass, limit); estimate.vertices > limit) {
            pass.diagnostics.error(
                "QV0500",
                fmt::format("the meshes of this build would take about {} vertices and {} triangles (the operands of "
                            "boolean shapes included), more than the {} one tessellation pass generates: no mesh is "
                            "made",
                            reportedCount(estimate.vertices), reportedCount(estimate.indices / 3), limit),
                "tessellation");
            pass.tessellator.refuseAll();
        }
    } else {
        // An empty render scene is no success: the output would hold nothing, without a word why.
        pass.diagnostics.error("QV0504",
                               fmt::format("root node {} is not in the scene; nothing is tessellated", scene.rootId),
                               "tessellation");
        pass.done = true;
    }
    pass.started = true;
}

std::uint64_t TessellationPass::countWork() const {
    if (scene == nullptr || !nodes->contains(scene->rootId)) return 0;
    // Without a rule or default that can set merge_descendants no node stops the walk, and no node's
    // view needs to be made.
    const bool merging = canMergeSubtrees(rules, config->defaults.tessellation);
    std::uint64_t count = 0;
    std::vector<bool> seen(nodes->size(), false);
    std::deque<std::uint64_t> queue{scene->rootId};
    while (!queue.empty()) {
        const std::uint64_t id = queue.front();
        queue.pop_front();
        const std::size_t at = positionOf(id);
        if (at == nodes->size() || seen[at]) continue;
        seen[at] = true;
        ++count;
        const sem::Node& node = nodes->values()[at].second;
        if (merging && resolveMergesSubtree(rules, config->defaults.tessellation, makeNodeView(*this, node))) continue;
        queue.insert(queue.end(), node.children.begin(), node.children.end());
    }
    return count;
}

bool TessellationPass::runFor(std::uint64_t budget) {
    if (!started) {
        done = true;
        return true;
    }
    if (done) return true;
    const std::uint64_t t0 = steadyTicks();
    std::uint64_t steps = 0;
    while (true) {
        if (pending.empty()) {
            done = true;
            return true;
        }
        if (done) return true;
        if (!processNode()) continue;
        if (++steps < kStepsPerClockReading) continue;
        steps = 0;
        if (steadyTicks() - t0 >= budget) break;
    }
    if (pending.empty()) done = true;
    return done;
}

bool TessellationPass::processNode() {
    if (pending.empty()) {
        done = true;
        return false;
    }
    const std::uint64_t id = pending.front().first;
    const std::uint64_t parentRenderId = pending.front().second;
    pending.pop_front();
    // The walk jumps about large tables: what the next node needs loads while this one is made.
    if (!pending.empty()) nodes->prefetchAt(pending.front().first - firstNodeId);
    renderScene.nodes.prefetch(renderScene.nextNodeId);
    const std::size_t at = positionOf(id);
    if (at == nodes->size()) return true;
    // An id met before (listed under two parents, or under its own descendant) is not walked again:
    // that ends the walk on cyclic scenes.
    std::uint64_t& recorded = renderNodeIds[at];
    if (recorded != 0) return true;
    const sem::Node& node = nodes->values()[at].second;
    processedNodeCount.fetch_add(1, std::memory_order_relaxed);

    const std::uint64_t renderId = renderScene.nextNodeId++;
    ir::render::Node renderNode;
    renderNode.id = renderId;
    renderNode.name = node.name;
    renderNode.localTransform = toMatrix4f(node.localTransform);
    if (!ir::holdsRotationAndScale(node.localTransform)) warnNotARotation(node, diagnostics);
    renderNode.worldTransform = toMatrix4f(node.worldTransform);
    renderNode.semanticNodeId = id;
    bool parentPlaced = true;  // within single precision
    if (parentRenderId != 0) {
        renderNode.parentId = parentRenderId;
        // Render nodes are stored in the order of their ids (one a fail fallback left out shifts the
        // rest): the position the id suggests is tried first.
        const std::size_t stored = renderScene.nodes.position(parentRenderId, parentRenderId - 1);
        if (stored != renderScene.nodes.size()) {
            ir::render::Node& parentNode = renderScene.nodes.begin()[stored].second;
            parentNode.children.push_back(renderId);
            parentPlaced = std::all_of(parentNode.worldTransform.begin(), parentNode.worldTransform.end(),
                                       [](float v) { return std::isfinite(v); });
        }
    }
    const selection::NodeView view = makeNodeView(*this, node);
    renderNode.extras = resolveNodeExtras(rules, defaultExtras, view);
    recorded = renderId;
    if (parentRenderId == 0) renderScene.rootId = renderId;

    // A placement beyond single precision would be written as nothing or as zeros: the node and everything
    // below it are drawn nowhere, and the top of that subtree is named.
    if (const auto beyond = beyondSinglePrecision(node, renderNode)) {
        if (parentPlaced) {
            diagnostics.error("QV0513",
                              fmt::format("placement of node '{}' lies beyond single precision (its {} transform "
                                          "holds {}); it and every node below it get no mesh",
                                          config::escapeForMessage(node.name), beyond->first, beyond->second),
                              node.name);
        }
        storeAndQueue(node, renderNode, renderId);
        return true;
    }
    const TessellationSettings settings = resolveTessellationSettings(rules, config->defaults.tessellation, view);
    if (settings.skipGeometry && settings.mergeDescendants && mergesSkipped++ == 0) firstMergeSkipped = node.name;
    if (settings.skipGeometry) {
        storeAndQueue(node, renderNode, renderId);
        return true;
    }
    if (settings.mergeDescendants) return mergeDescendants(node, renderNode, renderId, settings);
    const auto volume = scene->logVols.find(node.logVolId);
    const auto shape =
        volume == scene->logVols.end() ? scene->shapes.end() : scene->shapes.find(volume->second.shapeId);
    if (shape == scene->shapes.end()) {
        reportUnresolved(node, volume == scene->logVols.end() ? nullptr : &volume->second);
        storeAndQueue(node, renderNode, renderId);
        return true;
    }
    const TessellationOptions options{settings.maxSegmentsCircle};
    switch (sem::shapeKind(shape->second.params)) {
    case sem::ShapeKind::Union:
    case sem::ShapeKind::Intersection:
    case sem::ShapeKind::Subtraction:
        return tessellateBooleanNode(node, volume->second, shape->second, renderNode, renderId, options,
                                     settings.fallback);
    default:
        return tessellatePrimitiveNode(node, volume->second, shape->second, renderNode, renderId, options,
                                       settings.fallback);
    }
}

void TessellationPass::reportUnresolved(const sem::Node& node, const sem::LogicalVolume* volume) {
    // Id 0 names nothing on purpose: a node that only groups its children, a volume without a shape.
    const bool volumeMissing = volume == nullptr;
    if ((volumeMissing ? node.logVolId : volume->shapeId) == 0) return;
    // Keyed by what is missing: a logical volume by its id, a shape by the volume that names it.
    if (!unresolved.insert({volumeMissing, volumeMissing ? node.logVolId : volume->id}).second) return;
    const std::string name = config::escapeForMessage(node.name);
    diagnostics.error(
        "QV0504",
        volumeMissing
            ? fmt::format("node '{}' places logical volume {}, which is not in the scene; it gets no mesh", name,
                          node.logVolId)
            : fmt::format("logical volume '{}' has shape {}, which is not in the scene; node '{}' and every other "
                          "node placing it get no mesh",
                          config::escapeForMessage(volume->name), volume->shapeId, name),
        node.name);
}

TessellationResult runTessellationPass(const config::QVConfig& config, const sem::Scene& scene) {
    return runTessellationPass(config, scene, scene.nodes);
}

TessellationResult runTessellationPass(const config::QVConfig& config, const sem::Scene& scene, const NodeMap& nodes) {
    std::unique_ptr<TessellationPass> pass;
    TessellationPass::begin(pass, config, scene, nodes);
    pass->runFor(kUnlimitedBudget);
    return pass->finish();
}

}  // namespace quarvel::tessellation
