// Deferred operations on solids and their evaluation: a tree of unions, intersections, differences and
// placements is carried out when its result is first asked for (see solid_body.hpp).
//
// Evaluation walks the tree without recursion. Placements are composed on the way down and applied to
// the solids made directly, whose points are then snapped to one grid; chains of one operation are
// batched: a union of many solids joins the groups whose bounds overlap and puts the groups side by side
// (they do not touch, so that needs no intersection work), and a chain A - B1 - ... - Bn subtracts the
// union of the Bi at once. A solid that the tree uses in more than one place is carried out in each
// place; only where that would take too many operations is it evaluated once, on its own, and taken like
// a solid made directly. What is opened up is decided on the tree alone, never on what was evaluated
// before, so the result is the same whatever was asked first.

#include "tessellation/kernel/solid_body.hpp"

#include "ir/dense_map.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quarvel::tessellation::kernel {

namespace {

// Nesting of deferred operations that one evaluation takes; beyond it the operands are evaluated when
// the operation is made. Far above real geometry; it bounds the release of a long chain and the memory
// of one walk.
constexpr std::uint32_t kMaxDeferredDepth = 4096;

// A tree whose shared operands, counted where they are used, make more operations than this evaluates
// each shared operand once, on its own (a tree that uses each level twice would double with every level).
constexpr std::uint64_t kMaxExpandedNodes = 1 << 14;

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

// An affine map in extended precision (column-major 3x4, as Matrix3x4).
using Placement = std::array<long double, 12>;
constexpr Placement kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

Placement compose(const Placement& outer, const Matrix3x4& inner) {
    Placement r{};
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t row = 0; row < 3; ++row) {
            long double s = c == 3 ? outer[9 + row] : 0.0L;
            for (std::size_t k = 0; k < 3; ++k) s += outer[k * 3 + row] * static_cast<long double>(inner[c * 3 + k]);
            r[c * 3 + row] = s;
        }
    }
    return r;
}

// Whether the placement turns by more than quarter turns and mirrors (a column of its linear part with
// more than one component, or one other than +-1).
bool turnsFreely(const Placement& m) {
    for (std::size_t c = 0; c < 3; ++c) {
        int nonZero = 0;
        for (std::size_t r = 0; r < 3; ++r) {
            const long double x = m[c * 3 + r];
            if (x == 0) continue;
            if (std::fabs(x) != 1) return true;
            ++nonZero;
        }
        if (nonZero != 1) return true;
    }
    return false;
}

// Whether the placement's linear part only swaps axes and turns them around (one +-1 in each row and
// column): then it maps single-precision points to their images exactly but for the moving.
bool turnsByQuarterTurns(const Placement& m) {
    if (turnsFreely(m)) return false;
    std::array<int, 3> inRow{};
    for (std::size_t i = 0; i < 9; ++i) inRow[i % 3] += m[i] != 0 ? 1 : 0;
    return inRow == std::array<int, 3>{1, 1, 1};
}

bool mirrors(const Placement& m) {
    const long double d = m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) + m[6] * (m[1] * m[5] - m[4] * m[2]);
    return d < 0;
}

bool overlap(const Bounds& a, const Bounds& b) {
    if (a.empty() || b.empty()) return false;
    for (std::size_t k = 0; k < 3; ++k) {
        if (a.hi[k] < b.lo[k] || b.hi[k] < a.lo[k]) return false;
    }
    return true;
}

// Grid positions (held as doubles, all integral) by their bits.
struct GridPositionHash {
    std::uint64_t operator()(const std::array<double, 3>& p) const noexcept {
        std::uint64_t h = 0;
        for (double c : p) h = detail::combineHash(h, std::bit_cast<std::uint64_t>(c));
        return detail::mixHash(h);
    }
};

// One node of the tree being evaluated.
struct Node {
    Deferred kind = Deferred::None;  // None: a leaf
    std::vector<std::uint32_t> children;  // a batch: unions and intersections of all, a difference of the first and the rest
    BodyPtr leaf;                          // a leaf: the solid (made directly or evaluated on its own)
    Placement placement = kIdentity;       // where the leaf's points go
    bool repeated = false;                 // a leaf that its batch already holds, in the same place: left out
    // Filled on the way up.
    SolidStatus status = SolidStatus::NoError;
    PolygonMesh mesh;
    Bounds bounds;  // in grid units
};

class Evaluation {
public:
    explicit Evaluation(const Solid::Body& root) {
        countParents(root);
        expandShared_ = expandedSize(root) <= kMaxExpandedNodes;
    }

