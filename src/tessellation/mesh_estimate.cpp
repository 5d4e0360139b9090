/*
 * Counts vertices and indices from shape parameters alone, without building a mesh. Each primitive
 * kind is sent to its own counting function, and a boolean is summed over its distinct leaves. The
 * pass estimate first compares a cheap upper bound with the limit, and walks the node tree only
 * when that bound exceeds it, resolving each node's settings on the way. Both the bound and the
 * configuration advice draw on the same sorted table of segment counts.
 */
#include "tessellation/mesh_estimate.hpp"

#include "tessellation/angular_sampling.hpp"
#include "tessellation/boolean_depth.hpp"
#include "tessellation/flat_shapes.hpp"
#include "tessellation/render_materials.hpp"
#include "tessellation/rotational_shapes.hpp"
#include "tessellation/solid_parameters.hpp"
#include "tessellation/tessellation_pass.hpp"

#include <fmt/format.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quarvel::tessellation {

namespace sem = ir::semantic;

namespace {

// The meshes made for one placed shape at one segment count: the shape's own, or one per distinct leaf
// of a boolean. `limited`: what the pass would refuse counts nothing (the whole boolean when one of its
// leaves is refused); otherwise everything counts, as for an upper bound.
MeshSize placedShapeSize(const sem::Scene& scene, std::uint64_t shapeId, const TessellationOptions& options,
                         bool limited, BooleanLevels& levels) {
    // Nothing returned means refused, which the callers below must tell apart from a size of zero:
    // a refused leaf voids its whole boolean, while a zero-sized one merely adds nothing. With
    // `limited` off it always returns a size.
    const auto leafSize = [&](const sem::ShapeParams& params) -> std::optional<MeshSize> {
        if (limited && whyNoSolid(params)) return std::nullopt;
        MeshSize size = primitiveMeshSize(params, options);
        const bool facets = std::holds_alternative<sem::Tessellated>(params);
        // Facet meshes are held to the 32-bit index range and generated ones to the smaller limit,
        // so a mesh of 20 million vertices counts here if it is made of facets and is refused
        // otherwise.
        if (limited && size.vertices > (facets ? kMaxIndexedVertices : kMaxShapeVertices)) return std::nullopt;
        return size;
    };
    const auto shape = scene.shapes.find(shapeId);
    if (shape == scene.shapes.end()) return {};
    if (!operandIds(shape->second.params)) return leafSize(shape->second.params).value_or(MeshSize{});
    if (limited && !levels.of(scene, shapeId)) return {};  // too deep or cyclic: refused before it is built

    MeshSize total;
    // An operand reached twice counts once: for (A - B) + A the total is A plus B. The set also
    // ends the loop on cyclic operands, which matters when `limited` is off, since the level check
    // above is then not made.
    std::set<std::uint64_t> seen{shapeId};
    std::vector<std::uint64_t> stack{shapeId};
    while (!stack.empty()) {
        const auto found = scene.shapes.find(stack.back());
        stack.pop_back();
        if (found == scene.shapes.end()) {
            // A missing operand voids the whole boolean in the limited count; the upper bound
            // passes over it and keeps the other leaves.
            if (limited) return {};
            continue;
        }
        if (const auto operands = operandIds(found->second.params)) {
            for (const std::uint64_t id : {operands->left, operands->right}) {
                if (seen.insert(id).second) stack.push_back(id);
            }
            continue;
        }
        const auto size = leafSize(found->second.params);
        if (!size) return {};
        total.vertices += size->vertices;
        total.indices += size->indices;
    }
    return total;
}

// The segment counts the configuration can give a node, each with where it is first set: the defaults'
// (or the built-in one) and each rule's.
std::map<std::int32_t, std::string> segmentCounts(const config::QVConfig& config) {
    // The map always holds the defaults' entry, so callers may take its last key without an
    // emptiness check. Keys are counts after circleSegments, so settings that come out equal share
    // one entry and are reported once.
    std::map<std::int32_t, std::string> counts{
        {circleSegments(config.defaults.tessellation.maxSegmentsCircle.value_or(kDefaultSegments)),
         "defaults.tessellation"}};
    for (std::size_t i = 0; i < config.rules.size(); ++i) {
        const auto& tessellation = config.rules[i].tessellation;
        if (tessellation && tessellation->maxSegmentsCircle) {
            // An entry already present keeps its label: if the defaults and rules[2] both give 64,
            // the advice points at the defaults.
            counts.try_emplace(circleSegments(*tessellation->maxSegmentsCircle),
                               fmt::format("rules[{}].tessellation", i));
        }
    }
    return counts;
}

}  // namespace

