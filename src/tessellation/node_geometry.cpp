// Geometry of one node outside merged subtrees: meshes shared through the cache, boolean shapes through
// the geometry kernel with their fallbacks, and the fallbacks of shapes whose parameters describe no solid.

#include "config/message_text.hpp"
#include "tessellation/bounding_box_proxy.hpp"
#include "tessellation/kernel_bridge.hpp"
#include "tessellation/render_materials.hpp"
#include "tessellation/solid_parameters.hpp"
#include "tessellation/tessellation_pass.hpp"

#include <fmt/format.h>

namespace quarvel::tessellation {

namespace {

// Moves the two arrays out of the mesh and drops its diagnostics and ok flag, so callers must have
// read those beforehand.
ir::render::MeshAsset meshAsset(Mesh&& mesh, std::string name, std::string_view sourceSystem, std::string sourceName) {
    ir::render::MeshAsset asset;
    asset.name = std::move(name);
    asset.vertices = std::move(mesh.vertices);
    asset.indices = std::move(mesh.indices);
    asset.provenance.sourceSystem = sourceSystem;
    asset.provenance.sourceName = std::move(sourceName);
    return asset;
}

}  // namespace

// Must be the last step for a node: renderNode is moved from here, so its mesh bindings have to be
// in place already. Children are queued with this node's render id, and a node that never gets
// here has no children processed through it.
void TessellationPass::storeAndQueue(const ir::semantic::Node& node, ir::render::Node& renderNode,
                                     std::uint64_t renderId) {
    renderScene.nodes.insert_or_assign(renderId, std::move(renderNode));
    for (const std::uint64_t child : node.children) pending.emplace_back(child, renderId);
}

// Tries the cache, then the check for parameters describing no solid, and tessellates last. It
// returns false only when that check stops the pass; the node is then neither stored nor followed
// to its children.
bool TessellationPass::tessellatePrimitiveNode(const ir::semantic::Node& node, const ir::semantic::LogicalVolume& volume,
                                               const ir::semantic::Shape& shape, ir::render::Node& renderNode,
                                               std::uint64_t renderId, const TessellationOptions& options,
                                               config::FallbackMode fallback) {
    std::uint64_t meshId = 0;
    // A stored 0 is a hit as well: the shape is not tried again and the node goes on without a
    // mesh. Shapes describing no solid are not stored by this method, so they reach the next
    // branch at each node placing them.
    if (const auto cached = meshCache.find(volume.shapeId, options.segments)) {
        meshId = *cached;
    } else if (const auto unsolid = unsolidShape(node, volume, shape, options, fallback)) {
        if (unsolid->stops) return false;
        if (unsolid->proxyMeshId != 0) renderNode.meshBindings.push_back({unsolid->proxyMeshId, bboxProxyMaterial()});
        storeAndQueue(node, renderNode, renderId);
        return true;
    } else {
        Mesh mesh = tessellator.tessellate(shape.params, options);
        // The diagnostics are handed over before the mesh is moved into an asset below.
        unmeshedShapes.take(volume.shapeId, mesh.diagnostics, volume, node, diagnostics);
        // A refused mesh is no mesh asset: the render scene holds, and counts, what is written.
        if (!mesh.vertices.empty()) {
            meshId = addMeshAsset(renderScene, meshAsset(std::move(mesh), volume.name, "tessellation_pass", volume.name));
        }
        // Stored even when meshId is still 0, so a refused shape is not tessellated again at this
        // segment count.
        meshCache.store(volume.shapeId, options.segments, meshId);
    }
    if (meshId != 0) {
        // The material is resolved for each node, not kept with the mesh, so nodes sharing a mesh
        // may still be drawn differently.
        renderNode.meshBindings.push_back({meshId, resolveRenderMaterial(*this, volume.materialId, node)});
    } else {
        unmeshedShapes.leftWithoutMesh(volume.shapeId);
    }
    storeAndQueue(node, renderNode, renderId);
    return true;
}

// A boolean shape ends in one of three lasting states per segment count: a mesh id, a stored 0 for
// a valid empty result, or a failure mark. Running out of vertex budget records none of them.
// False comes back only through the fallback, when it is Fail.
bool TessellationPass::tessellateBooleanNode(const ir::semantic::Node& node, const ir::semantic::LogicalVolume& volume,
                                             const ir::semantic::Shape& shape, ir::render::Node& renderNode,
                                             std::uint64_t renderId, const TessellationOptions& options,
                                             config::FallbackMode fallback) {
    std::uint64_t meshId = 0;
    if (const auto cached = meshCache.find(volume.shapeId, options.segments)) {
        meshId = *cached;
    } else if (meshCache.failed(volume.shapeId, options.segments)) {
        // Reported where it was first met; every other node placing it only takes its fallback.
        return booleanFallback(node, volume, shape, renderNode, renderId, options, fallback);
    } else {
        // Once the pass's vertex budget is spent nothing more is meshed: the kernel would find its operands
        // empty, and the fallback would wrongly blame the shape.
        if (tessellator.spent()) {
            storeAndQueue(node, renderNode, renderId);
            return true;
        }
        Mesh mesh = meshBooleanShape(shape.params, *scene, tessellator, options, node.name);
        unmeshedShapes.take(volume.shapeId, mesh.diagnostics, volume, node, diagnostics);
        // The budget is asked before the mesh becomes an asset. On refusal the mesh is dropped,
        // but the node is kept so that its children are still walked.
        if (!tessellator.admit(mesh.vertices.size())) {
            storeAndQueue(node, renderNode, renderId);
            return true;
        }
        if (!mesh.vertices.empty()) {
            meshId = addMeshAsset(renderScene,
                                  meshAsset(std::move(mesh), volume.name + "_boolean", "tessellation_pass/manifold",
                                            volume.name));
            meshCache.store(volume.shapeId, options.segments, meshId);
        } else if (mesh.ok) {
            meshCache.store(volume.shapeId, options.segments, 0);  // a valid, empty result
        } else {
            // Marked before the fallback runs, so later nodes placing this shape at this count
            // skip the kernel and go straight to their own fallback.
            meshCache.markFailed(volume.shapeId, options.segments);
            return booleanFallback(node, volume, shape, renderNode, renderId, options, fallback);
        }
    }
    if (meshId != 0) renderNode.meshBindings.push_back({meshId, resolveRenderMaterial(*this, volume.materialId, node)});
    storeAndQueue(node, renderNode, renderId);
    return true;
}

// Runs for each node placing a failed shape, with that node's own mode, so one shape may be boxed
// at one node and skipped at another.
bool TessellationPass::booleanFallback(const ir::semantic::Node& node, const ir::semantic::LogicalVolume& volume,
                                       const ir::semantic::Shape& shape, ir::render::Node& renderNode,
                                       std::uint64_t renderId, const TessellationOptions& options,
                                       config::FallbackMode fallback) {
    const std::string name = config::escapeForMessage(node.name);
    switch (fallback) {
    case config::FallbackMode::Bbox: {
        unmeshedShapes.fellBack(
            volume.shapeId, fallback, volume, node,
            {Diagnostic::Severity::Warning, "QV0502",
             fmt::format("boolean shape on node '{}' replaced with bounding-box proxy", name), node.name},
            diagnostics);
        // This proxy is built per node and named after it, unlike the proxy of a shape describing
        // no solid, which is kept by shape and shared.
        Mesh proxy = boundingBoxProxy(shape.params, *scene, tessellator, options);
        diagnostics.append(proxy.diagnostics);
        if (!proxy.vertices.empty()) {  // empty only when the vertex budget is spent
            const std::uint64_t proxyId =
                addMeshAsset(renderScene, meshAsset(std::move(proxy), node.name + "_bbox", "tessellation_pass", node.name));
            renderNode.meshBindings.push_back({proxyId, bboxProxyMaterial()});
        }
        storeAndQueue(node, renderNode, renderId);
        return true;
    }
    // The node is not stored: `done` and the false result both signal the stop.
    case config::FallbackMode::Fail:
        diagnostics.error("QV0503",
                          fmt::format("boolean shape on node '{}' cannot be tessellated (fallback=fail)", name),
                          node.name);
        done = true;
        return false;
    // Skip and any other mode end here and are recorded as Skip; the node keeps its place in the
    // tree without a mesh.
    default:
        unmeshedShapes.fellBack(volume.shapeId, config::FallbackMode::Skip, volume, node,
                                {Diagnostic::Severity::Warning, "QV0501",
                                 fmt::format("boolean shape on node '{}' skipped (fallback=skip)", name), node.name},
                                diagnostics);
        unmeshedShapes.leftWithoutMesh(volume.shapeId);
        storeAndQueue(node, renderNode, renderId);
        return true;
    }
}

// Returns nothing for a shape that does describe a solid, which sends the caller on to tessellate
// it. Otherwise the result says whether to stop and which proxy mesh to bind, 0 meaning none. The
// map entry of a shape serves both as the mark that it was reported and as the holder of its proxy
// id.
std::optional<TessellationPass::UnsolidShape> TessellationPass::unsolidShape(const ir::semantic::Node& node,
                                                                            const ir::semantic::LogicalVolume& volume,
                                                                            const ir::semantic::Shape& shape,
                                                                            const TessellationOptions& options,
                                                                            config::FallbackMode fallback) {
    auto known = unsolidShapes.find(volume.shapeId);
    const bool reported = known != unsolidShapes.end();
    std::optional<std::string> reason;
    // A shape already in the map is known to be unsolid, so the reason is worked out again only
    // when Fail needs it for its message. `what` reads that reason, so it may be called only on
    // the Fail path or at the first report.
    if (!reported || fallback == config::FallbackMode::Fail) {
        reason = whyNoSolid(shape.params);
        if (!reason) return std::nullopt;
    }
    const auto what = [&] {
        return fmt::format("shape on node '{}' describes no solid ({})", config::escapeForMessage(node.name), *reason);
    };
    if (fallback == config::FallbackMode::Fail) {
        diagnostics.error("QV0511", what() + ": cannot be tessellated (fallback=fail)", node.name);
        done = true;
        return UnsolidShape{true, 0};
    }
    if (!reported) {
        diagnostics.warn("QV0511",
                         what() + (fallback == config::FallbackMode::Bbox
                                       ? ": replaced with bounding-box proxy (fallback=bbox)"
                                       : ": skipped (fallback=skip)"),
                         node.name);
        // Starts at 0, no proxy yet. If a Skip node meets the shape first, it is warned about
        // once; a later Bbox node then builds the proxy without a second warning, and the next
        // Bbox node reuses its id.
        known = unsolidShapes.try_emplace(volume.shapeId, 0).first;
    }
    if (fallback != config::FallbackMode::Bbox) return UnsolidShape{};
    // The key is the shape alone, so a proxy made with the first Bbox node's options also serves
    // nodes at other segment counts. With the budget spent the id stays 0 and the node gets no
    // binding.
    if (known->second == 0 && !tessellator.spent()) {
        Mesh proxy = boundingBoxProxy(shape.params, *scene, tessellator, options);
        diagnostics.append(proxy.diagnostics);
        if (!proxy.vertices.empty()) {  // empty only when the vertex budget is spent
            known->second =
                addMeshAsset(renderScene, meshAsset(std::move(proxy), volume.name + "_bbox", "tessellation_pass", volume.name));
        }
    }
    return UnsolidShape{false, known->second};
}

// Made at first use and shared by all proxies of the pass, so a scene without proxies does not
// gain an unused material from here.
std::uint64_t TessellationPass::bboxProxyMaterial() {
    if (!bboxProxyMaterialId) {
        bboxProxyMaterialId =
            addRenderMaterial(renderScene, plainMaterial("bbox_proxy", {0.9f, 0.1f, 0.1f, 1.0f}, 0.8f));
    }
    return *bboxProxyMaterialId;
}

}  // namespace quarvel::tessellation