    BodyPtr run(const Solid::Body& root) {
        gather(root);
        // Statuses first: a failure anywhere is the result (the leftmost one's), and nothing is built.
        for (std::size_t i = nodes_.size(); i > 0; --i) {
            Node& node = nodes_[i - 1];
            if (node.kind == Deferred::None) {
                node.status = node.leaf->evaluated().status;
            } else {
                for (std::uint32_t c : node.children) {
                    if (nodes_[c].status != SolidStatus::NoError) {
                        node.status = nodes_[c].status;
                        break;
                    }
                }
            }
        }
        if (nodes_.front().status != SolidStatus::NoError) return failedBody(nodes_.front().status);
        dropRepeatedMembers();
        if (const SolidStatus status = snapLeaves(); status != SolidStatus::NoError) return failedBody(status);
        for (std::size_t i = nodes_.size(); i > 0; --i) {
            Node& node = nodes_[i - 1];
            if (node.kind == Deferred::None) continue;
            if (!combineChildren(node)) return failedBody(SolidStatus::BooleanFailed);
        }
        Node& top = nodes_.front();
        Bounds bounds;
        const double unit = std::ldexp(1.0, -shift_);
        for (std::size_t k = 0; k < 3 && !top.bounds.empty(); ++k) {
            bounds.lo[k] = top.bounds.lo[k] * unit;
            bounds.hi[k] = top.bounds.hi[k] * unit;
        }
        return exactBody(ExactSolid{keptGeometry(top.mesh), std::move(top.mesh), shift_}, bounds);
    }

private:
    // The geometry the result keeps: an operation on large solids makes millions of points and planes that
    // its result does not use, which are left behind where they are most of what was made.
    std::shared_ptr<const PlaneGeometry> keptGeometry(PolygonMesh& mesh) const {
        constexpr std::size_t kCompactFrom = std::size_t{1} << 16;  // points; below, copying costs more than it saves
        if (geometry_->pointCount() < kCompactFrom) return geometry_;
        std::vector<bool> used(geometry_->pointCount(), false);
        std::size_t count = 0;
        for (const PointId p : mesh.corners) {
            if (!used[p]) {
                used[p] = true;
                ++count;
            }
        }
        if (2 * count > geometry_->pointCount()) return geometry_;
        return compactGeometry(*geometry_, mesh);
    }

    // Whether the walk goes on into the operation's operands: not into a solid made directly, nor into the
    // operands of an operation that sealed them, nor (when the tree is too large to carry out shared
    // solids in every place) into a solid used in more than one place. Decided on the tree alone.
    bool opensUp(const BodyPtr& body) {
        return body->deferred != Deferred::None && !sealed_.contains(body.get()) && (expandShared_ || parents_[body.get()] == 1);
    }

    // The tree below the root, nodes in an order where every parent comes before its children.
    void gather(const Solid::Body& root) {
        struct Pending {
            std::uint32_t node;
            BodyPtr body;  // null for the root
            Placement placement;
        };
        nodes_.emplace_back();
        std::vector<Pending> stack{{0, nullptr, kIdentity}};
        while (!stack.empty()) {
            auto [node, body, placement] = std::move(stack.back());
            stack.pop_back();
            // The root and operations only this tree uses are opened up; placements reach through them.
            const Solid::Body* at = body ? body.get() : &root;
            while ((!body || opensUp(body)) && at->deferred == Deferred::Transform) {
                placement = compose(placement, at->matrix);
                body = at->operandsOf().front();
                at = body.get();
            }
            if (body && !opensUp(body)) {
                nodes_[node].leaf = std::move(body);
                nodes_[node].placement = placement;
                continue;
            }
            // The operands of this batch, with the operations of the same kind that only it uses opened up.
            std::vector<BodyPtr> members;
            const std::vector<BodyPtr>& operands = at->operandsOf();
            if (at->deferred == Deferred::Difference) {
                std::vector<BodyPtr> tools{operands[1]};
                BodyPtr base = operands[0];
                while (opensUp(base) && base->deferred == Deferred::Difference) {
                    const auto& inner = base->operandsOf();
                    tools.push_back(inner[1]);
                    base = inner[0];
                }
                std::reverse(tools.begin(), tools.end());
                members.push_back(base);
                for (const auto& tool : tools) flatten(Deferred::Union, tool, members);
            } else {
                for (const auto& operand : operands) flatten(at->deferred, operand, members);
            }
            nodes_[node].kind = at->deferred;
            const auto first = static_cast<std::uint32_t>(nodes_.size());
            for (std::size_t i = 0; i < members.size(); ++i) {
                nodes_.emplace_back();
                nodes_[node].children.push_back(first + static_cast<std::uint32_t>(i));
            }
            for (std::size_t i = members.size(); i > 0; --i) {
                stack.push_back({first + static_cast<std::uint32_t>(i - 1), std::move(members[i - 1]), placement});
            }
        }
    }

    void flatten(Deferred kind, const BodyPtr& operand, std::vector<BodyPtr>& out) {
        std::vector<BodyPtr> stack{operand};
        while (!stack.empty()) {
            BodyPtr body = std::move(stack.back());
            stack.pop_back();
            if (opensUp(body) && body->deferred == kind) {
                const auto& inner = body->operandsOf();
                stack.insert(stack.end(), inner.rbegin(), inner.rend());
            } else {
                out.push_back(std::move(body));
            }
        }
    }

