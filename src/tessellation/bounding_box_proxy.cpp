#include "tessellation/bounding_box_proxy.hpp"

#include "ir/dense_map.hpp"
#include "tessellation/single_precision.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace quarvel::tessellation {

namespace sem = ir::semantic;

namespace {

struct BooleanOperands {
    std::uint64_t left = 0;
    std::uint64_t right = 0;
    const ir::Transform* rightTransform = nullptr;
};

std::optional<BooleanOperands> operandsOf(const sem::ShapeParams& p) {
    if (const auto* u = std::get_if<sem::Union>(&p)) return BooleanOperands{u->left, u->right, &u->rightTransform};
    if (const auto* i = std::get_if<sem::Intersection>(&p)) return BooleanOperands{i->left, i->right, &i->rightTransform};
    if (const auto* s = std::get_if<sem::Subtraction>(&p)) return BooleanOperands{s->left, s->right, &s->rightTransform};
    return std::nullopt;
}

struct Box3 {
    std::array<double, 3> min{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::max()};
    std::array<double, 3> max{-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                              -std::numeric_limits<double>::max()};

    void grow(const std::array<float, 3>& p, const ir::Transform& t) noexcept {
        const double x = p[0], y = p[1], z = p[2];
        const double q[3] = {t[0] * x + t[4] * y + t[8] * z + t[12], t[1] * x + t[5] * y + t[9] * z + t[13],
                             t[2] * x + t[6] * y + t[10] * z + t[14]};
        for (int k = 0; k < 3; ++k) {
            min[k] = std::min(min[k], q[k]);
            max[k] = std::max(max[k], q[k]);
        }
    }
};

// A depth-first walk with an explicit stack: its memory follows the nesting depth, not the leaf count,
// and the shapes on the current path are known, so an operand that leads back to one of them ends there.
struct Frame {
    std::uint64_t shapeId = 0;
    ir::Transform transform{};
    bool leave = false;  // pops the shape off the current path
};

}  // namespace

Mesh boundingBoxProxy(const sem::ShapeParams& shape, const sem::Scene& scene, const ITessellator& tessellator,
                      const TessellationOptions& options) {
    Box3 box;
    if (const auto top = operandsOf(shape)) {
        std::vector<Frame> stack;
        stack.push_back({top->right, *top->rightTransform, false});
        stack.push_back({top->left, ir::identityTransform(), false});
        DenseSet<std::uint64_t> onPath;
        DenseMap<std::uint64_t, std::vector<std::array<float, 3>>> leafPositions;
        std::uint64_t visits = 0;
        while (!stack.empty() && visits < kMaxProxyShapeVisits) {
            Frame frame = std::move(stack.back());
            stack.pop_back();
            if (frame.leave) {
                onPath.erase(frame.shapeId);
                continue;
            }
            // Every visit counts: a graph whose shared operands all end in missing ids or cycles has no
            // leaves to count, yet paths exponential in its depth.
            ++visits;
            const auto found = scene.shapes.find(frame.shapeId);
            if (found == scene.shapes.end()) continue;
            if (const auto operands = operandsOf(found->second.params)) {
                if (!onPath.insert(frame.shapeId).second) continue;  // a cycle in the shape graph
                stack.push_back({frame.shapeId, {}, true});
                stack.push_back({operands->right, ir::composeTransforms(frame.transform, *operands->rightTransform), false});
                stack.push_back({operands->left, frame.transform, false});
                continue;
            }
            auto [leaf, fresh] = leafPositions.try_emplace(frame.shapeId);
            if (fresh) {
                // The leaf's diagnostics are not the proxy's concern.
                const Mesh mesh = tessellator.tessellate(found->second.params, options);
                leaf->second.reserve(mesh.vertices.size());
                for (const auto& v : mesh.vertices) leaf->second.push_back(v.position);
            }
            for (const auto& p : leaf->second) box.grow(p, frame.transform);
        }
    }

    sem::Box half{1, 1, 1};
    std::array<double, 3> centre{0, 0, 0};
    if (box.min[0] <= box.max[0]) {
        half = {(box.max[0] - box.min[0]) / 2, (box.max[1] - box.min[1]) / 2, (box.max[2] - box.min[2]) / 2};
        for (int k = 0; k < 3; ++k) centre[k] = (box.min[k] + box.max[k]) / 2;
    }
    Mesh mesh = tessellator.tessellate(half, options);
    if (centre != std::array<double, 3>{0, 0, 0}) {
        // The box stands where the leaves are, not at the origin of the boolean's frame; when that place
        // lies beyond single precision it stays at the origin rather than carry infinite coordinates.
        std::vector<ir::render::Vertex> shifted = mesh.vertices;
        bool finite = true;
        for (auto& v : shifted) {
            for (int k = 0; k < 3; ++k) {
                v.position[k] = toFloat(v.position[k] + centre[k]);
                finite = finite && std::isfinite(v.position[k]);
            }
        }
        if (finite) mesh.vertices = std::move(shifted);
    }
    return mesh;
}

}  // namespace quarvel::tessellation
