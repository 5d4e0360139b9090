// Merged subtrees: every part below a merge node baked into the node's frame, one mesh per render
// material, shared by later merge nodes with the same content; optionally a convex level-of-detail hull
// in the volume-weighted average colour of the parts.

#include "config/message_text.hpp"
#include "tessellation/bounding_box_proxy.hpp"
#include "tessellation/coincident_faces.hpp"
#include "tessellation/kernel_bridge.hpp"
#include "tessellation/merge_parts.hpp"
#include "tessellation/render_materials.hpp"
#include "tessellation/single_precision.hpp"
#include "tessellation/tessellation_pass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

namespace quarvel::tessellation {

namespace {

namespace sem = ir::semantic;

bool isBoolean(const sem::ShapeParams& p) noexcept {
    const auto kind = sem::shapeKind(p);
    return kind == sem::ShapeKind::Union || kind == sem::ShapeKind::Intersection || kind == sem::ShapeKind::Subtraction;
}

// A part's placement in single precision: positions by the upper-left 3x3 and the translation, normals
// by the inverse transpose (cofactors over the determinant), renormalised.
class Placement {
public:
    // The transform is column-major: element c * 4 + r is row r of column c, so t[4] lands in
    // l_[0][1] and the translation sits in elements 12 to 14. Cofactors and determinant are worked
    // out once here because each vertex normal of the part needs them.
    explicit Placement(const ir::Transform& t) noexcept {
        for (int c = 0; c < 3; ++c) {
            for (int r = 0; r < 3; ++r) l_[r][c] = toFloat(t[c * 4 + r]);
        }
        t_ = {toFloat(t[12]), toFloat(t[13]), toFloat(t[14])};
        const auto& l = l_;
        cof_[0][0] = l[1][1] * l[2][2] - l[1][2] * l[2][1];
        cof_[0][1] = l[1][2] * l[2][0] - l[1][0] * l[2][2];
        cof_[0][2] = l[1][0] * l[2][1] - l[1][1] * l[2][0];
        cof_[1][0] = l[0][2] * l[2][1] - l[0][1] * l[2][2];
        cof_[1][1] = l[0][0] * l[2][2] - l[0][2] * l[2][0];
        cof_[1][2] = l[0][1] * l[2][0] - l[0][0] * l[2][1];
        cof_[2][0] = l[0][1] * l[1][2] - l[0][2] * l[1][1];
        cof_[2][1] = l[0][2] * l[1][0] - l[0][0] * l[1][2];
        cof_[2][2] = l[0][0] * l[1][1] - l[0][1] * l[1][0];
        det_ = l[0][0] * cof_[0][0] + l[0][1] * cof_[0][1] + l[0][2] * cof_[0][2];
    }

    [[nodiscard]] std::array<float, 3> position(const std::array<float, 3>& p) const noexcept {
        std::array<float, 3> out;
        for (int r = 0; r < 3; ++r) out[r] = l_[r][0] * p[0] + l_[r][1] * p[1] + l_[r][2] * p[2] + t_[r];
        return out;
    }

    // A mirroring placement turns counter-clockwise triangles clockwise.
    [[nodiscard]] bool mirrors() const noexcept { return det_ < 0; }