    // A union or an intersection holds a solid once however often it is given, and a difference takes a
    // tool away once: a leaf that its batch holds already, in the same place, is left out (a scene that
    // places each of a row of tools where the first one is takes one tool, not a union of copies, whose
    // faces all lie in one another's planes).
    void dropRepeatedMembers() {
        for (Node& node : nodes_) {
            if (node.kind == Deferred::None) continue;
            std::vector<std::uint32_t> kept;
            kept.reserve(node.children.size());
            // The base of a difference is no tool.
            const std::size_t from = node.kind == Deferred::Difference ? 1 : 0;
            for (std::size_t i = 0; i < node.children.size(); ++i) {
                const std::uint32_t c = node.children[i];
                Node& child = nodes_[c];
                const auto samePlace = [&](std::uint32_t k) {
                    const Node& other = nodes_[k];
                    return other.kind == Deferred::None && other.leaf == child.leaf && other.placement == child.placement;
                };
                // The base, when there is one, is kept first: the tools kept follow it.
                const bool repeats = i >= from && child.kind == Deferred::None && std::any_of(kept.begin() + from, kept.end(), samePlace);
                if (repeats) {
                    child.repeated = true;
                } else {
                    kept.push_back(c);
                }
            }
            node.children = std::move(kept);
        }
    }

    // The number of operations the tree has with every shared operand counted where it is used, up to a
    // little over kMaxExpandedNodes.
    std::uint64_t expandedSize(const Solid::Body& root) {
        std::unordered_map<const Solid::Body*, std::uint64_t> size;
        const auto known = [&](const Solid::Body* b) {
            const auto it = size.find(b);
            return it == size.end() ? std::uint64_t{0} : it->second;
        };
        std::vector<std::pair<const Solid::Body*, bool>> stack{{&root, false}};
        while (!stack.empty()) {
            auto [body, childrenDone] = stack.back();
            stack.pop_back();
            if (childrenDone) {
                std::uint64_t total = 1;
                for (const auto& operand : body->operandsOf()) {
                    if (walksInto(*operand)) total = std::min(total + known(operand.get()), kMaxExpandedNodes + 1);
                }
                size[body] = total;
                continue;
            }
            if (size.count(body) != 0) continue;
            stack.push_back({body, true});
            for (const auto& operand : body->operandsOf()) {
                if (walksInto(*operand) && size.count(operand.get()) == 0) stack.push_back({operand.get(), false});
            }
        }
        return known(&root);
    }

    // Whether the walk may go into the body's operands (an operation whose operands were not sealed).
    bool walksInto(const Solid::Body& body) const { return body.deferred != Deferred::None && !sealed_.contains(&body); }

    void countParents(const Solid::Body& root) {
        std::vector<const Solid::Body*> stack;
        const auto visit = [&](const Solid::Body& body) {
            for (const auto& operand : body.operandsOf()) {
                if (body.sealsOperands) sealed_.insert(operand.get());
            }
            for (const auto& operand : body.operandsOf()) {
                if (walksInto(*operand) && ++parents_[operand.get()] == 1) stack.push_back(operand.get());
            }
        };
        visit(root);
        while (!stack.empty()) {
            const Solid::Body* body = stack.back();
            stack.pop_back();
            visit(*body);
        }
    }

public:
    SolidStatus snapLeaves();
    // The node's leaf from its convex faces (see polygonMeshOfFaces); false when they do not make one.
    bool snapFaces(Node& node, const std::vector<std::array<long double, 3>>& placed, const std::vector<std::vector<Index>>& faces,
                   bool mirrored);
    bool combineChildren(Node& node);

private:

    std::vector<Node> nodes_;
    std::shared_ptr<PlaneGeometry> geometry_ = std::make_shared<PlaneGeometry>();
    int shift_ = 0;
    // Operands whose operation sealed them: evaluated on their own, taken as they are.
    std::unordered_set<const Solid::Body*> sealed_;
    std::unordered_map<const Solid::Body*, int> parents_;
    // Whether solids used in more than one place are carried out in every place (exact, on one grid),
    // or, when that would take too many operations, once on their own.
    bool expandShared_ = false;
};

// The mesh of another evaluation on the same grid, unplaced, with its planes and points made anew in
// `into`: exact, and the same faces in the same order.
PolygonMesh adopted(PlaneGeometry& into, const ExactSolid& from) {
    const PlaneGeometry& source = *from.geometry;
    std::unordered_map<PlaneId, PlaneId> planes;
    std::unordered_map<PointId, PointId> points;
    const auto plane = [&](PlaneId id) {
        const auto [it, fresh] = planes.try_emplace(id, 0);
        if (fresh) it->second = into.adopt(source.plane(id));
        return it->second;
    };
    const auto orientedPlane = [&](OrientedPlane p) { return oriented(plane(planeOf(p)), isReversed(p)); };
    const auto point = [&](PointId id) {
        const auto [it, fresh] = points.try_emplace(id, 0);
        if (fresh) {
            if (source.isGridPoint(id)) {
                it->second = into.gridPoint(source.grid(id));
            } else {
                const auto& p = source.planesOf(id);
                it->second = into.meet(plane(p[0]), plane(p[1]), plane(p[2]));
            }
        }
        return it->second;
    };
    PolygonMesh mesh;
    mesh.faces = from.mesh.faces;
    for (auto& f : mesh.faces) f.plane = orientedPlane(f.plane);
    mesh.corners.reserve(from.mesh.corners.size());
    for (PointId c : from.mesh.corners) mesh.corners.push_back(point(c));
    mesh.sides.reserve(from.mesh.sides.size());
    for (OrientedPlane s : from.mesh.sides) mesh.sides.push_back(orientedPlane(s));
    return mesh;
}