DiagnosticList segmentCountAdvice(const config::QVConfig& config) {
    DiagnosticList advice;
    for (const auto& [segments, where] : segmentCounts(config)) {
        const TessellationOptions options{segments};
        // Sample shapes making a full turn stand in for real ones, since no scene is at hand here.
        const MeshSize torus = torusMeshSize(sem::Torus{0, 1, 2, 0, sem::kFullTurn}, options);
        if (torus.vertices <= kMaxShapeVertices) continue;
        const MeshSize tube = tubeMeshSize(sem::Tube{0, 1, 1, 0, sem::kFullTurn}, options);
        advice.warn("QV0514",
                    fmt::format("max_segments_circle = {} makes a full tube of {} triangles and a torus of {} "
                                "triangles ({} vertices), past the {} vertices one mesh may have: tori are refused "
                                "at this count, and a detector meshed at it can take minutes and gigabytes",
                                segments, reportedCount(tube.indices / 3), reportedCount(torus.indices / 3),
                                reportedCount(torus.vertices), kMaxShapeVertices),
                    where);
    }
    return advice;
}

MeshSize primitiveMeshSize(const sem::ShapeParams& shape, const TessellationOptions& options) {
    return std::visit(
        [&options](const auto& params) -> MeshSize {
            using T = std::decay_t<decltype(params)>;
            if constexpr (std::is_same_v<T, sem::Box> || std::is_same_v<T, sem::Trd> || std::is_same_v<T, sem::Para>) {
                return hexahedronMeshSize();
            } else if constexpr (std::is_same_v<T, sem::Tube>) {
                return tubeMeshSize(params, options);
            } else if constexpr (std::is_same_v<T, sem::Cone>) {
                return coneMeshSize(params, options);
            } else if constexpr (std::is_same_v<T, sem::Pcon>) {
                return pconMeshSize(params, options);
            } else if constexpr (std::is_same_v<T, sem::Pgon>) {
                return pgonMeshSize(params);
            } else if constexpr (std::is_same_v<T, sem::Torus>) {
                return torusMeshSize(params, options);
            } else if constexpr (std::is_same_v<T, sem::Tessellated>) {
                return tessellatedMeshSize(params);
            } else {
                // Boolean and unknown kinds land here with a zero size; a new primitive kind needs
                // its own branch above, or its meshes go uncounted.
                return {};
            }
        },
        shape);
}

MeshSize estimatePassMeshes(const TessellationPass& pass, std::uint64_t limit) {
    const sem::Scene& scene = *pass.scene;
    BooleanLevels levels;

    // Whether the budget is at risk at all: every volume's shape at the largest segment count, once per
    // segment count set.
    const auto counts = segmentCounts(*pass.config);
    const TessellationOptions largest{counts.rbegin()->first};
    std::set<std::uint64_t> shapes;
    for (const auto& [id, volume] : scene.logVols) shapes.insert(volume.shapeId);
    // The sum is 128 bits wide because no per-mesh limit applies to it, so an absurd segment count
    // cannot wrap it round to a small number and pass the test below.
    unsigned __int128 bound = 0;
    for (const std::uint64_t shapeId : shapes) bound += placedShapeSize(scene, shapeId, largest, false, levels).vertices;
    // The bound supposes each shape is meshed once at every count: a sum of 5 million vertices
    // with 3 counts set is compared as 15 million. Returning zero therefore means within the
    // limit, not that the pass makes nothing.
    if (bound * counts.size() <= limit) return {};

    // Node by node, as the walk will meet them.
    const auto& nodes = *pass.nodes;
    MeshSize total;
    // Keyed like the mesh cache, by shape and segment count, so a shape placed by a hundred nodes
    // at one count is added once, and again if another node asks for a different count.
    std::set<std::pair<std::uint64_t, std::int32_t>> made;
    std::vector<bool> seen(nodes.size(), false);
    std::deque<std::uint64_t> queue{scene.rootId};
    while (!queue.empty()) {
        const auto at = nodes.find(queue.front());
        queue.pop_front();
        if (at == nodes.end()) continue;
        const auto position = static_cast<std::size_t>(at - nodes.begin());
        // A node reachable by several paths, or through a cycle, is handled at its first visit;
        // without this a cyclic scene would never empty the queue.
        if (seen[position]) continue;
        seen[position] = true;
        const sem::Node& node = at->second;
        const TessellationSettings settings =
            resolveTessellationSettings(pass.rules, pass.config->defaults.tessellation, makeNodeView(pass, node));
        if (!settings.skipGeometry) {
            // Leaving here skips the queueing of children, so the whole merged subtree stays out.
            // The test sits inside the geometry check because a node whose own geometry is skipped
            // still has its children visited, even with merging set.
            if (settings.mergeDescendants) continue;
            const auto volume = scene.logVols.find(node.logVolId);
            const std::int32_t segments = settings.maxSegmentsCircle;
            if (volume != scene.logVols.end() && made.insert({volume->second.shapeId, segments}).second) {
                const MeshSize size = placedShapeSize(scene, volume->second.shapeId, {segments}, true, levels);
                total.vertices += size.vertices;
                total.indices += size.indices;
            }
        }
        queue.insert(queue.end(), node.children.begin(), node.children.end());
    }
    return total;
}

}  // namespace quarvel::tessellation
