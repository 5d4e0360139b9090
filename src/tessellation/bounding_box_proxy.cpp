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

// What the walk knows of a shape's extent in the top frame: nothing (a missing operand, a leaf
// without vertices, a cycle, the visit limit), that it is empty (operands of an intersection that
// do not overlap), or a box.
struct Extent {
    enum class Kind { Unknown, Empty, Box };
    Kind kind = Kind::Unknown;
    std::array<double, 3> min{};
    std::array<double, 3> max{};

    static Extent around(const std::vector<std::array<float, 3>>& points, const ir::Transform& t) noexcept {
        Extent e;
        if (points.empty()) return e;
        e.kind = Kind::Box;
        e.min.fill(std::numeric_limits<double>::infinity());
        e.max.fill(-std::numeric_limits<double>::infinity());
        for (const auto& p : points) {
            const double x = p[0], y = p[1], z = p[2];
            const double q[3] = {t[0] * x + t[4] * y + t[8] * z + t[12], t[1] * x + t[5] * y + t[9] * z + t[13],
                                 t[2] * x + t[6] * y + t[10] * z + t[14]};
            for (int k = 0; k < 3; ++k) {
                e.min[k] = std::min(e.min[k], q[k]);
                e.max[k] = std::max(e.max[k], q[k]);
            }
        }
        return e;
    }
};

// A union lies within both operands' boxes together, an intersection within their overlap. An
// operand of unknown extent adds nothing to a union and leaves an intersection to the other operand.
Extent combine(bool isUnion, const Extent& left, const Extent& right) noexcept {
    using Kind = Extent::Kind;
    if (left.kind == Kind::Unknown) return right;
    if (right.kind == Kind::Unknown) return left;
    if (isUnion) {
        if (left.kind == Kind::Empty) return right;
        if (right.kind == Kind::Empty) return left;
    } else if (left.kind == Kind::Empty || right.kind == Kind::Empty) {
        return Extent{Kind::Empty, {}, {}};
    }
    Extent out{Kind::Box, {}, {}};
    for (int k = 0; k < 3; ++k) {
        out.min[k] = isUnion ? std::min(left.min[k], right.min[k]) : std::max(left.min[k], right.min[k]);
        out.max[k] = isUnion ? std::max(left.max[k], right.max[k]) : std::min(left.max[k], right.max[k]);
        if (out.min[k] > out.max[k]) return Extent{Kind::Empty, {}, {}};
    }
    return out;
}

// A depth-first walk with an explicit stack: its memory follows the nesting depth, not the leaf count,
// and the shapes on the current path are known, so an operand that leads back to one of them ends there.
// Each walked operand leaves its extent on a result stack; a boolean's closing frame combines them. A
// subtraction lies within its left operand, so its right operand (a cutter, however large) is not walked.
struct Frame {
    std::uint64_t shapeId = 0;
    ir::Transform transform{};
    bool close = false;
    bool isUnion = false;
    bool bothOperands = false;
};

class ExtentWalk {
public:
    ExtentWalk(const sem::Scene& scene, const ITessellator& tessellator, const TessellationOptions& options)
        : scene_(scene), tessellator_(tessellator), options_(options) {}

    Extent of(const sem::ShapeParams& shape, const BooleanOperands& top) {
        open(0, shape, top, ir::identityTransform());
        while (!stack_.empty()) {
            const Frame frame = std::move(stack_.back());
            stack_.pop_back();
            if (frame.close) {
                if (frame.bothOperands) {
                    const Extent right = results_.back();
                    results_.pop_back();
                    results_.back() = combine(frame.isUnion, results_.back(), right);
                }
                onPath_.erase(frame.shapeId);
            } else {
                visit(frame);
            }
        }
        return results_.back();
    }

private:
    void open(std::uint64_t id, const sem::ShapeParams& shape, const BooleanOperands& operands, const ir::Transform& t) {
        const auto kind = sem::shapeKind(shape);
        const bool bothOperands = kind != sem::ShapeKind::Subtraction;
        stack_.push_back({id, {}, true, kind == sem::ShapeKind::Union, bothOperands});
        if (bothOperands) stack_.push_back({operands.right, ir::composeTransforms(t, *operands.rightTransform)});
        stack_.push_back({operands.left, t});
    }

    void visit(const Frame& frame) {
        // Every visit counts: a graph whose shared operands all end in missing ids or cycles has no
        // leaves to count, yet paths exponential in its depth. Past the limit nothing more is known.
        const auto found = ++visits_ > kMaxProxyShapeVisits ? scene_.shapes.end() : scene_.shapes.find(frame.shapeId);
        if (found == scene_.shapes.end()) {
            results_.emplace_back();
            return;
        }
        const sem::ShapeParams& params = found->second.params;
        if (const auto operands = operandsOf(params)) {
            if (onPath_.insert(frame.shapeId).second) {
                open(frame.shapeId, params, *operands, frame.transform);
            } else {
                results_.emplace_back();  // a cycle in the shape graph
            }
            return;
        }
        auto [leaf, fresh] = leafPositions_.try_emplace(frame.shapeId);
        if (fresh) {
            // The leaf's diagnostics are not the proxy's concern.
            const Mesh mesh = tessellator_.tessellate(params, options_);
            leaf->second.reserve(mesh.vertices.size());
            for (const auto& v : mesh.vertices) leaf->second.push_back(v.position);
        }
        results_.push_back(Extent::around(leaf->second, frame.transform));
    }

    const sem::Scene& scene_;
    const ITessellator& tessellator_;
    const TessellationOptions& options_;
    std::vector<Frame> stack_;
    std::vector<Extent> results_;
    DenseSet<std::uint64_t> onPath_;
    DenseMap<std::uint64_t, std::vector<std::array<float, 3>>> leafPositions_;
    std::uint64_t visits_ = 0;
};

}  // namespace

Mesh boundingBoxProxy(const sem::ShapeParams& shape, const sem::Scene& scene, const ITessellator& tessellator,
                      const TessellationOptions& options) {
    Extent box;
    if (const auto top = operandsOf(shape)) {
        box = ExtentWalk(scene, tessellator, options).of(shape, *top);
    } else {
        std::vector<std::array<float, 3>> points;
        for (const auto& v : tessellator.tessellate(shape, options).vertices) points.push_back(v.position);
        box = Extent::around(points, ir::identityTransform());
    }

    sem::Box half{1, 1, 1};
    std::array<double, 3> centre{0, 0, 0};
    if (box.kind == Extent::Kind::Box) {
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