Bounds boundsOfMesh(const PlaneGeometry& geometry, const PolygonMesh& mesh) {
    Bounds b;
    for (PointId p : mesh.corners) b.add(geometry.approx(p));
    return b;
}

Bounds joined(const Bounds& a, const Bounds& b) {
    Bounds r = a;
    if (!b.empty()) {
        r.add(b.lo);
        r.add(b.hi);
    }
    return r;
}

// Six times the volume a snapped leaf encloses (exact: grid coordinates below 2^28 give terms below 2^87)
// and twice its area (approximate): their ratio is about one and a half times the thickness of a slab,
// in grid steps.
struct SnappedExtent {
    Int128 sixVolume = 0;
    double doubleArea = 0;
};

SnappedExtent snappedExtent(const GridSoup& soup) {
    SnappedExtent e;
    for (const auto& t : soup.triangles) {
        std::array<std::array<Int128, 3>, 3> p{};
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t k = 0; k < 3; ++k) p[i][k] = static_cast<std::int64_t>(soup.positions[t[i]][k]);
        }
        const auto& [a, b, c] = p;
        e.sixVolume += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
        std::array<double, 3> u{}, v{};
        for (std::size_t k = 0; k < 3; ++k) {
            u[k] = static_cast<double>(b[k] - a[k]);
            v[k] = static_cast<double>(c[k] - a[k]);
        }
        e.doubleArea += std::hypot(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]);
    }
    return e;
}

// Leaves out the parts of a snapped leaf (its triangles joined by corners) that placing and snapping
// turned inside out or flat. A part thinner than a single-precision step (a sliver of a rounded result)
// may come out of placing with its volume of the other sign, while the rest of the leaf keeps the whole's
// volume positive; taken as it is, it would be read as holding everything outside it. Such a part holds
// nothing the output could hold. `unplaced` are the leaf's points before placing, `triangles` its
// triangles on them, in the order of the soup's (a mirrored leaf's soup is wound the other way round, so
// its parts keep the signs of their volumes).
void dropPartsTurnedByPlacing(GridSoup& soup, const std::vector<std::array<float, 3>>& unplaced, const std::vector<Triangle>& triangles) {
    constexpr Index kNone = ~Index{0};
    UnionFind parts(soup.positions.size());
    for (const auto& t : soup.triangles) {
        parts.unite(t[0], t[1]);
        parts.unite(t[0], t[2]);
    }
    // Six times each part's volume before placing (about a corner of the part: the products stay as small
    // as the part; the sign is what counts) and after snapping (exact on the grid).
    std::vector<Index> origin(soup.positions.size(), kNone);
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        Index& o = origin[parts.find(soup.triangles[i][0])];
        if (o == kNone) o = triangles[i][0];
    }
    std::vector<long double> before(soup.positions.size(), 0);
    std::vector<Int128> after(soup.positions.size(), 0);
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const Index part = parts.find(soup.triangles[i][0]);
        const auto& o = unplaced[origin[part]];
        std::array<std::array<long double, 3>, 3> p{};
        for (std::size_t c = 0; c < 3; ++c) {
            for (std::size_t k = 0; k < 3; ++k) p[c][k] = static_cast<long double>(unplaced[triangles[i][c]][k]) - o[k];
        }
        const auto& [a, b, c] = p;
        before[part] += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
        std::array<std::array<Int128, 3>, 3> q{};
        for (std::size_t c = 0; c < 3; ++c) {
            for (std::size_t k = 0; k < 3; ++k) q[c][k] = static_cast<std::int64_t>(soup.positions[soup.triangles[i][c]][k]);
        }
        const auto& [x, y, z] = q;
        after[part] += x[0] * (y[1] * z[2] - y[2] * z[1]) - x[1] * (y[0] * z[2] - y[2] * z[0]) + x[2] * (y[0] * z[1] - y[1] * z[0]);
    }
    const auto turned = [&](Index part) { return (before[part] > 0 && after[part] <= 0) || (before[part] < 0 && after[part] >= 0); };
    std::erase_if(soup.triangles, [&](const Triangle& t) { return turned(parts.find(t[0])); });
}

// Leaves thinner than this many grid steps (as six times their volume over twice their area; about 64
// steps for a slab) are checked after snapping: single-precision placement alone moves corners by a few.
constexpr double kThinLeafSteps = 96;

