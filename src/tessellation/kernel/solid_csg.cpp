// Deferred operations on solids and their evaluation: a tree of unions, intersections, differences and
// placements is carried out when its result is first asked for, with chains and sums batched.
//
// Batching gives the same solid as the operations one at a time: a chain A - B1 - ... - Bn is A minus
// the union of the Bi, and a union of many solids first joins the groups whose bounds overlap and then
// puts the groups side by side, which needs no intersection work at all since they do not touch. So a
// plate drilled by n holes costs one corefinement of the plate, not n of an ever finer one.

#include "tessellation/kernel/solid_body.hpp"

#include <CGAL/Aff_transformation_3.h>
#include <CGAL/box_intersection_d.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarvel::tessellation::kernel {

namespace {

// Nesting of deferred operations that evaluation cannot fold into one batch: beyond it the operands are
// evaluated when the operation is made, so evaluation never recurses deeper than this.
constexpr std::uint32_t kMaxDeferredDepth = 200;

double determinant(const Matrix3x4& m) {
    // Column-major: element (row r, column c) is m[c * 3 + r].
    auto e = [&](int r, int c) { return m[static_cast<std::size_t>(c * 3 + r)]; };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

// Whether an operand's deferred operation folds into its parent's batch: unions into unions,
// intersections into intersections, the left side of a difference into the difference, and a union of
// tools on its right side into the union of tools.
bool folds(Deferred parent, Deferred child, std::size_t side) {
    switch (parent) {
    case Deferred::Union: return child == Deferred::Union;
    case Deferred::Intersection: return child == Deferred::Intersection;
    case Deferred::Difference: return side == 0 ? child == Deferred::Difference : child == Deferred::Union;
    default: return false;
    }
}

}  // namespace

Solid deferredSolid(Deferred kind, std::vector<BodyPtr> operands, const Matrix3x4& matrix) {
    auto body = std::make_shared<Solid::Body>();
    body->deferred = kind;
    body->matrix = matrix;
    std::uint32_t depth = 0;
    for (std::size_t side = 0; side < operands.size(); ++side) {
        const auto& operand = operands[side];
        if (operand->isReady()) continue;
        depth = std::max(depth, operand->depth + (folds(kind, operand->deferred, side) ? 0 : 1));
    }
    if (depth > kMaxDeferredDepth) {
        for (auto& operand : operands) operand = Solid::Body::evaluatedPointer(operand);
        depth = 0;
    }
    body->depth = depth;
    body->operands = std::move(operands);
    return makeSolid(std::move(body));
}

namespace {

ExactKernel::Aff_transformation_3 exactTransformation(const Matrix3x4& m) {
    auto e = [&](int r, int c) { return m[static_cast<std::size_t>(c * 3 + r)]; };
    return {e(0, 0), e(0, 1), e(0, 2), e(0, 3), e(1, 0), e(1, 1), e(1, 2), e(1, 3), e(2, 0), e(2, 1), e(2, 2), e(2, 3)};
}

// The solid moved by the matrices, the first one first, composed exactly so that each point is
// constructed once. No check: a non-singular affine map keeps a valid solid valid in exact arithmetic.
BodyPtr placed(const BodyPtr& solid, const std::vector<Matrix3x4>& matrices) {
    if (matrices.empty() || solid->status != SolidStatus::NoError || solid->soup.triangles.empty()) return solid;
    ExactKernel::Aff_transformation_3 composed = exactTransformation(matrices.front());
    bool mirrored = determinant(matrices.front()) < 0;
    for (std::size_t i = 1; i < matrices.size(); ++i) {
        composed = exactTransformation(matrices[i]) * composed;
        mirrored ^= determinant(matrices[i]) < 0;
    }
    ExactSoup soup = solid->soup;
    for (auto& p : soup.points) p = composed.transform(p);
    if (mirrored) {
        for (auto& tri : soup.triangles) std::swap(tri[1], tri[2]);
    }
    return solidBody(std::move(soup), solid->touching, false);
}

bool failed(const BodyPtr& solid) { return solid->status != SolidStatus::NoError; }
bool empty(const BodyPtr& solid) { return solid->soup.triangles.empty(); }

// The valid solids combined one after the other, left to right.
BodyPtr oneByOne(BodyPtr first, const std::vector<BodyPtr>& rest, BooleanOp op) {
    for (const auto& next : rest) {
        first = combineBodies(first, next, op);
        if (failed(first)) break;
    }
    return first;
}

// Groups of solids whose bounds overlap, directly or through others of the group, each group in the
// solids' order; groups ordered by their first solid.
std::vector<std::vector<std::size_t>> overlappingGroups(const std::vector<BodyPtr>& solids) {
    UnionFind overlapping(solids.size());
    using Box = CGAL::Box_intersection_d::Box_with_info_d<double, 3, Index>;
    std::vector<Box> boxes;
    boxes.reserve(solids.size());
    for (std::size_t i = 0; i < solids.size(); ++i) boxes.emplace_back(solids[i]->bounds, static_cast<Index>(i));
    CGAL::box_self_intersection_d<CGAL::Sequential_tag>(boxes.begin(), boxes.end(),
                                                        [&](const Box& a, const Box& b) { overlapping.unite(a.info(), b.info()); });
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::size_t> groupOf(solids.size(), solids.size());
    for (std::size_t i = 0; i < solids.size(); ++i) {
        const Index root = overlapping.find(static_cast<Index>(i));
        if (groupOf[root] == solids.size()) {
            groupOf[root] = groups.size();
            groups.emplace_back();
        }
        groups[groupOf[root]].push_back(i);
    }
    return groups;
}

}  // namespace

BodyPtr sideBySide(const std::vector<BodyPtr>& parts) {
    ExactSoup soup;
    std::vector<BodyPtr> touching;
    for (const auto& part : parts) {
        if (part->touching) {
            touching.push_back(part);
            continue;
        }
        const auto offset = static_cast<Index>(soup.points.size());
        soup.points.insert(soup.points.end(), part->soup.points.begin(), part->soup.points.end());
        for (const auto& t : part->soup.triangles) soup.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    }
    BodyPtr joined = soup.triangles.empty() ? emptyBody() : solidBody(std::move(soup), false, false);
    return oneByOne(std::move(joined), touching, BooleanOp::Union);
}

namespace {

// The union of valid solids whose bounds overlap. Pairs of neighbours first, then pairs of those: each
// solid takes part in about log n operations, instead of every later operation carrying all earlier ones.
BodyPtr unionOfOverlapping(const std::vector<BodyPtr>& solids) {
    std::vector<BodyPtr> level = solids;
    while (level.size() > 1) {
        std::vector<BodyPtr> next;
        for (std::size_t i = 0; i + 1 < level.size(); i += 2) {
            next.push_back(combineBodies(level[i], level[i + 1], BooleanOp::Union));
            // Taken one by one, the same operands may still go through.
            if (failed(next.back())) return oneByOne(solids.front(), {solids.begin() + 1, solids.end()}, BooleanOp::Union);
        }
        if (level.size() % 2 == 1) next.push_back(level.back());
        level = std::move(next);
    }
    return level.front();
}

// The union of valid solids.
BodyPtr unionOf(std::vector<BodyPtr> solids) {
    std::erase_if(solids, empty);
    if (solids.empty()) return emptyBody();
    if (solids.size() == 1) return solids.front();
    std::vector<BodyPtr> parts;
    for (const auto& group : overlappingGroups(solids)) {
        std::vector<BodyPtr> members;
        for (std::size_t i : group) members.push_back(solids[i]);
        BodyPtr part = unionOfOverlapping(members);
        if (failed(part)) return part;
        if (!empty(part)) parts.push_back(std::move(part));
    }
    if (parts.empty()) return emptyBody();
    if (parts.size() == 1) return parts.front();
    return sideBySide(parts);
}

// `base` minus every one of the valid `tools`.
BodyPtr differenceOf(const BodyPtr& base, std::vector<BodyPtr> tools) {
    if (empty(base)) return base;
    std::erase_if(tools, [&](const BodyPtr& tool) { return empty(tool) || separated(*tool, *base); });
    if (tools.empty()) return base;
    if (tools.size() == 1) return combineBodies(base, tools.front(), BooleanOp::Difference);
    BodyPtr result = combineBodies(base, unionOf(tools), BooleanOp::Difference);
    if (failed(result)) result = oneByOne(base, tools, BooleanOp::Difference);
    return result;
}

BodyPtr intersectionOf(const std::vector<BodyPtr>& solids) {
    BodyPtr result = solids.front();
    for (std::size_t i = 1; i < solids.size() && !failed(result) && !empty(result); ++i) {
        result = combineBodies(result, solids[i], BooleanOp::Intersection);
    }
    return result;
}

// One evaluation of a tree of deferred operations.
class Evaluation {
public:
    explicit Evaluation(const Solid::Body& root) { countParents(root); }