    // Dividing by the determinant keeps the sign right under mirroring. For a flip of x the
    // cofactors are diag(1, -1, -1) and the determinant is -1, so normal (1, 0, 0) becomes (-1, 0,
    // 0); the cofactors alone would leave it pointing into the part.
    [[nodiscard]] std::array<float, 3> normal(const std::array<float, 3>& n) const noexcept {
        std::array<float, 3> m;
        for (int r = 0; r < 3; ++r) m[r] = (cof_[r][0] * n[0] + cof_[r][1] * n[1] + cof_[r][2] * n[2]) / det_;
        if (auto unit = normalized(m)) return *unit;
        // A singular placement flattens the part; its cofactors still give the surviving direction, and
        // where even they vanish the normal stays as it was rather than becoming not-a-number.
        for (int r = 0; r < 3; ++r) m[r] = cof_[r][0] * n[0] + cof_[r][1] * n[1] + cof_[r][2] * n[2];
        // With scale (1, 1, 0) the determinant is 0 and the division above gives not-a-number, but
        // the cofactors diag(0, 0, 1) still map (0, 0, 1) to itself. For (1, 0, 0) they give a
        // zero vector, so the input normal is returned.
        if (auto unit = normalized(m)) return *unit;
        return n;
    }

private:
    // A zero vector needs no test of its own: its scale is infinite, zero times infinity is
    // not-a-number, and the finite check turns that into nothing.
    static std::optional<std::array<float, 3>> normalized(const std::array<float, 3>& v) noexcept {
        const float scale = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        const std::array<float, 3> out{v[0] * scale, v[1] * scale, v[2] * scale};
        if (!std::isfinite(out[0]) || !std::isfinite(out[1]) || !std::isfinite(out[2])) return std::nullopt;
        return out;
    }

    float l_[3][3]{};
    std::array<float, 3> t_{};
    float cof_[3][3]{};
    float det_ = 0;
};

// |sum of p0 . (p1 x p2)| / 6 over the complete triangles, in the mesh's own frame.
float enclosedVolume(const ir::render::MeshAsset& mesh) noexcept {
    // Each triangle adds six times the signed volume of its tetrahedron with the origin; over a
    // closed surface the parts outside cancel. For the tetrahedron on the origin and the three
    // unit points, the three faces through the origin add 0 and the fourth adds 1, giving 1/6. The
    // absolute value makes the result independent of the overall winding.
    float sum = 0;
    for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
        const auto& a = mesh.vertices[mesh.indices[t]].position;
        const auto& b = mesh.vertices[mesh.indices[t + 1]].position;
        const auto& c = mesh.vertices[mesh.indices[t + 2]].position;
        sum += a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) +
               a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    return std::fabs(sum) / 6.0f;
}

// Colour and size measures of the parts, for the level-of-detail summary.
struct StackMeasures {
    // Sum of colour times volume; divided by volumeSum it gives the average, so red with volume 3
    // and blue with volume 1 yield (0.75, 0, 0.25).
    std::array<float, 3> colorSum{0, 0, 0};
    float volumeSum = 0;
    // Smallest bounding-box side of each placed part, taken after placement and left out when
    // zero.
    std::vector<float> extents;
};

ir::render::MeshAsset mergedAsset(std::string name, const std::string& sourceName) {
    ir::render::MeshAsset asset;
    asset.name = std::move(name);
    asset.provenance.sourceSystem = "tessellation_pass";
    asset.provenance.sourceName = sourceName;
    return asset;
}

}  // namespace