SolidStatus Evaluation::snapLeaves() {
    // Each leaf's triangles: its own surface, or the rounded surface of a solid evaluated on its own.
    struct Leaf {
        std::vector<std::array<long double, 3>> points;
        std::vector<std::array<float, 3>> unplaced;  // the points before placing
        const std::vector<Triangle>* triangles = nullptr;
        std::vector<Triangle> own;
        const std::vector<std::vector<Index>>* faces = nullptr;  // convex faces, when the solid has them
        bool mirrored = false;
        const ExactSolid* exact = nullptr;  // an evaluated solid, unplaced
        // Per point, whether it was placed exactly where the placement puts it (kept only for a surface
        // whose triangles meet only at their edges, placed without turning but by quarter turns).
        std::vector<char> placedExactly;
    };
    std::vector<Leaf> leaves(nodes_.size());
    long double reach = 0;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        Node& node = nodes_[i];
        if (node.kind != Deferred::None || node.repeated) continue;
        const Solid::Body& body = node.leaf->evaluated();
        Leaf& leaf = leaves[i];
        const bool traceExactness = body.surface && body.surface->meetsOnlyAtEdges && turnsByQuarterTurns(node.placement);
        const auto place = [&](float x, float y, float z) {
            const Placement& m = node.placement;
            std::array<long double, 3> q{};
            bool exactly = true;
            for (std::size_t r = 0; r < 3; ++r) {
                // In single precision, as every solid made directly is: faces of two leaves meant to meet
                // then meet exactly where they round to one value, instead of leaving a slab thinner than
                // the output can hold (a leaf placed at -352.48 + 0.83 and another at -351.65).
                const long double turned = m[r] * x + m[3 + r] * y + m[6 + r] * z;  // exact: one term is +-x, y or z
                const long double sum = turned + m[9 + r];
                q[r] = static_cast<float>(sum);
                if (traceExactness) {
                    // The rounding error of the sum (two-sum), then of its single-precision value.
                    const long double back = sum - turned;
                    const long double error = (turned - (sum - back)) + (m[9 + r] - back);
                    exactly = exactly && error == 0 && q[r] == sum;
                }
                reach = std::max(reach, std::fabs(q[r]));
            }
            leaf.points.push_back(q);
            leaf.unplaced.push_back({x, y, z});
            if (traceExactness) leaf.placedExactly.push_back(exactly ? 1 : 0);
        };
        // Every table below is sized before it is filled: grown step by step, a large leaf's tables leave
        // their earlier sizes behind as freed memory that the rest of the evaluation cannot use.
        if (body.surface) {
            leaf.points.reserve(body.surface->points.size());
            leaf.unplaced.reserve(body.surface->points.size());
            for (const auto& p : body.surface->points) place(p[0], p[1], p[2]);
            leaf.triangles = &body.surface->triangles;
            if (!body.surface->faces.empty()) leaf.faces = &body.surface->faces;
        } else if (body.exact && node.placement == kIdentity) {
            // Taken over exactly if the grid stays the same (decided below).
            for (std::size_t k = 0; k < 3; ++k) {
                reach = std::max({reach, std::fabs(static_cast<long double>(body.bounds.lo[k])), std::fabs(static_cast<long double>(body.bounds.hi[k]))});
            }
            leaf.exact = body.exact.get();
        } else if (body.exact) {
            const MeshRecord record = makeSolid(node.leaf).toMesh();
            leaf.points.reserve(record.vertProperties.size() / 3);
            leaf.unplaced.reserve(record.vertProperties.size() / 3);
            leaf.own.reserve(record.triVerts.size() / 3);
            for (std::size_t v = 0; v + 2 < record.vertProperties.size(); v += 3) {
                place(record.vertProperties[v], record.vertProperties[v + 1], record.vertProperties[v + 2]);
            }
            for (std::size_t t = 0; t + 2 < record.triVerts.size(); t += 3) {
                leaf.own.push_back({record.triVerts[t], record.triVerts[t + 1], record.triVerts[t + 2]});
            }
            leaf.triangles = &leaf.own;
        }
        leaf.mirrored = mirrors(node.placement);
    }
    if (!std::isfinite(static_cast<double>(reach))) return SolidStatus::NonFiniteVertex;
    // The grid: the largest coordinate below 2^kSnapBits grid units, or the coarser grid of a solid
    // evaluated before, which can then be taken over exactly.
    int exponent = 0;
    std::frexp(static_cast<double>(reach), &exponent);
    shift_ = reach > 0 ? kSnapBits - exponent : 0;
    int adoptable = std::numeric_limits<int>::min();
    for (const Leaf& leaf : leaves) {
        if (leaf.exact && leaf.exact->gridShift <= shift_) adoptable = std::max(adoptable, leaf.exact->gridShift);
    }
    if (adoptable != std::numeric_limits<int>::min()) shift_ = adoptable;
    {
        // Room for the planes and points of every leaf given as triangles at once: reserved leaf by leaf,
        // the tables of the leaves before would be moved each time.
        std::size_t triangles = 0, points = 0;
        for (const Leaf& leaf : leaves) {
            if (leaf.exact || !leaf.triangles) continue;
            triangles += leaf.triangles->size();
            points += leaf.points.size();
        }
        geometry_->reserve(triangles, kSidePlanesPerTriangle * triangles, points);
    }
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        Node& node = nodes_[i];
        Leaf& leaf = leaves[i];
        if (node.kind != Deferred::None || node.repeated) continue;
        if (leaf.exact) {
            if (leaf.exact->gridShift == shift_) {
                node.mesh = adopted(*geometry_, *leaf.exact);
                node.bounds = boundsOfMesh(*geometry_, node.mesh);
                continue;
            }
            // On another grid: through its rounded surface.
            const MeshRecord record = makeSolid(node.leaf).toMesh();
            leaf.points.reserve(record.vertProperties.size() / 3);
            leaf.own.reserve(record.triVerts.size() / 3);
            for (std::size_t v = 0; v + 2 < record.vertProperties.size(); v += 3) {
                leaf.points.push_back({record.vertProperties[v], record.vertProperties[v + 1], record.vertProperties[v + 2]});
            }
            for (std::size_t t = 0; t + 2 < record.triVerts.size(); t += 3) {
                leaf.own.push_back({record.triVerts[t], record.triVerts[t + 1], record.triVerts[t + 2]});
            }
            leaf.triangles = &leaf.own;
        }
        if (!leaf.triangles || leaf.triangles->empty()) continue;
        // Snapped, and repaired where snapping joined points or left triangles without area.
        // Points that snap to one grid point become one.
        GridSoup soup;
        std::vector<Index> welded(leaf.points.size());
        // Per grid point, whether it is the exact image of one point of a surface that meets itself only
        // at its edges (see Leaf::placedExactly), scaled onto the grid: triangles on such points alone are
        // an exact affine image of that surface's, and cannot cross each other.
        const bool traced = !leaf.placedExactly.empty();
        std::vector<char> unmoved;
        {
            DenseMap<std::array<double, 3>, Index, GridPositionHash> at;
            at.reserve(leaf.points.size());
            soup.positions.reserve(leaf.points.size());
            for (std::size_t v = 0; v < leaf.points.size(); ++v) {
                std::array<double, 3> g{};
                bool onGrid = true;
                for (std::size_t k = 0; k < 3; ++k) {
                    const long double scaled = std::ldexp(leaf.points[v][k], shift_);
                    const long long rounded = std::llround(scaled);
                    onGrid = onGrid && scaled == static_cast<long double>(rounded);
                    g[k] = static_cast<double>(rounded) + 0.0;
                }
                const auto [it, fresh] = at.try_emplace(g, static_cast<Index>(soup.positions.size()));
                if (fresh) soup.positions.push_back(g);
                welded[v] = it->second;
                if (!traced) continue;
                if (fresh) {
                    unmoved.push_back(onGrid && leaf.placedExactly[v] ? 1 : 0);
                } else {
                    unmoved[it->second] = 0;  // two points joined
                }
            }
        }
        soup.triangles.reserve(leaf.triangles->size());
        for (const auto& t : *leaf.triangles) soup.triangles.push_back({welded[t[0]], welded[t[1]], welded[t[2]]});
        if (leaf.mirrored) {
            for (auto& t : soup.triangles) std::swap(t[1], t[2]);
        }
        dropPartsTurnedByPlacing(soup, leaf.unplaced, *leaf.triangles);
        // A leaf only a few grid steps thick may have come out of rounding flat or folded through itself.
        // Flat, it holds nothing the output could hold and is left out; folded, it would be taken for a
        // solid it is not, and the operation is refused (below). Its faces are then not rebuilt from
        // planes, whose meeting points may lie a few steps off its grid points: it is taken as the
        // triangles checked.
        const SnappedExtent extent = snappedExtent(soup);
        if (extent.sixVolume <= 0) continue;
        const bool thin = static_cast<double>(extent.sixVolume) < kThinLeafSteps * extent.doubleArea;
        if (!thin && leaf.faces && snapFaces(node, leaf.points, *leaf.faces, leaf.mirrored)) continue;
        const std::vector<Triangle> beforeRepair = traced ? soup.triangles : std::vector<Triangle>{};
        repairFlatTriangles(soup, true);
        if (soup.triangles.empty()) continue;
        // Repair makes triangles of its own: then every triangle is checked.
        const bool unmovedKnown = traced && soup.triangles == beforeRepair;
        std::vector<GridPoint> points(soup.positions.size());
        for (std::size_t v = 0; v < points.size(); ++v) {
            for (std::size_t k = 0; k < 3; ++k) points[v][k] = static_cast<std::int64_t>(soup.positions[v][k]);
        }
        std::vector<std::array<std::uint32_t, 3>> triangles(soup.triangles.begin(), soup.triangles.end());
        auto mesh = polygonMeshOfTriangles(*geometry_, points, triangles);
        // A triangle that snapping left without area and that could not be folded away (snapping keeps a
        // closed surface closed: an edge and its reverse move together), or a leaf folded through itself:
        // a thin leaf, or a mesh whose slivers, thinner than a single-precision step, crossed once it was
        // placed (its points rounded anew) and snapped. Taken as it is, a leaf crossing itself is inside
        // where it is not, and the operation is wrong.
        if (!mesh) return SolidStatus::SelfIntersecting;
        std::vector<char> triangleUnmoved(triangles.size(), 0);
        bool allUnmoved = unmovedKnown;
        if (unmovedKnown) {
            for (std::size_t t = 0; t < triangles.size(); ++t) {
                const auto& c = triangles[t];
                triangleUnmoved[t] = unmoved[c[0]] && unmoved[c[1]] && unmoved[c[2]];
                allUnmoved = allUnmoved && triangleUnmoved[t];
            }
        }
        if (!allUnmoved && placedLeafCrossesItself(points, triangles, triangleUnmoved)) return SolidStatus::SelfIntersecting;
        node.mesh = std::move(*mesh);
        node.bounds = boundsOfMesh(*geometry_, node.mesh);
    }
    return SolidStatus::NoError;
}