    BodyPtr evaluate(Deferred kind, const std::vector<BodyPtr>& operands, const Matrix3x4& matrix,
                     const std::vector<Matrix3x4>& placement) {
        if (kind == Deferred::Transform) {
            std::vector<Matrix3x4> inner{matrix};
            inner.insert(inner.end(), placement.begin(), placement.end());
            return evaluate(operands.front(), inner);
        }
        std::vector<BodyPtr> parts;
        if (kind == Deferred::Difference) {
            // The left spine of a chain of differences, then its tools in the order they were applied.
            std::vector<BodyPtr> tools{operands[1]};
            BodyPtr base = operands[0];
            while (foldsInto(base, Deferred::Difference)) {
                const auto inner = operandsOf(base);
                tools.push_back(inner[1]);
                base = inner[0];
            }
            std::reverse(tools.begin(), tools.end());
            parts.push_back(base);
            for (const auto& tool : tools) flatten(Deferred::Union, {tool}, parts);
        } else {
            flatten(kind, operands, parts);
        }
        // Every operand first: a failure anywhere is the result, the leftmost one's when several fail.
        for (auto& part : parts) {
            part = evaluate(part, placement);
            if (failed(part)) return part;
        }
        switch (kind) {
        case Deferred::Union: return unionOf(std::move(parts));
        case Deferred::Intersection: return intersectionOf(parts);
        default: {
            const BodyPtr base = parts.front();
            parts.erase(parts.begin());
            return differenceOf(base, std::move(parts));
        }
        }
    }

private:
    static std::vector<BodyPtr> operandsOf(const BodyPtr& body) { return body->pendingOperands(); }