// Returns false when a fallback ends the merge; the render node is then neither stored nor given
// bindings, and nothing enters the merge cache. Otherwise it stores the node and returns true,
// even when no part gave geometry. A new key goes through four stages: bake the parts into one
// group per material, handle coincident faces, derive the optional level of detail, then turn the
// groups into assets.
bool TessellationPass::mergeDescendants(const sem::Node& node, ir::render::Node& renderNode, std::uint64_t renderId,
                                        const TessellationSettings& settings) {
    MergeParts merge = collectMergeParts(*this, node, settings);

    // The key is built without meshing anything, so a repeated subtree costs only the walk. Its
    // bindings are copied and refer to the same mesh assets, and no vertices are charged again.
    if (const auto hit = mergeCache.find(merge.key); hit != mergeCache.end()) {
        // Counts exist only for keys whose coincident faces reached the reporting threshold below.
        // A repeat adds them under its own structure name, since the face search isn't run for it.
        if (const auto faces = candidateFaceCounts.find(merge.key); faces != candidateFaceCounts.end()) {
            DropCandidate& candidate = dropCandidates[structureName(node)];
            candidate.nodes += 1;
            candidate.faces += faces->second;
        }
        renderNode.meshBindings = hit->second.meshBindings;
        renderNode.lodMeshBindings = hit->second.lodMeshBindings;
        renderScene.nodes.insert_or_assign(renderId, std::move(renderNode));
        return true;
    }

    // An ordered map, so the merged meshes and the points for the hull come out by ascending
    // material id.
    std::map<std::uint64_t, MergedGroup> groups;
    StackMeasures measures;
    for (const PlacedPart& part : merge.parts) {
        const auto partNode = nodes->find(part.nodeId);
        if (partNode == nodes->end()) continue;
        const auto volume = scene->logVols.find(partNode->second.logVolId);
        if (volume == scene->logVols.end()) continue;
        const auto shape = scene->shapes.find(volume->second.shapeId);
        if (shape == scene->shapes.end()) continue;
        const sem::Node& n = partNode->second;
        const sem::LogicalVolume& lv = volume->second;
        const TessellationOptions options{part.segments};

        bool proxy = false;
        // Meshes are cached by shape and segment count together, since the same shape at another
        // segment count is a different mesh. An id of 0 says the shape is known to give no mesh;
        // the asset lookup further down then skips the part.
        auto meshId = meshCache.find(lv.shapeId, part.segments);
        if (!meshId && !isBoolean(shape->second.params)) {
            // Three outcomes: the whole merge stops, the part is left out (proxy id 0), or a proxy
            // mesh takes the part's place. Booleans don't pass through here, as their failure
            // shows only after the kernel has run.
            if (const auto unsolid = unsolidShape(n, lv, shape->second, options, settings.fallback)) {
                if (unsolid->stops) return false;
                if (unsolid->proxyMeshId == 0) continue;
                meshId = unsolid->proxyMeshId;
                proxy = true;
            }
        }
        if (!meshId) {
            if (tessellator.spent()) continue;  // the pass's vertex budget: nothing more is meshed
            const bool boolean = isBoolean(shape->second.params);
            // A boolean the kernel failed on is not tried again: each part placing it takes its fallback.
            const bool failedBefore = boolean && meshCache.failed(lv.shapeId, part.segments);
            Mesh mesh;
            if (!failedBefore) {
                mesh = boolean ? meshBooleanShape(shape->second.params, *scene, tessellator, options, n.name)
                               : tessellator.tessellate(shape->second.params, options);
                unmeshedShapes.take(lv.shapeId, mesh.diagnostics, lv, n, diagnostics);
                // Boolean meshes come from the kernel bridge rather than from tessellate, so their
                // vertices are put to the budget here. A refusal drops this part without marking
                // the shape as failed.
                if (boolean && !tessellator.admit(mesh.vertices.size())) continue;
            }
            if (failedBefore || (boolean && !mesh.ok)) {
                meshCache.markFailed(lv.shapeId, part.segments);
                // The fallback mode decides per merge node: Fail reports an error and ends the
                // pass through `done`, Bbox substitutes a box, and anything else leaves the part
                // out while the merge goes on.
                if (settings.fallback == config::FallbackMode::Fail) {
                    diagnostics.error("QV0503",
                                      fmt::format("boolean shape on node '{}' cannot be tessellated (fallback=fail)",
                                                  config::escapeForMessage(n.name)),
                                      n.name);
                    done = true;
                    return false;
                }
                if (settings.fallback != config::FallbackMode::Bbox) continue;
                mesh = boundingBoxProxy(shape->second.params, *scene, tessellator, options);
                diagnostics.append(mesh.diagnostics);
                proxy = true;
            }
            if (mesh.vertices.empty()) {
                // Storing 0 spares later parts with this shape and segment count from meshing it
                // again. An empty box isn't recorded, because the shape is already marked as
                // failed.
                if (!proxy) meshCache.store(lv.shapeId, part.segments, 0);  // no mesh asset: see the node path
                unmeshedShapes.leftWithoutMesh(lv.shapeId);
                continue;
            }
            ir::render::MeshAsset asset = mergedAsset(lv.name, lv.name);
            asset.vertices = std::move(mesh.vertices);
            asset.indices = std::move(mesh.indices);
            meshId = addMeshAsset(renderScene, std::move(asset));
            meshCache.store(lv.shapeId, part.segments, *meshId);
        }
        // This is where a cached id of 0 ends up, as does an asset without vertices.
        if (const auto asset = renderScene.meshAssets.find(*meshId);
            asset == renderScene.meshAssets.end() || asset->second.vertices.empty()) {
            unmeshedShapes.leftWithoutMesh(lv.shapeId);
            continue;
        }

        const std::uint64_t materialId = proxy ? bboxProxyMaterial() : resolveRenderMaterial(*this, lv.materialId, n);
        const ir::render::MeshAsset& mesh = renderScene.meshAssets.find(*meshId)->second;
        MergedGroup& group = groups[materialId];
        // Indices of the part's mesh count from its own first vertex, so they are shifted by the
        // vertices already in the group: with 24 present, index 2 becomes 26. Read the size before
        // appending.
        const std::size_t base = group.vertices.size();
        if (base + mesh.vertices.size() > std::numeric_limits<std::uint32_t>::max()) {
            // 32-bit indices cannot reach further; wrapping them would scramble the merged mesh.
            diagnostics.error("QV0500",
                              fmt::format("merged mesh of '{}' would pass {} vertices; part '{}' left out",
                                          config::escapeForMessage(node.name),
                                          std::numeric_limits<std::uint32_t>::max(), config::escapeForMessage(n.name)),
                              node.name);
            continue;
        }

        // Each placed copy is new geometry: a merge multiplies a part's mesh by its placements.
        if (!tessellator.admit(mesh.vertices.size())) continue;

        const Placement placement(part.transform);
        // Starting from an inverted infinite box lets the first vertex set both corners.
        std::array<float, 3> low{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::infinity()};
        std::array<float, 3> high{-low[0], -low[1], -low[2]};
        for (const auto& v : mesh.vertices) {
            const auto p = placement.position(v.position);
            group.vertices.push_back({p, placement.normal(v.normal)});
            for (int k = 0; k < 3; ++k) {
                low[k] = std::min(low[k], p[k]);
                high[k] = std::max(high[k], p[k]);
            }
        }
        const auto offset = static_cast<std::uint32_t>(base);
        // With offset 24, triangle (0, 1, 2) becomes (24, 26, 25) under a mirroring placement.
        if (placement.mirrors()) {
            // Swapping two corners keeps mirrored parts wound counter-clockwise from outside.
            for (std::size_t t = 0; t + 3 <= mesh.indices.size(); t += 3) {
                group.indices.insert(group.indices.end(), {mesh.indices[t] + offset, mesh.indices[t + 2] + offset,
                                                           mesh.indices[t + 1] + offset});
            }
        } else {
            for (const std::uint32_t index : mesh.indices) group.indices.push_back(index + offset);
        }

        if (settings.averageMaterialStack) {
            // Flat parts have a smallest side of 0 and are left out, so they can't pull the
            // typical thickness down to nothing.
            const float smallest = std::min({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
            if (smallest > 0) measures.extents.push_back(smallest);
            // A part without enclosed volume adds no weight, which keeps volumeSum a valid divisor
            // whenever it is positive.
            const float v = enclosedVolume(mesh);
            if (v > 0) {
                const auto& color = renderScene.materials.find(materialId)->second.baseColorFactor;
                for (int k = 0; k < 3; ++k) measures.colorSum[k] += v * color[k];
                measures.volumeSum += v;
            }
        }
    }

    // Only a warning: the node is still stored and its key cached. The wedge flag holds the
    // message back.
    if (groups.empty() && !wedgeVolumePresent) {
        diagnostics.warn("QV0505",
                         fmt::format("merge_descendants on '{}' produced no geometry -- node has no tessellatable "
                                     "descendants (did selection remove them?)",
                                     config::escapeForMessage(node.name)),
                         node.name);
    }

    // Runs over all groups at once, so faces of parts with different materials can be matched too.
    // It must come before the groups are moved into assets. With `true` the faces are removed,
    // with `false` only counted.
    if (settings.dropCoincidentFaces) {
        if (const std::uint64_t removed = findCoincidentFaces(groups, true); removed > 0) {
            facesRemoved.fetch_add(removed, std::memory_order_relaxed);
            nodesWithFacesRemoved.fetch_add(1, std::memory_order_relaxed);
        }
    } else if (const std::uint64_t coincident = findCoincidentFaces(groups, false); coincident >= 32) {
        // A count of 31 leaves no trace; 32 adds one node and 32 faces to the tally.
        DropCandidate& candidate = dropCandidates[structureName(node)];
        candidate.nodes += 1;
        candidate.faces += coincident;
        // Kept for the cache-hit path above; this needs the key, so it must happen before the key
        // is moved into the cache.
        candidateFaceCounts.insert_or_assign(merge.key, coincident);
    }

    std::optional<ir::render::LodHint> lod;
    // Both measures must be present: the sum is a divisor, and the list must hold an element to
    // pick.
    if (settings.averageMaterialStack && measures.volumeSum > 0 && !measures.extents.empty()) {
        auto& extents = measures.extents;
        // Picks the lower-quartile thickness without a full sort: of 8 extents index 2, the third
        // smallest; of 3 or fewer, the smallest.
        const auto at = extents.begin() + static_cast<std::ptrdiff_t>(extents.size() / 4);
        std::nth_element(extents.begin(), at, extents.end());
        lod = ir::render::LodHint{{measures.colorSum[0] / measures.volumeSum, measures.colorSum[1] / measures.volumeSum,
                                   measures.colorSum[2] / measures.volumeSum},
                                  *at};
        std::vector<std::array<float, 3>> points;
        for (const auto& [id, group] : groups) {
            for (const auto& v : group.vertices) points.push_back(v.position);
        }
        Mesh hull = convexHullMesh(points);
        // A flat point set or an exhausted budget means no hull, yet the hint computed above still
        // goes onto the merged meshes.
        if (!hull.vertices.empty() && tessellator.admit(hull.vertices.size())) {
            const std::uint64_t materialId = addRenderMaterial(
                renderScene,
                plainMaterial(node.name + "_lod", {lod->averageColor[0], lod->averageColor[1], lod->averageColor[2], 1.0f},
                              1.0f));
            ir::render::MeshAsset asset = mergedAsset(node.name + "_lod_hull", node.name);
            asset.vertices = std::move(hull.vertices);
            asset.indices = std::move(hull.indices);
            renderNode.lodMeshBindings.push_back({addMeshAsset(renderScene, std::move(asset)), materialId});
        }
    }

    // One asset per material, all with the same name and hint; the bindings tell them apart by
    // material id.
    for (auto& [materialId, group] : groups) {
        ir::render::MeshAsset asset = mergedAsset(node.name + "_merged", node.name);
        asset.vertices = std::move(group.vertices);
        asset.indices = std::move(group.indices);
        asset.lodHint = lod;
        renderNode.meshBindings.push_back({addMeshAsset(renderScene, std::move(asset)), materialId});
    }

    // The bindings are copied before the render node is moved into the scene, and the key is moved
    // because nothing reads it afterwards.
    mergeCache.insert_or_assign(std::move(merge.key),
                                MergedBindings{renderNode.meshBindings, renderNode.lodMeshBindings});
    renderScene.nodes.insert_or_assign(renderId, std::move(renderNode));
    return true;
}

}  // namespace quarvel::tessellation