// The plane of each face as the exact placement puts it, rounded to integer coefficients in grid units
// (the normal's largest component 2^26): faces of different leaves that lie in one plane before they are
// placed alike (the caps of two coaxial cylinders of one height, turned together) then lie in one plane,
// whatever their corners round to. Each face's plane is taken through its own corners as a unit normal
// and the point of the plane nearest the origin, so that one plane described by other corners comes out
// the same. Empty when a face's corners lie on one line.
std::vector<OrientedPlane> placedPlanes(PlaneGeometry& g, const std::vector<std::array<float, 3>>& local,
                                        const std::vector<std::vector<Index>>& faces, const Placement& m, int shift) {
    using Vec = std::array<long double, 3>;
    const auto cross = [](const Vec& a, const Vec& b) { return Vec{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; };
    const auto dot = [](const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    // Normals move by the inverse transpose of the linear part times its determinant (its columns c1 x c2,
    // c2 x c0, c0 x c1): where it mirrors, that turns them inward, as the faces of a mirrored leaf come
    // here turned round already, and the two make the normal outward again.
    const Vec c0{m[0], m[1], m[2]}, c1{m[3], m[4], m[5]}, c2{m[6], m[7], m[8]};
    const Vec r0 = cross(c1, c2), r1 = cross(c2, c0), r2 = cross(c0, c1);
    std::vector<OrientedPlane> planes;
    planes.reserve(faces.size());
    for (const auto& face : faces) {
        const std::size_t n = face.size();
        const auto at = [&](std::size_t i) {
            const auto& p = local[face[i % n]];
            return Vec{p[0], p[1], p[2]};
        };
        // Three corners spread round the face.
        const Vec a = at(0), b = at(n / 3 == 0 ? 1 : n / 3), c = at(2 * n / 3 <= n / 3 ? 2 : 2 * n / 3);
        Vec normal = cross(Vec{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, Vec{c[0] - a[0], c[1] - a[1], c[2] - a[2]});
        const long double length = std::sqrt(dot(normal, normal));
        if (!(length > 0)) return {};
        for (auto& x : normal) x /= length;
        const long double offset = dot(normal, a);
        const Vec nearest{normal[0] * offset, normal[1] * offset, normal[2] * offset};
        Vec world{};
        for (std::size_t k = 0; k < 3; ++k) world[k] = normal[0] * r0[k] + normal[1] * r1[k] + normal[2] * r2[k];
        Vec placedPoint{};
        // In single precision, as the leaves' points are placed (see snapLeaves).
        for (std::size_t r = 0; r < 3; ++r) {
            placedPoint[r] = static_cast<float>(m[r] * nearest[0] + m[3 + r] * nearest[1] + m[6 + r] * nearest[2] + m[9 + r]);
        }
        const long double largest = std::max({std::fabs(world[0]), std::fabs(world[1]), std::fabs(world[2])});
        if (!(largest > 0)) return {};
        std::array<std::int64_t, 3> coefficients{};
        long double value = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            coefficients[k] = std::llround(std::ldexp(world[k] / largest, 26));
            value += static_cast<long double>(coefficients[k]) * std::ldexp(placedPoint[k], shift);
        }
        const OrientedPlane plane = g.planeWithCoefficients(coefficients, static_cast<Int128>(std::llround(-value)));
        if (plane == kNoId) return {};
        planes.push_back(plane);
    }
    return planes;
}

bool Evaluation::snapFaces(Node& node, const std::vector<std::array<long double, 3>>& placed,
                           const std::vector<std::vector<Index>>& faces, bool mirrored) {
    std::vector<GridPoint> points(placed.size());
    for (std::size_t v = 0; v < placed.size(); ++v) {
        for (std::size_t k = 0; k < 3; ++k) points[v][k] = std::llround(std::ldexp(placed[v][k], shift_));
    }
    std::vector<std::vector<Index>> turned;
    if (mirrored) {
        turned = faces;
        for (auto& f : turned) std::reverse(f.begin(), f.end());
    }
    const auto& oriented = mirrored ? turned : faces;
    // A leaf turned about another axis takes its faces' planes as placed (else through its snapped corners),
    // so that leaves turned together keep the planes they share. One only moved, or turned by quarter turns,
    // keeps its corners in single precision exactly where a tessellated neighbour has them, and takes its
    // planes through them.
    const std::vector<OrientedPlane> planes = turnsFreely(node.placement)
                                                  ? placedPlanes(*geometry_, node.leaf->evaluated().surface->points, oriented, node.placement, shift_)
                                                  : std::vector<OrientedPlane>{};
    std::optional<PolygonMesh> mesh;
    if (!planes.empty()) mesh = polygonMeshOfFaces(*geometry_, points, oriented, &planes);
    if (!mesh) mesh = polygonMeshOfFaces(*geometry_, points, oriented);
    if (!mesh) return false;
    node.mesh = std::move(*mesh);
    node.bounds = boundsOfMesh(*geometry_, node.mesh);
    return true;
}

bool Evaluation::combineChildren(Node& node) {
    PlaneGeometry& g = *geometry_;
    bool ok = true;
    const auto apply = [&](Node& a, Node& b, MeshOperation operation) {
        // After a failure nothing is combined: the meshes may no longer be closed surfaces.
        if (!ok) return;
        MeshOperationResult r = combine(g, a.mesh, b.mesh, operation);
        ok &= r.ok;
        a.mesh = std::move(r.mesh);
        b.mesh = PolygonMesh();
        a.bounds = boundsOfMesh(g, a.mesh);
    };
    // The union of some children, into the first of them: groups whose bounds overlap joined pairwise
    // (each solid takes part in about log n operations), the groups then side by side.
    const auto unite = [&](std::vector<std::uint32_t> members) -> std::uint32_t {
        std::erase_if(members, [&](std::uint32_t c) { return nodes_[c].mesh.empty(); });
        if (members.empty()) return kNoId;
        UnionFind groups(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            for (std::size_t j = i + 1; j < members.size(); ++j) {
                if (overlap(nodes_[members[i]].bounds, nodes_[members[j]].bounds)) groups.unite(static_cast<Index>(i), static_cast<Index>(j));
            }
        }
        std::vector<std::vector<std::uint32_t>> byGroup(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) byGroup[groups.find(static_cast<Index>(i))].push_back(members[i]);
        std::uint32_t first = kNoId;
        for (auto& level : byGroup) {
            if (level.empty()) continue;
            while (level.size() > 1) {
                std::vector<std::uint32_t> next;
                for (std::size_t i = 0; i + 1 < level.size(); i += 2) {
                    apply(nodes_[level[i]], nodes_[level[i + 1]], MeshOperation::Union);
                    next.push_back(level[i]);
                }
                if (level.size() % 2 == 1) next.push_back(level.back());
                level = std::move(next);
            }
            if (first == kNoId) {
                first = level.front();
            } else {
                Node& into = nodes_[first];
                into.mesh.append(nodes_[level.front()].mesh);
                into.bounds = joined(into.bounds, nodes_[level.front()].bounds);
                nodes_[level.front()].mesh = PolygonMesh();
            }
        }
        return first;
    };
    std::vector<std::uint32_t>& children = node.children;
    switch (node.kind) {
    case Deferred::Union: {
        const std::uint32_t all = unite(children);
        if (all != kNoId) {
            node.mesh = std::move(nodes_[all].mesh);
            node.bounds = nodes_[all].bounds;
        }
        break;
    }
    case Deferred::Intersection: {
        Node& first = nodes_[children.front()];
        for (std::size_t i = 1; i < children.size() && !first.mesh.empty(); ++i) {
            Node& next = nodes_[children[i]];
            if (!overlap(first.bounds, next.bounds)) {
                first.mesh = PolygonMesh();
                first.bounds = Bounds();
                break;
            }
            apply(first, next, MeshOperation::Intersection);
        }
        node.mesh = std::move(first.mesh);
        node.bounds = first.bounds;
        break;
    }
    case Deferred::Difference: {
        Node& base = nodes_[children.front()];
        std::vector<std::uint32_t> tools;
        for (std::size_t i = 1; i < children.size(); ++i) {
            if (!base.mesh.empty() && overlap(base.bounds, nodes_[children[i]].bounds)) tools.push_back(children[i]);
        }
        const std::uint32_t all = unite(tools);
        if (all != kNoId) apply(base, nodes_[all], MeshOperation::Difference);
        node.mesh = std::move(base.mesh);
        node.bounds = base.bounds;
        break;
    }
    default: break;
    }
    for (std::uint32_t c : children) nodes_[c].mesh = PolygonMesh();
    return ok;
}

}  // namespace

BodyPtr evaluateTree(const Solid::Body& root) { return Evaluation(root).run(root); }

Solid deferredSolid(Deferred kind, std::vector<BodyPtr> operands, const Matrix3x4& matrix) {
    auto body = std::make_shared<Solid::Body>();
    body->deferred = kind;
    body->matrix = matrix;
    std::uint32_t depth = 0;
    for (std::size_t side = 0; side < operands.size(); ++side) {
        const auto& operand = operands[side];
        if (operand->deferred == Deferred::None) continue;
        depth = std::max(depth, operand->depth + (folds(kind, operand->deferred, side) ? 0 : 1));
    }
    if (depth > kMaxDeferredDepth) {
        for (auto& operand : operands) operand->evaluated();
        depth = 0;
        body->sealsOperands = true;
    }
    body->depth = depth;
    body->operands = std::move(operands);
    return makeSolid(std::move(body));
}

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
        result = evaluateTree(*this);
        ready.store(true, std::memory_order_release);
    });
    return *result;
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