    BodyPtr evaluate(const BodyPtr& body, const std::vector<Matrix3x4>& placement) {
        // A solid used in more than one place of the tree is evaluated once, as a whole.
        if (body->isReady() || parents_[body.get()] > 1) return placed(Solid::Body::evaluatedPointer(body), placement);
        return evaluate(body->deferred, operandsOf(body), body->matrix, placement);
    }

    bool foldsInto(const BodyPtr& body, Deferred kind) {
        return !body->isReady() && body->deferred == kind && parents_[body.get()] == 1;
    }

    // The operands of a batch of `kind`, left to right, with the operations of the same kind that only
    // this batch uses opened up.
    void flatten(Deferred kind, const std::vector<BodyPtr>& operands, std::vector<BodyPtr>& out) {
        std::vector<BodyPtr> stack(operands.rbegin(), operands.rend());
        while (!stack.empty()) {
            BodyPtr body = std::move(stack.back());
            stack.pop_back();
            if (foldsInto(body, kind)) {
                const auto inner = operandsOf(body);
                stack.insert(stack.end(), inner.rbegin(), inner.rend());
            } else {
                out.push_back(std::move(body));
            }
        }
    }

    void countParents(const Solid::Body& root) {
        std::vector<BodyPtr> stack;
        const auto visit = [&](std::vector<BodyPtr> operands) {
            for (auto& operand : operands) {
                if (!operand->isReady() && ++parents_[operand.get()] == 1) stack.push_back(std::move(operand));
            }
        };
        visit(root.pendingOperands());
        while (!stack.empty()) {
            BodyPtr body = std::move(stack.back());
            stack.pop_back();
            visit(body->pendingOperands());
            held_.push_back(std::move(body));
        }
    }

    // Keeps every body of the walk alive (and its address its own) while the evaluation runs.
    std::vector<BodyPtr> held_;
    std::unordered_map<const Solid::Body*, int> parents_;
};

// The result of the operation `body` waits for, in canonical form.
BodyPtr evaluateDeferred(const Solid::Body& body, const std::vector<BodyPtr>& operands) {
    Evaluation evaluation(body);
    BodyPtr result = evaluation.evaluate(body.deferred, operands, body.matrix, {});
    if (failed(result) || empty(result) || result->canonical) return result;
    // Solids side by side, or moved: their triangles are as deterministic as the operands' were, and
    // only need their order.
    return canonicalBody(result->soup, CutFaces::none(result->soup.triangles.size()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bodies

Solid::Body::~Body() {
    // A long chain of deferred operations would otherwise be released by recursion, one level per link.
    std::vector<BodyPtr> release = std::move(operands);
    if (result) release.push_back(std::move(result));
    while (!release.empty()) {
        BodyPtr body = std::move(release.back());
        release.pop_back();
        if (body.use_count() != 1) continue;
        auto& last = const_cast<Body&>(*body);  // the only owner left: nobody else sees it any more
        for (auto& operand : last.operands) release.push_back(std::move(operand));
        last.operands.clear();
        if (last.result) release.push_back(std::move(last.result));
    }
}

const Solid::Body& Solid::Body::evaluated() const {
    if (deferred == Deferred::None) return *this;
    std::call_once(evaluateOnce, [this] {
        result = evaluateDeferred(*this, pendingOperands());
        // The operands are no longer needed; they are released after the lock (through ~Body, without
        // deep recursion).
        Body released;
        {
            const std::lock_guard lock(operandsMutex);
            released.operands = std::move(operands);
            operands.clear();
        }
        ready.store(true, std::memory_order_release);
    });
    return *result;
}

std::vector<BodyPtr> Solid::Body::pendingOperands() const {
    const std::lock_guard lock(operandsMutex);
    return operands;
}

BodyPtr Solid::Body::evaluatedPointer(const BodyPtr& self) {
    if (self->deferred == Deferred::None) return self;
    self->evaluated();
    return self->result;
}

// ---------------------------------------------------------------------------------------------
// Operations

Solid Solid::transformed(const Matrix3x4& m) const {
    if (!body_) return *this;
    if (body_->isReady() && body_->evaluated().status != SolidStatus::NoError) return *this;
    const double det = determinant(m);
    if (!allFinite(m) || !std::isfinite(det) || det == 0) {
        // A failure of the solid itself comes first.
        return status() != SolidStatus::NoError ? *this : failedSolid(SolidStatus::InvalidConstruction);
    }
    if (body_->isReady() && body_->evaluated().soup.triangles.empty()) return *this;
    if (m == Matrix3x4{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}) return *this;
    return deferredSolid(Deferred::Transform, {body_}, m);
}

namespace {

Solid deferredBoolean(const BodyPtr& a, const BodyPtr& b, Deferred kind) {
    if (a->isReady() && a->evaluated().status != SolidStatus::NoError) return makeSolid(a);
    return deferredSolid(kind, {a, b});
}

const BodyPtr& orEmpty(const BodyPtr& body) { return body ? body : emptyBody(); }

}  // namespace

Solid operator+(const Solid& a, const Solid& b) {
    return deferredBoolean(orEmpty(a.body_), orEmpty(b.body_), Deferred::Union);
}
Solid operator^(const Solid& a, const Solid& b) {
    return deferredBoolean(orEmpty(a.body_), orEmpty(b.body_), Deferred::Intersection);
}
Solid operator-(const Solid& a, const Solid& b) {
    return deferredBoolean(orEmpty(a.body_), orEmpty(b.body_), Deferred::Difference);
}

}  // namespace quarvel::tessellation::kernel
