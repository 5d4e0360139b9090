// Solids made directly: primitives, hulls and input meshes, with the checks that every input gets once
// (on its double coordinates, through CGAL's exact predicates). Deferred operations and their evaluation
// live in solid_csg.cpp, the single-precision exchange in solid_rounding.cpp.

#include "tessellation/kernel/convex_hull.hpp"
#include "tessellation/kernel/self_pairs.hpp"
#include "tessellation/kernel/solid_body.hpp"
#include "tessellation/kernel/triangle_fans.hpp"
#include "tessellation/kernel/triangle_planes.hpp"

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Bbox_3.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/helpers.h>
#include <boost/iterator/function_output_iterator.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstddef>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace quarvel::tessellation::kernel {

namespace PMP = CGAL::Polygon_mesh_processing;
using DoubleKernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using DoubleMesh = CGAL::Surface_mesh<DoubleKernel::Point_3>;

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr Index kNone = std::numeric_limits<Index>::max();

// Points where this many triangles or more meet are looked at as fans: the triangles of a cap fanned from
// its centre all overlap there.
constexpr Index kFanDegree = 12;

// How the edges of a triangle soup are used: whether every edge is used exactly twice, once each way.
struct EdgeCheck {
    std::vector<EdgeUse> uses;
    bool twoWay = true;

    EdgeCheck(const std::vector<Triangle>& triangles, std::size_t pointCount) : uses(edgeUses(triangles, pointCount)) {
        for (std::size_t i = 0; i < uses.size() && twoWay; i += 2) {
            twoWay = i + 1 < uses.size() && sameEdge(i, i + 1) && uses[i].forward != uses[i + 1].forward &&
                     (i + 2 == uses.size() || !sameEdge(i, i + 2));
        }
    }

    [[nodiscard]] bool sameEdge(std::size_t i, std::size_t j) const { return uses[i].lo == uses[j].lo && uses[i].hi == uses[j].hi; }

    // Whether every edge is met as often in one direction as in the other: a closed, consistently wound
    // surface, also where more than two triangles meet at an edge. NotClosed for an edge met an odd number
    // of times, NotManifold for one wound the same way on both sides.
    [[nodiscard]] SolidStatus windingStatus() const {
        SolidStatus status = SolidStatus::NoError;
        for (std::size_t i = 0; i < uses.size();) {
            int balance = 0;
            std::size_t j = i;
            for (; j < uses.size() && sameEdge(i, j); ++j) balance += uses[j].forward ? 1 : -1;
            if ((j - i) % 2 != 0) return SolidStatus::NotClosed;
            if (balance != 0) status = SolidStatus::NotManifold;
            i = j;
        }
        return status;
    }

    // Per corner, the corner across its edge (only when twoWay).
    [[nodiscard]] std::vector<Index> twins() const {
        std::vector<Index> twin(uses.size());
        for (std::size_t i = 0; i < uses.size(); i += 2) {
            twin[uses[i].corner] = uses[i + 1].corner;
            twin[uses[i + 1].corner] = uses[i].corner;
        }
        return twin;
    }
};

// Per point, how many triangle corners it has, and its first corner (kNone for a point no triangle uses).
struct PointCorners {
    std::vector<Index> degree, first;

    PointCorners(const std::vector<Triangle>& triangles, std::size_t pointCount) : degree(pointCount, 0), first(pointCount, kNone) {
        for (Index c = 0; c < 3 * triangles.size(); ++c) {
            const Index v = triangles[c / 3][c % 3];
            if (++degree[v] == 1) first[v] = c;
        }
    }
};

// The corner at the same point in the next triangle around it: across the edge that enters the point.
// Whether the flat run of triangles (centre, rim[i], rim[i + 1]) turns one way about the centre within
// less than a half turn, each triangle in a wedge of its own: then they meet each other only at the centre
// and along the edges they share. Exact on the double coordinates.
bool runMeetsItselfOnlyAtEdges(const std::vector<DoubleKernel::Point_3>& points, Index centre, const std::vector<Index>& rim) {
    const auto along = [](int k, const DoubleKernel::Point_3& q) { return DoubleKernel::Point_2(q[(k + 1) % 3], q[(k + 2) % 3]); };
    const auto& c = points[centre];
    // Seen along a coordinate axis the plane is not parallel to.
    for (int k : {2, 0, 1}) {
        const auto turn = [&](Index p, Index q) { return CGAL::orientation(along(k, c), along(k, points[p]), along(k, points[q])); };
        const CGAL::Orientation way = turn(rim[0], rim[1]);
        if (way == CGAL::COLLINEAR) continue;
        for (std::size_t i = 1; i < rim.size(); ++i) {
            if (turn(rim[i - 1], rim[i]) != way || turn(rim[0], rim[i]) != way) return false;
        }
        return true;
    }
    return false;
}

Index nextAround(Index c, const std::vector<Index>& twin) { return twin[3 * (c / 3) + (c % 3 + 2) % 3]; }

// Whether the triangles around every point form a single fan (no two fans meeting at a point).
bool singleFans(const PointCorners& corners, const std::vector<Index>& twin) {
    for (std::size_t v = 0; v < corners.first.size(); ++v) {
        const Index first = corners.first[v];
        if (first == kNone) continue;
        Index c = first, steps = 0;
        do {
            c = nextAround(c, twin);
            ++steps;
        } while (c != first && steps <= corners.degree[v]);
        if (steps != corners.degree[v]) return false;
    }
    return true;
}

// Whether the fan of triangles (centre, rim[i], rim[i + 1]) meets itself only along the edges its
// triangles share and at the centre. Two kinds are recognised, exactly on the double coordinates:
//  - a flat fan whose triangles each turn the same way around the centre and together wind once around
//    it: it covers a polygon star-shaped about the centre once (the rim may run straight or dent inward,
//    as a rim of many points rounded to single precision does);
//  - a fan with its rim in front of the centre, seen along an axis from the centre to a point `towards`,
//    and winding once around that axis, each triangle turning the same way about it (the side of a cone):
//    seen from the centre, the triangles are the sectors of a polygon star-shaped about the axis.
// `towards` is any point on the far side of the rim (the rim's mean point); where it is not a good one,
// the fan is not recognised, which costs time, not correctness.
bool fanMeetsItselfOnlyAtEdges(const std::vector<DoubleKernel::Point_3>& points, Index centre, const std::vector<Index>& rim) {
    const std::size_t n = rim.size();
    const auto at = [&](std::size_t i) -> const DoubleKernel::Point_3& { return points[rim[i % n]]; };
    const auto& c = points[centre];
    const bool flat = std::all_of(rim.begin() + 2, rim.end(), [&](Index r) { return CGAL::coplanar(c, at(0), at(1), points[r]); });
    // The side of q about the fan's axis, from rim[i] to rim[i + 1] (flat: seen along a coordinate axis
    // the plane is not parallel to).
    std::function<CGAL::Orientation(const DoubleKernel::Point_3&, const DoubleKernel::Point_3&)> turn;
    // Whether q lies on the same side of the axis as rim[0], where it lies in the plane through both.
    std::function<CGAL::Orientation(const DoubleKernel::Point_3&)> withFirst;
    DoubleKernel::Point_3 towards;
    int axis = -1;
    if (flat) {
        const auto along = [](int k, const DoubleKernel::Point_3& q) { return DoubleKernel::Point_2(q[(k + 1) % 3], q[(k + 2) % 3]); };
        for (int k : {2, 0, 1}) {
            if (CGAL::orientation(along(k, c), along(k, at(0)), along(k, at(1))) != CGAL::COLLINEAR) {
                axis = k;
                break;
            }
        }
        if (axis < 0) return false;
        turn = [&](const DoubleKernel::Point_3& p, const DoubleKernel::Point_3& q) { return CGAL::orientation(along(axis, c), along(axis, p), along(axis, q)); };
        withFirst = [&](const DoubleKernel::Point_3& q) {
            const auto c2 = along(axis, c), f = along(axis, at(0)), q2 = along(axis, q);
            const int k = c2.x() != f.x() ? 0 : 1;
            return (q2[k] < c2[k]) == (f[k] < c2[k]) ? CGAL::POSITIVE : CGAL::NEGATIVE;
        };
    } else {
        double sum[3] = {0, 0, 0};
        for (const Index r : rim) {
            for (int k = 0; k < 3; ++k) sum[k] += points[r][k];
        }
        towards = DoubleKernel::Point_3(sum[0] / static_cast<double>(n), sum[1] / static_cast<double>(n), sum[2] / static_cast<double>(n));
        if (towards == c) return false;
        for (std::size_t i = 0; i < n; ++i) {
            if (CGAL::angle(at(i), c, towards) != CGAL::ACUTE) return false;
        }
        turn = [&](const DoubleKernel::Point_3& p, const DoubleKernel::Point_3& q) { return CGAL::orientation(c, towards, p, q); };
        withFirst = [&](const DoubleKernel::Point_3& q) { return CGAL::coplanar_orientation(c, towards, at(0), q); };
    }
    const CGAL::Orientation way = turn(at(0), at(1));
    if (way == CGAL::COLLINEAR) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (turn(at(i), at(i + 1)) != way) return false;
    }
    // Once: the angle about the axis, counted from the first rim point, grows at every step and comes back
    // to that point's direction only at the last. `half` is 0 for angles in [0, π), 1 in [π, 2π).
    const auto half = [&](const DoubleKernel::Point_3& q) {
        const CGAL::Orientation side = turn(at(0), q);
        if (side != CGAL::COLLINEAR) return side == way ? 0 : 1;
        const CGAL::Orientation same = withFirst(q);
        return same == CGAL::POSITIVE ? 0 : same == CGAL::NEGATIVE ? 1 : -1;
    };
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const int ha = half(at(i)), hb = half(at(i + 1));
        if (ha < 0 || hb < 0) return false;
        if (ha != hb ? ha > hb : turn(at(i), at(i + 1)) != way) return false;
    }
    return true;
}

// Boxes compared at most this many times per box (and a million) before every box is taken to be overlapped:
// a bound on the time a hostile mesh of many parts side by side can take.
constexpr std::size_t kBoxComparesPerBox = 16;

// The axis along which the boxes spread furthest against their sizes: a sweep along it meets the fewest.
int spreadAxis(const std::vector<Bounds>& bounds) {
    int axis = 0;
    double widest = -1;
    for (int k = 0; k < 3; ++k) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo, sizes = 0;
        for (const Bounds& b : bounds) {
            lo = std::min(lo, b.lo[k]);
            hi = std::max(hi, b.hi[k]);
            sizes += b.hi[k] - b.lo[k];
        }
        const double spread = (hi - lo) / (sizes / static_cast<double>(bounds.size()) + std::numeric_limits<double>::min());
        if (spread > widest) widest = spread, axis = k;
    }
    return axis;
}

// Per box, whether another box overlaps it: anywhere, their boundaries included (`touching`), or with some
// inside in common. Swept along the spread axis; past the bound above every box is taken to be overlapped
// (the caller then decides as if they were).
std::vector<char> overlappedBoxes(const std::vector<Bounds>& bounds, bool touching) {
    std::vector<char> overlapped(bounds.size(), 0);
    if (bounds.size() < 2) return overlapped;
    const int axis = spreadAxis(bounds);
    std::vector<std::size_t> order(bounds.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return bounds[a].lo[axis] < bounds[b].lo[axis]; });
    const auto meet = [&](double lo, double hi) { return touching ? lo <= hi : lo < hi; };
    const std::size_t budget = std::max<std::size_t>(1'000'000, kBoxComparesPerBox * bounds.size());
    std::size_t compared = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Bounds& a = bounds[order[i]];
        for (std::size_t j = i + 1; j < order.size() && meet(bounds[order[j]].lo[axis], a.hi[axis]); ++j) {
            if (++compared > budget) {
                std::fill(overlapped.begin(), overlapped.end(), 1);
                return overlapped;
            }
            const Bounds& b = bounds[order[j]];
            bool both = true;
            for (int k = 0; k < 3 && both; ++k) both = meet(a.lo[k], b.hi[k]) && meet(b.lo[k], a.hi[k]);
            if (both) overlapped[order[i]] = overlapped[order[j]] = 1;
        }
    }
    return overlapped;
}

// Turns every connected piece of a closed, manifold surface without crossings outward, by the sign of the
// volume it encloses. False when that is not decided safely: pieces whose bounds overlap (one may lie
// inside another, wound the other way) or a volume too small against the rounding of its sum.
bool orientPieces(const SurfaceParts& parts, std::vector<Triangle>& triangles) {
    for (std::size_t p = 0; p < parts.volume.size(); ++p) {
        if (!(std::abs(parts.volume[p]) > parts.tolerance[p]) || parts.reached[p]) return false;
    }
    for (Index t = 0; t < triangles.size(); ++t) {
        if (parts.volume[parts.of[t]] < 0) std::swap(triangles[t][1], triangles[t][2]);
    }
    return true;
}

// The surface over the points in use, in single precision (the points are floats already).
Surface surfaceOf(const std::vector<DoubleKernel::Point_3>& points, std::vector<Triangle> triangles,
                  std::vector<std::vector<Index>> faces = {}) {
    Surface surface;
    std::vector<Index> renumber(points.size(), kNone);
    for (auto& t : triangles) {
        for (Index& v : t) {
            if (renumber[v] == kNone) {
                renumber[v] = static_cast<Index>(surface.points.size());
                const auto& p = points[v];
                surface.points.push_back({static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())});
            }
            v = renumber[v];
        }
    }
    surface.triangles = std::move(triangles);
    for (auto& face : faces) {
        for (Index& v : face) v = renumber[v];
    }
    surface.faces = std::move(faces);
    return surface;
}

// What orientTouchingParts found: a status, and the volume the surface then encloses (six times it) with the
// bound on its rounding, summed over the parts (each measured from a point of its own).
struct TouchingParts {
    SolidStatus status = SolidStatus::NoError;
    double volume = 0, tolerance = 0;
};

// Whether a segment from q to `far` (both off the triangle) runs through it: 1 strictly through its
// inside, 0 past it, -1 undecided (through an edge or a corner, or in its plane). Exact on the doubles.
int segmentThrough(const DoubleKernel::Point_3& q, const DoubleKernel::Point_3& far, const DoubleKernel::Triangle_3& t) {
    const CGAL::Orientation s1 = CGAL::orientation(t[0], t[1], t[2], q), s2 = CGAL::orientation(t[0], t[1], t[2], far);
    if (s1 == s2) return s1 == CGAL::COPLANAR ? -1 : 0;
    if (s1 == CGAL::COPLANAR || s2 == CGAL::COPLANAR) return 0;  // meets the plane only at an end
    bool positive = false, negative = false, zero = false;
    for (int k = 0; k < 3; ++k) {
        const CGAL::Orientation o = CGAL::orientation(q, far, t[k], t[(k + 1) % 3]);
        positive |= o == CGAL::POSITIVE;
        negative |= o == CGAL::NEGATIVE;
        zero |= o == CGAL::COPLANAR;
    }
    if (positive && negative) return 0;
    return zero ? -1 : 1;
}

// One part of a surface, for asking whether points off it lie inside it: by the parity of the crossings of
// a segment from the point to beyond the part's bounds, exact on the double coordinates, in a few directions
// until one runs through no edge, corner or plane of a triangle.
class PartInside {
public:
    PartInside(std::vector<DoubleKernel::Triangle_3> triangles, const Bounds& bounds) : triangles_(std::move(triangles)), bounds_(bounds) {
        tree_.insert(triangles_.begin(), triangles_.end());
        tree_.build();
    }
    // nullopt when every direction is undecided.
    std::optional<bool> holds(const DoubleKernel::Point_3& q) const {
        static constexpr std::array<std::array<double, 3>, 6> directions{{
            {1, 0.5773502691896258, 0.3090169943749474},
            {-0.3090169943749474, 1, 0.7071067811865476},
            {0.6180339887498949, -0.4142135623730950, 1},
            {-1, -0.2679491924311227, 0.4472135954999579},
            {0.2360679774997897, -1, -0.5351837584879964},
            {-0.1583123951777, 0.3819660112501051, -1},
        }};
        double length = 1;
        for (int k = 0; k < 3; ++k) length += 2 * (bounds_.hi[k] - bounds_.lo[k]) + std::abs(q[k] - bounds_.lo[k]) + std::abs(q[k] - bounds_.hi[k]);
        std::vector<const DoubleKernel::Triangle_3*> hits;
        for (const auto& d : directions) {
            const DoubleKernel::Point_3 far(q.x() + length * d[0], q.y() + length * d[1], q.z() + length * d[2]);
            hits.clear();
            tree_.all_intersected_primitives(DoubleKernel::Segment_3(q, far), boost::make_function_output_iterator([&](auto it) { hits.push_back(&*it); }));
            int crossings = 0;
            bool decided = true;
            for (const DoubleKernel::Triangle_3* t : hits) {
                const int through = segmentThrough(q, far, *t);
                if (through < 0) {
                    decided = false;
                    break;
                }
                crossings += through;
            }
            if (decided) return crossings % 2 == 1;
        }
        return std::nullopt;
    }

private:
    using Tree = CGAL::AABB_tree<CGAL::AABB_traits<DoubleKernel, CGAL::AABB_triangle_primitive<DoubleKernel, std::vector<DoubleKernel::Triangle_3>::const_iterator>>>;
    std::vector<DoubleKernel::Triangle_3> triangles_;
    Bounds bounds_;
    Tree tree_;
};

// Per part of a surface that touches only itself (no crossings), whether it is to be turned over: a part out
// of reach of every other one when it is wound inside out; one within another's bounds by how many other
// parts hold it (wound outward when the count is even, inward, a hollow, when it is odd), as pieces of a
// surface that does not touch itself are. nullopt when that is not told: a part whose corners are all
// corners of other parts too, or whose every test direction grazes another part, or parts so many within
// one another's bounds that telling would take more than a bound on the time.
std::optional<std::vector<char>> partsToTurn(const std::vector<DoubleKernel::Point_3>& points, const std::vector<Triangle>& triangles,
                                             const SurfaceParts& parts) {
    const std::size_t count = parts.volume.size();
    std::vector<char> turn(count, 0);
    bool anyReached = false;
    for (std::size_t p = 0; p < count; ++p) {
        turn[p] = parts.turnedOver(static_cast<Index>(p));
        anyReached = anyReached || parts.reached[p];
    }
    if (!anyReached) return turn;
    // A corner of each reached part used by no other part: it lies off every other part's surface (the
    // surface crosses nowhere and parts meet only at common corners).
    constexpr Index kShared = kNone - 1;
    std::vector<Index> owner(points.size(), kNone);
    std::vector<std::vector<Index>> members(count);
    const std::vector<Bounds>& bounds = parts.bounds;
    for (Index t = 0; t < triangles.size(); ++t) {
        const Index p = parts.of[t];
        if (parts.reached[p]) members[p].push_back(t);
        for (const Index v : triangles[t]) owner[v] = owner[v] == kNone || owner[v] == p ? p : kShared;
    }
    std::vector<Index> probe(count, kNone);
    for (Index t = 0; t < triangles.size(); ++t) {
        for (const Index v : triangles[t]) {
            if (owner[v] == parts.of[t] && probe[parts.of[t]] == kNone) probe[parts.of[t]] = v;
        }
    }
    // The reached parts, and the corner of each, in order along the axis they spread on: swept together, the
    // parts whose bounds may hold a corner are those begun before it and not yet ended. The sweep meets at most
    // kBoxComparesPerBox parts per part (and a million) before the nesting is left untold.
    std::vector<std::uint32_t> reached;
    std::vector<Bounds> reachedBounds;
    for (std::uint32_t p = 0; p < count; ++p) {
        if (!parts.reached[p]) continue;
        if (probe[p] == kNone) return std::nullopt;
        reached.push_back(p);
        reachedBounds.push_back(bounds[p]);
    }
    const int axis = spreadAxis(reachedBounds);
    const auto probeAt = [&](std::uint32_t p) { return points[probe[p]][axis]; };
    std::vector<std::uint32_t> byStart = reached, byProbe = reached, open;
    std::sort(byStart.begin(), byStart.end(), [&](std::uint32_t a, std::uint32_t b) { return bounds[a].lo[axis] < bounds[b].lo[axis]; });
    std::sort(byProbe.begin(), byProbe.end(), [&](std::uint32_t a, std::uint32_t b) { return probeAt(a) < probeAt(b); });
    const std::size_t budget = std::max<std::size_t>(1'000'000, kBoxComparesPerBox * reached.size());
    std::size_t met = 0, started = 0;
    std::vector<std::unique_ptr<PartInside>> inside(count);
    for (const std::uint32_t p : byProbe) {
        const DoubleKernel::Point_3& q = points[probe[p]];
        while (started < byStart.size() && bounds[byStart[started]].lo[axis] < q[axis]) open.push_back(byStart[started++]);
        // Parts ended before this corner end before every later one too.
        std::erase_if(open, [&](std::uint32_t o) { return !(q[axis] < bounds[o].hi[axis]); });
        met += open.size();
        if (met > budget) return std::nullopt;
        int holders = 0;
        for (const std::uint32_t o : open) {
            if (o == p) continue;
            bool within = true;
            for (int k = 0; k < 3 && within; ++k) within = bounds[o].lo[k] < q[k] && q[k] < bounds[o].hi[k];
            if (!within) continue;
            if (!inside[o]) {
                std::vector<DoubleKernel::Triangle_3> own;
                own.reserve(members[o].size());
                for (const Index t : members[o]) own.emplace_back(points[triangles[t][0]], points[triangles[t][1]], points[triangles[t][2]]);
                inside[o] = std::make_unique<PartInside>(std::move(own), bounds[o]);
            }
            const std::optional<bool> held = inside[o]->holds(q);
            if (!held) return std::nullopt;
            holders += *held;
        }
        turn[p] = (parts.volume[p] > 0) != (holders % 2 == 0);
    }
    return turn;
}

// A closed surface that touches itself, met as often each way at every edge, as solids it bounds: where more
// than two triangles meet at an edge they must alternate around it (otherwise the surface runs through itself
// there, or one of the solids meeting there is wound inside out: NotManifold). Its parts (triangles joined
// across edges) are wound as partsToTurn tells.
TouchingParts orientTouchingParts(const std::vector<DoubleKernel::Point_3>& points, const std::vector<std::array<double, 3>>& positions,
                                  std::vector<Triangle>& triangles, const std::vector<EdgeUse>& uses) {
    const auto at = [&](Index v) { return positions[v]; };
    for (std::size_t i = 0; i < uses.size();) {
        std::size_t j = i + 1;
        while (j < uses.size() && uses[j].lo == uses[i].lo && uses[j].hi == uses[i].hi) ++j;
        if (j - i > 2) {
            std::vector<EdgeSide> sides;
            sides.reserve(j - i);
            for (std::size_t k = i; k < j; ++k) {
                sides.push_back({at(triangles[uses[k].corner / 3][(uses[k].corner % 3 + 2) % 3]), uses[k].forward});
            }
            if (trianglesAroundEdge(at(uses[i].lo), at(uses[i].hi), std::move(sides)) == AroundEdge::NotAlternating) {
                return {SolidStatus::NotManifold};
            }
        }
        i = j;
    }
    const SurfaceParts parts = surfaceParts(positions, triangles, uses);
    const std::optional<std::vector<char>> turn = partsToTurn(points, triangles, parts);
    if (!turn) return {SolidStatus::NoVolume};
    TouchingParts found;
    for (std::size_t p = 0; p < parts.volume.size(); ++p) {
        found.volume += (*turn)[p] ? -parts.volume[p] : parts.volume[p];
        found.tolerance += parts.tolerance[p];
    }
    for (Index t = 0; t < triangles.size(); ++t) {
        if ((*turn)[parts.of[t]]) std::swap(triangles[t][1], triangles[t][2]);
    }
    return found;
}

// Two triangles in one plane across a coordinate axis (faces of boxes, caps of primitives), tested in that
// plane: the exact orientation of three points in space, whose fast filter cannot answer an exact zero,
// takes its slowest path for every corner of such pairs, and the test in the plane needs none.
class AxisPlanePair {
public:
    using Point2 = DoubleKernel::Point_2;

    // The axis along which every corner of a and b has one value, or -1.
    static int axisOf(const std::vector<DoubleKernel::Point_3>& points, const Triangle& a, const Triangle& b) {
        for (int k = 0; k < 3; ++k) {
            const double v = points[a[0]][k];
            if (points[a[1]][k] == v && points[a[2]][k] == v && points[b[0]][k] == v && points[b[1]][k] == v && points[b[2]][k] == v) return k;
        }
        return -1;
    }

    AxisPlanePair(const std::vector<DoubleKernel::Point_3>& points, int axis) : points_(points), axis_(axis) {}

    [[nodiscard]] Point2 at(Index v) const { return {points_[v][(axis_ + 1) % 3], points_[v][(axis_ + 2) % 3]}; }

    // Whether p and q lie on the same side of the line through e0 and e1.
    [[nodiscard]] bool sameSide(Index e0, Index e1, Index p, Index q) const {
        return CGAL::orientation(at(e0), at(e1), at(p)) == CGAL::orientation(at(e0), at(e1), at(q));
    }

    // Whether triangles a and b, which share the corner s, meet anywhere else: each lies in its wedge at s
    // (less than half a turn), so they do where the closed wedges share a ray, that is where one holds a
    // ray bounding the other.
    [[nodiscard]] bool meetBeyondCorner(const Triangle& a, const Triangle& b, Index s) const {
        const auto others = [s](const Triangle& t) { return t[0] == s ? std::pair(t[1], t[2]) : t[1] == s ? std::pair(t[2], t[0]) : std::pair(t[0], t[1]); };
        const auto [a1, a2] = others(a);
        const auto [b1, b2] = others(b);
        const Point2 c = at(s);
        const auto wedgeHolds = [&](Index u, Index v, Index r) {
            const CGAL::Orientation outside = CGAL::opposite(CGAL::orientation(c, at(u), at(v)));
            return CGAL::orientation(c, at(u), at(r)) != outside && CGAL::orientation(c, at(r), at(v)) != outside;
        };
        return wedgeHolds(a1, a2, b1) || wedgeHolds(a1, a2, b2) || wedgeHolds(b1, b2, a1) || wedgeHolds(b1, b2, a2);
    }

    // Whether closed triangles a and b meet: they do not where the line of an edge of either has the other
    // strictly outside it (two convex polygons apart have such an edge).
    [[nodiscard]] bool meet(const Triangle& a, const Triangle& b) const { return !edgeSeparates(a, b) && !edgeSeparates(b, a); }

private:
    [[nodiscard]] bool edgeSeparates(const Triangle& t, const Triangle& other) const {
        const CGAL::Orientation outside = CGAL::opposite(CGAL::orientation(at(t[0]), at(t[1]), at(t[2])));
        for (std::size_t k = 0; k < 3; ++k) {
            const Point2 p = at(t[k]), q = at(t[(k + 1) % 3]);
            if (std::all_of(other.begin(), other.end(), [&](Index v) { return CGAL::orientation(p, q, at(v)) == outside; })) return true;
        }
        return false;
    }

    const std::vector<DoubleKernel::Point_3>& points_;
    int axis_;
};

// The plane of triangle t, for the sides of points that the leaf check tells without exact arithmetic.
TrianglePlane planeOf(const std::vector<DoubleKernel::Point_3>& points, const Triangle& t) { return {points[t[0]], points[t[1]], points[t[2]]}; }

// Whether two triangles of a closed surface meet anywhere but along the edge or at the corner they share:
// two that share an edge where they lie in one plane on the same side of it (folded onto each other), two
// that share a corner where the edge of either opposite it meets the other, and two that share nothing
// where they meet at all. Exact on the double coordinates.
bool trianglesMeet(const std::vector<DoubleKernel::Point_3>& points, const Triangle& a, const Triangle& b) {
    int common = 0;
    std::size_t ia = 0, ib = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            if (a[i] != b[j]) continue;
            ++common;
            ia = i;
            ib = j;
        }
    }
    const auto triangle = [&](const Triangle& t) { return DoubleKernel::Triangle_3(points[t[0]], points[t[1]], points[t[2]]); };
    if (common >= 2) {
        // The corner of each that is not on the shared edge.
        Index p = a[0], q = b[0];
        for (Index v : a) {
            if (v != b[0] && v != b[1] && v != b[2]) p = v;
        }
        for (Index v : b) {
            if (v != a[0] && v != a[1] && v != a[2]) q = v;
        }
        if (common == 3) return true;  // the same triangle twice
        Index e0 = kNone, e1 = kNone;
        for (Index v : a) {
            if (v == p) continue;
            (e0 == kNone ? e0 : e1) = v;
        }
        if (const int axis = AxisPlanePair::axisOf(points, a, b); axis >= 0) return AxisPlanePair(points, axis).sameSide(e0, e1, p, q);
        return CGAL::coplanar(points[e0], points[e1], points[p], points[q]) &&
               CGAL::coplanar_orientation(points[e0], points[e1], points[p], points[q]) == CGAL::POSITIVE;
    }
    if (const int axis = AxisPlanePair::axisOf(points, a, b); axis >= 0) {
        const AxisPlanePair plane(points, axis);
        return common == 1 ? plane.meetBeyondCorner(a, b, a[ia]) : plane.meet(a, b);
    }
    // Where the corners of either that it does not share lie surely and strictly on one side of the other's
    // plane, the other meets it only at the corners they share (where that takes exact arithmetic, the
    // tests below tell).
    const auto apartFrom = [&](const Triangle& t, const TrianglePlane& plane, const Triangle& other) {
        CGAL::Orientation first = CGAL::COPLANAR;
        for (const Index v : other) {
            if (v == t[0] || v == t[1] || v == t[2]) continue;
            const std::optional<CGAL::Orientation> side = plane.quickSide(points[t[0]], points[v]);
            if (!side || *side == CGAL::COPLANAR || (first != CGAL::COPLANAR && *side != first)) return false;
            first = *side;
        }
        return true;
    };
    if (apartFrom(a, planeOf(points, a), b) || apartFrom(b, planeOf(points, b), a)) return false;
    if (common == 1) {
        const DoubleKernel::Segment_3 oppositeA(points[a[(ia + 1) % 3]], points[a[(ia + 2) % 3]]);
        const DoubleKernel::Segment_3 oppositeB(points[b[(ib + 1) % 3]], points[b[(ib + 2) % 3]]);
        return CGAL::do_intersect(triangle(a), oppositeB) || CGAL::do_intersect(triangle(b), oppositeA);
    }
    return CGAL::do_intersect(triangle(a), triangle(b));
}

// Whether two triangles of a closed surface meet (see trianglesMeet), over the pairs the pair search finds
// (its own search, by boxes, takes every pair of the thin slanted faces of a many-sided polycone), leaving
// out the pairs within one of `groups` (see fanGroups).
bool selfIntersects(const std::vector<DoubleKernel::Point_3>& points, const std::vector<Triangle>& triangles, const std::vector<std::uint32_t>* groups) {
    const IndexedTriangles<DoubleKernel::Point_3, Index> faces{points, triangles};
    bool found = false;
    SelfPairSearch(faces, groups).run([&](std::uint32_t a, std::uint32_t b) {
        found = trianglesMeet(points, triangles[a], triangles[b]);
        return found;
    });
    return found;
}

// Per triangle, whether to turn it so that each of the surface's parts (which meet nowhere) bounds what
// it holds: the outermost parts outward, the parts inside them inward, and so on (see partsToTurn). None
// where a part is too thin to tell its winding or the nesting is left untold.
std::optional<std::vector<char>> nestedPartsToTurn(const std::vector<DoubleKernel::Point_3>& points, const std::vector<Triangle>& triangles,
                                                   const SurfaceParts& parts) {
    for (std::size_t p = 0; p < parts.volume.size(); ++p) {
        if (!(std::abs(parts.volume[p]) > parts.tolerance[p])) return std::nullopt;
    }
    const std::optional<std::vector<char>> turn = partsToTurn(points, triangles, parts);
    if (!turn) return std::nullopt;
    std::vector<char> byTriangle(triangles.size());
    for (Index t = 0; t < triangles.size(); ++t) byTriangle[t] = (*turn)[parts.of[t]];
    return byTriangle;
}

// The surface wound by CGAL's orientation of a volume, where nestedPartsToTurn cannot tell; false where the
// surface then bounds no volume.
bool orientedToBoundVolume(const std::vector<DoubleKernel::Point_3>& points, std::vector<Triangle>& triangles) {
    DoubleMesh mesh;
    mesh.reserve(static_cast<DoubleMesh::size_type>(points.size()), static_cast<DoubleMesh::size_type>(3 * triangles.size() / 2),
                 static_cast<DoubleMesh::size_type>(triangles.size()));
    for (const auto& p : points) mesh.add_vertex(p);
    for (const auto& t : triangles) mesh.add_face(DoubleMesh::Vertex_index(t[0]), DoubleMesh::Vertex_index(t[1]), DoubleMesh::Vertex_index(t[2]));
    PMP::orient_to_bound_a_volume(mesh);
    if (!PMP::does_bound_a_volume(mesh)) return false;
    for (auto f : mesh.faces()) {
        Triangle& t = triangles[static_cast<std::size_t>(f)];
        std::size_t k = 0;
        for (auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) t[k++] = static_cast<Index>(v);
    }
    return true;
}

// How a solid made from a soup is known not to cross itself: by searching every pair of its triangles that
// may meet, or by its shape (a solid about an axis whose rings and walls were checked, see AxialRings; one
// that a point within sees whole, see seenWholeFromMean).
enum class Crossings { Searched, RuledOutByShape };

// Whether a closed surface, a 2-manifold everywhere, is one piece with the shape of a sphere: the points it
// uses (of `pointCount`) less its edges plus its triangles make 2 (`uses` as edgeUses gives them, two at
// each edge).
bool sphereLike(std::size_t pointCount, const std::vector<Triangle>& triangles, const std::vector<EdgeUse>& uses) {
    if (triangles.empty()) return false;
    std::vector<char> used(pointCount, 0);
    std::size_t usedCount = 0;
    for (const auto& t : triangles) {
        for (const Index v : t) {
            usedCount += used[v] ? 0 : 1;
            used[v] = 1;
        }
    }
    if (usedCount + triangles.size() != uses.size() / 2 + 2) return false;
    UnionFind piece(triangles.size());
    for (std::size_t i = 0; i + 1 < uses.size(); i += 2) piece.unite(uses[i].corner / 3, uses[i + 1].corner / 3);
    for (Index t = 1; t < triangles.size(); ++t) {
        if (piece.find(t) != piece.find(0)) return false;
    }
    return true;
}

// Whether a closed surface of the shape of a sphere (see sphereLike) is seen whole from the mean of its
// points: every triangle is turned strictly the same way about that point, and their solid angles from it
// add up to one sphere, not more. Projected from the point, each triangle then covers its directions once
// and neighbours lie on either side of their edge, so the surface covers the sphere of directions as a
// branched cover whose number of sheets is that sum over a full sphere; covering it once, a sphere has no
// branch points, and no two of its triangles meet but where they share an edge or corner (spheres, boxes,
// cones, hulls: every surface that some inner point sees whole). The turns are exact; the sum is not, but
// each of its terms is taken only where the triangle's volume about the point is well above its rounding,
// so that the sum is off by far less than the half sphere it would take to count wrong. Most surfaces that
// are not seen whole fail on their first triangles turned the other way.
bool seenWholeFromMean(const std::vector<DoubleKernel::Point_3>& points, const std::vector<Triangle>& triangles) {
    if (triangles.empty()) return false;
    std::vector<char> used(points.size(), 0);
    std::size_t pointCount = 0;
    std::array<double, 3> sum{0, 0, 0};
    for (const auto& t : triangles) {
        for (const Index v : t) {
            if (used[v]) continue;
            used[v] = 1;
            ++pointCount;
            for (int k = 0; k < 3; ++k) sum[static_cast<std::size_t>(k)] += points[v][k];
        }
    }
    const double n = static_cast<double>(pointCount);
    const DoubleKernel::Point_3 centre(sum[0] / n, sum[1] / n, sum[2] / n);
    const CGAL::Orientation turn = CGAL::orientation(points[triangles[0][0]], points[triangles[0][1]], points[triangles[0][2]], centre);
    if (turn == CGAL::COPLANAR) return false;
    const double sign = turn == CGAL::POSITIVE ? 1 : -1;
    constexpr double kWellAbove = 1e-6;  // relative to the product of the three distances: rounding is ~1e-16 of it
    double solidAngles = 0;
    for (const auto& t : triangles) {
        if (CGAL::orientation(points[t[0]], points[t[1]], points[t[2]], centre) != turn) return false;
        std::array<std::array<double, 3>, 3> r{};
        std::array<double, 3> length{};
        for (std::size_t c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) r[c][static_cast<std::size_t>(k)] = points[t[c]][k] - centre[k];
            length[c] = std::sqrt(r[c][0] * r[c][0] + r[c][1] * r[c][1] + r[c][2] * r[c][2]);
        }
        const auto dot = [](const std::array<double, 3>& a, const std::array<double, 3>& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
        const std::array<double, 3> cross{r[1][1] * r[2][2] - r[1][2] * r[2][1], r[1][2] * r[2][0] - r[1][0] * r[2][2],
                                          r[1][0] * r[2][1] - r[1][1] * r[2][0]};
        // Six times the volume between the triangle and the centre, turned as the exact test found.
        const double volume = -sign * dot(r[0], cross);
        if (!(volume >= kWellAbove * length[0] * length[1] * length[2])) return false;
        const double below = length[0] * length[1] * length[2] + dot(r[0], r[1]) * length[2] + dot(r[0], r[2]) * length[1] +
                             dot(r[1], r[2]) * length[0];
        solidAngles += 2 * std::atan2(volume, below);
    }
    constexpr double kPi = 3.141592653589793;
    return solidAngles < 6 * kPi;
}

// A closed solid from a triangle soup on double coordinates (all of them floats), all checks included;
// shared by meshes and primitives. The checks run once, here: operations and placements never check their
// results again.
Solid solidFromSoup(const std::vector<DoubleKernel::Point_3>& points, std::vector<Triangle> triangles,
                    std::vector<std::vector<Index>> faces = {}, Crossings crossings = Crossings::Searched) {
    if (triangles.empty()) return Solid();
    const EdgeCheck edges(triangles, points.size());
    std::vector<Index> twin;
    if (edges.twoWay) twin = edges.twins();
    const PointCorners corners(triangles, points.size());
    for (const auto& t : triangles) {
        if (CGAL::collinear(points[t[0]], points[t[1]], points[t[2]])) return failedSolid(SolidStatus::SelfIntersecting);
    }
    // More than two triangles at an edge or fans meeting at a point: a surface that touches itself.
    const bool touching = !edges.twoWay || !singleFans(corners, twin);
    if (touching) {
        if (const SolidStatus status = edges.windingStatus(); status != SolidStatus::NoError) return failedSolid(status);
    }
    // Touching is no licence to cross: parts that run through each other bound no one solid.
    if (crossings == Crossings::Searched && !touching && sphereLike(points.size(), triangles, edges.uses) && seenWholeFromMean(points, triangles)) {
        crossings = Crossings::RuledOutByShape;
    }
    if (crossings == Crossings::Searched) {
        const std::vector<std::uint32_t> groups = fanGroups(points, triangles, &edges.uses);
        if (selfIntersects(points, triangles, &groups)) return failedSolid(SolidStatus::SelfIntersecting);
    }
    std::vector<std::array<double, 3>> positions(points.size());
    for (std::size_t v = 0; v < points.size(); ++v) positions[v] = {points[v].x(), points[v].y(), points[v].z()};
    if (touching) {
        // Its parts wound by their nesting, then the whole turned outward.
        const TouchingParts parts = orientTouchingParts(points, positions, triangles, edges.uses);
        if (parts.status != SolidStatus::NoError) return failedSolid(parts.status);
        if (!(std::abs(parts.volume) > parts.tolerance)) return failedSolid(SolidStatus::NoVolume);
        if (parts.volume < 0) {
            for (auto& t : triangles) std::swap(t[1], t[2]);
        }
        return makeSolid(surfaceBody(surfaceOf(points, std::move(triangles))));
    }
    const SurfaceParts parts = surfaceParts(positions, triangles, edges.uses);
    if (!orientPieces(parts, triangles)) {
        faces.clear();  // turned: the faces no longer match
        // Pieces nested in one another (a hollow shell): each wound by its nesting, as the parts of a touching
        // surface are (a triangle turned reads its corners backwards, as CGAL's orientation leaves them).
        if (const auto turn = nestedPartsToTurn(points, triangles, parts)) {
            for (Index t = 0; t < triangles.size(); ++t) {
                if ((*turn)[t]) triangles[t] = {triangles[t][2], triangles[t][1], triangles[t][0]};
            }
        } else if (!orientedToBoundVolume(points, triangles)) {
            return failedSolid(SolidStatus::NotManifold);
        }
    }
    Surface surface = surfaceOf(points, std::move(triangles), std::move(faces));
    surface.meetsOnlyAtEdges = true;
    return makeSolid(surfaceBody(std::move(surface)));
}

// The rings of a solid about the z axis (a cylinder or frustum, a tube), as rounded: rings of n points,
// each ring's points at one height. When each ring goes once round the axis, which sees all of it from
// within, the solid's triangles meet only at the edges and corners they share, with no search of their
// pairs, where also:
// - each wall triangle has the axis, over the wall's heights, strictly behind it: then each wall meets
//   every half-plane out from the axis at one height in one point (its triangles turn the same way about
//   the axis and the rings bound it once each), so that it never meets itself; a tube's walls are upright
//   over rings of equal points, its bore's ring strictly within the wall's;
// - a cap is a fan from the axis (strictly inside its ring), or the strips between two rings split
//   into triangles that all turn the ring's way: those cover each point between the rings once (their
//   count over a point is how often the outer ring winds round it less how often the inner one does),
//   so they neither overlap nor touch but along their shared edges;
// - caps lie in two planes, and meet the walls only along the rings.
// Every test is exact on the rounded points; a solid that fails one is searched pair by pair.
class AxialRings {
public:
    AxialRings(const std::vector<DoubleKernel::Point_3>& points, std::size_t n) : points_(points), n_(n) {}

    // Whether the ring at `first` goes once round the axis counter-clockwise (seen from above), each edge
    // with the axis strictly to its left: a polygon that the axis sees whole from within.
    [[nodiscard]] bool roundAxis(std::size_t first) const {
        const Point2 axis(0, 0);
        // Each edge then turns about the axis by less than a half turn; the ring goes round once when it
        // passes from below the x axis to above it once.
        const auto above = [](const Point2& p) { return p.y() > 0 || (p.y() == 0 && p.x() > 0); };
        std::size_t rounds = 0;
        for (std::size_t i = 0; i < n_; ++i) {
            const Point2 a = at(first, i), b = at(first, i + 1);
            if (CGAL::orientation(a, b, axis) != CGAL::LEFT_TURN) return false;
            if (!above(a) && above(b)) ++rounds;
        }
        return rounds == 1;
    }

    // Whether the ring at `first` lies at the height of its first point.
    [[nodiscard]] bool level(std::size_t first) const {
        for (std::size_t i = 0; i < n_; ++i) {
            if (points_[first + i].z() != points_[first].z()) return false;
        }
        return true;
    }

    // Whether the axis between heights `low` and `high` lies strictly behind the triangle (a, b, c), as
    // its corners turn.
    [[nodiscard]] bool facesAwayFromAxis(Index a, Index b, Index c, double low, double high) const {
        for (const double z : {low, high}) {
            if (CGAL::orientation(points_[a], points_[b], points_[c], DoubleKernel::Point_3(0, 0, z)) != CGAL::NEGATIVE) return false;
        }
        return true;
    }

    // Whether the ring at `upper` has the same points across as the ring at `lower`, higher up, each ring
    // level.
    [[nodiscard]] bool sameAcrossAbove(std::size_t lower, std::size_t upper) const {
        if (!level(lower) || !level(upper) || !(points_[lower].z() < points_[upper].z())) return false;
        for (std::size_t i = 0; i < n_; ++i) {
            if (points_[lower + i].x() != points_[upper + i].x() || points_[lower + i].y() != points_[upper + i].y()) return false;
        }
        return true;
    }

    // Whether every corner of the ring at `inner` lies strictly inside the ring at `outer` (both round the
    // axis), each tested against the edge of the outer ring in whose angle about the axis it lies (within
    // that angle, the outer ring holds the triangle of the edge and the axis); the rings go round alike,
    // so that edge only moves on.
    [[nodiscard]] bool insideOf(std::size_t inner, std::size_t outer) const {
        const Point2 axis(0, 0);
        const auto within = [&](const Point2& q, std::size_t j) {
            return CGAL::orientation(axis, at(outer, j), q) != CGAL::RIGHT_TURN && CGAL::orientation(axis, q, at(outer, j + 1)) == CGAL::LEFT_TURN;
        };
        std::size_t j = 0;
        while (j < n_ && !within(at(inner, 0), j)) ++j;
        if (j == n_) return false;
        std::size_t moves = 0;
        for (std::size_t k = 0; k < n_; ++k) {
            const Point2 q = at(inner, k);
            while (!within(q, j)) {
                j = (j + 1) % n_;
                if (++moves > 2 * n_) return false;
            }
            if (CGAL::orientation(at(outer, j), at(outer, j + 1), q) != CGAL::LEFT_TURN) return false;
        }
        return true;
    }

    // Whether the strips between the rings at `outer` and `inner`, each split from outer corner i to inner
    // corner i + 1, turn counter-clockwise.
    [[nodiscard]] bool stripsTurnAlike(std::size_t outer, std::size_t inner) const {
        for (std::size_t i = 0; i < n_; ++i) {
            const Point2 o0 = at(outer, i), o1 = at(outer, i + 1), i0 = at(inner, i), i1 = at(inner, i + 1);
            if (CGAL::orientation(o0, o1, i1) != CGAL::LEFT_TURN || CGAL::orientation(o0, i1, i0) != CGAL::LEFT_TURN) return false;
        }
        return true;
    }

private:
    using Point2 = DoubleKernel::Point_2;
    [[nodiscard]] Point2 at(std::size_t first, std::size_t i) const {
        const auto& p = points_[first + i % n_];
        return {p.x(), p.y()};
    }

    const std::vector<DoubleKernel::Point_3>& points_;
    std::size_t n_;
};

// A point of a primitive, rounded to single precision: every solid made directly is, so that the surfaces
// of native primitives and tessellated shapes meet where they should.
DoubleKernel::Point_3 singlePoint(double x, double y, double z) {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bodies

Solid makeSolid(BodyPtr body) { return Solid(std::move(body)); }

BodyPtr surfaceBody(Surface surface) {
    if (surface.triangles.empty()) return emptyBody();
    auto body = std::make_shared<Solid::Body>();
    for (const auto& p : surface.points) body->bounds.add({p[0], p[1], p[2]});
    body->surface = std::make_shared<const Surface>(std::move(surface));
    return body;
}

BodyPtr exactBody(ExactSolid exact, const Bounds& bounds) {
    if (exact.mesh.faces.empty()) return emptyBody();
    auto body = std::make_shared<Solid::Body>();
    body->bounds = bounds;
    body->exact = std::make_shared<const ExactSolid>(std::move(exact));
    return body;
}

const BodyPtr& emptyBody() {
    static const BodyPtr empty = std::make_shared<Solid::Body>();
    return empty;
}

BodyPtr failedBody(SolidStatus status) {
    auto body = std::make_shared<Solid::Body>();
    body->status = status;
    return body;
}

Solid failedSolid(SolidStatus status) { return makeSolid(failedBody(status)); }

SurfaceParts surfaceParts(const std::vector<std::array<double, 3>>& points, const std::vector<Triangle>& triangles,
                          const std::vector<EdgeUse>& uses) {
    SurfaceParts parts;
    UnionFind joined(triangles.size());
    for (std::size_t i = 1; i < uses.size(); ++i) {
        if (uses[i].lo == uses[i - 1].lo && uses[i].hi == uses[i - 1].hi) joined.unite(uses[i - 1].corner / 3, uses[i].corner / 3);
    }
    parts.of.resize(triangles.size());
    std::vector<Index> number(triangles.size(), kNone);
    std::vector<Index> origin;
    std::vector<double> reach;
    std::vector<std::size_t> count;
    std::vector<Bounds>& bounds = parts.bounds;
    for (Index t = 0; t < triangles.size(); ++t) {
        const Index root = joined.find(t);
        if (number[root] == kNone) {
            number[root] = static_cast<Index>(origin.size());
            origin.push_back(triangles[t][0]);
            parts.volume.push_back(0);
            reach.push_back(0);
            count.push_back(0);
            bounds.emplace_back();
        }
        const Index p = parts.of[t] = number[root];
        const auto& o = points[origin[p]];
        std::array<std::array<double, 3>, 3> q{};
        for (std::size_t k = 0; k < 3; ++k) {
            const auto& c = points[triangles[t][k]];
            bounds[p].add(c);
            q[k] = {c[0] - o[0], c[1] - o[1], c[2] - o[2]};
            for (double x : q[k]) reach[p] = std::max(reach[p], std::abs(x));
        }
        parts.volume[p] += q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) - q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
                           q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
        ++count[p];
    }
    // Each term is off by a few units in the last place of reach^3 at most.
    for (std::size_t p = 0; p < origin.size(); ++p) parts.tolerance.push_back(1e-13 * static_cast<double>(count[p]) * reach[p] * reach[p] * reach[p]);
    parts.reached = overlappedBoxes(bounds, false);
    return parts;
}

AroundEdge trianglesAroundEdge(const std::array<double, 3>& pa, const std::array<double, 3>& qa, std::vector<EdgeSide> sides) {
    const auto point = [](const std::array<double, 3>& a) { return DoubleKernel::Point_3(a[0], a[1], a[2]); };
    const DoubleKernel::Point_3 p = point(pa), q = point(qa), first = point(sides.front().third);
    // The turn about the edge from the first triangle, in four parts: 0 the first triangle's half-plane,
    // 1 the open half turn after it, 2 the opposite half-plane, 3 the open half turn after that.
    std::vector<int> part(sides.size());
    for (std::size_t k = 0; k < sides.size(); ++k) {
        const DoubleKernel::Point_3 r = point(sides[k].third);
        if (CGAL::collinear(p, q, r)) return AroundEdge::Undecided;
        const CGAL::Orientation side = CGAL::orientation(p, q, first, r);
        part[k] = side == CGAL::POSITIVE                                 ? 1
                  : side == CGAL::NEGATIVE                               ? 3
                  : CGAL::coplanar_orientation(p, q, first, r) == CGAL::POSITIVE ? 0
                                                                         : 2;
    }
    // Within an open half turn, r comes before s where s lies on the positive side of (p, q, r).
    const auto turn = [&](std::size_t a, std::size_t b) { return CGAL::orientation(p, q, point(sides[a].third), point(sides[b].third)); };
    std::vector<std::size_t> order(sides.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (part[a] != part[b]) return part[a] < part[b];
        return (part[a] == 1 || part[a] == 3) && turn(a, b) == CGAL::POSITIVE;
    });
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t a = order[k], b = order[(k + 1) % order.size()];
        if (part[a] == part[b] && (part[a] % 2 == 0 || turn(a, b) == CGAL::COLLINEAR)) return AroundEdge::Undecided;
    }
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (sides[order[k]].fromP == sides[order[(k + 1) % order.size()]].fromP) return AroundEdge::NotAlternating;
    }
    return AroundEdge::Alternating;
}

std::vector<EdgeUse> edgeUses(const std::vector<Triangle>& triangles, std::size_t pointCount) {
    // Bucketed by the smaller point, then each (small) bucket sorted.
    std::vector<Index> start;
    std::vector<EdgeUse> uses;
    groupByKey(pointCount, [&](auto put) {
        for (Index t = 0; t < triangles.size(); ++t) {
            for (Index k = 0; k < 3; ++k) {
                const Index a = triangles[t][k], b = triangles[t][(k + 1) % 3];
                put(std::min(a, b), EdgeUse{std::min(a, b), std::max(a, b), 3 * t + k, a < b});
            }
        }
    }, start, uses);
    for (std::size_t p = 0; p < pointCount; ++p) {
        std::sort(uses.begin() + start[p], uses.begin() + start[p + 1],
                  [](const EdgeUse& x, const EdgeUse& y) { return std::tie(x.hi, x.corner) < std::tie(y.hi, y.corner); });
    }
    return uses;
}

std::vector<std::uint32_t> fanGroups(const std::vector<CGAL::Epick::Point_3>& points, const std::vector<Triangle>& triangles,
                                     const std::vector<EdgeUse>* givenUses) {
    constexpr std::uint32_t kNoGroup = SelfPairSearch<IndexedTriangles<DoubleKernel::Point_3, Index>>::kNoGroup;
    std::vector<std::uint32_t> group(triangles.size(), kNoGroup);
    std::vector<Index> degree(points.size(), 0), first(points.size(), kNone);
    bool any = false;
    for (Index c = 0; c < 3 * triangles.size(); ++c) {
        const Index v = triangles[c / 3][c % 3];
        if (degree[v]++ == 0) first[v] = c;
        any = any || degree[v] >= kFanDegree;
    }
    if (!any) return group;
    // Per corner, the corner across the edge that leaves it, where exactly two triangles use the edge, one
    // each way (elsewhere the surface touches itself, and no fan is walked across).
    std::vector<EdgeUse> ownUses;
    if (!givenUses) ownUses = edgeUses(triangles, points.size());
    const std::vector<EdgeUse>& uses = givenUses ? *givenUses : ownUses;
    std::vector<Index> twin(3 * triangles.size(), kNone);
    for (std::size_t i = 0; i < uses.size();) {
        std::size_t j = i + 1;
        while (j < uses.size() && uses[j].lo == uses[i].lo && uses[j].hi == uses[i].hi) ++j;
        if (j - i == 2 && uses[i].forward != uses[i + 1].forward) {
            twin[uses[i].corner] = uses[i + 1].corner;
            twin[uses[i + 1].corner] = uses[i].corner;
        }
        i = j;
    }
    std::vector<Index> fan, rim;
    std::uint32_t groups = 0;
    for (Index v = 0; v < points.size(); ++v) {
        if (degree[v] < kFanDegree) continue;
        // The triangles around v in order, (v, rim[i], rim[i + 1]) each: one closed fan, or nothing.
        fan.clear();
        rim.clear();
        Index c = first[v];
        do {
            fan.push_back(c / 3);
            rim.push_back(triangles[c / 3][(c % 3 + 1) % 3]);
            c = nextAround(c, twin);
        } while (c != kNone && c != first[v] && fan.size() <= degree[v]);
        if (c != first[v] || fan.size() != degree[v]) continue;
        // A triangle is in one group at most: two fans sharing it (a triangle of two high-degree corners)
        // are left to the test.
        const auto free = [&](std::size_t from, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                if (group[fan[(from + i) % fan.size()]] != kNoGroup) return false;
            }
            return true;
        };
        if (free(0, fan.size()) && fanMeetsItselfOnlyAtEdges(points, v, rim)) {
            for (Index t : fan) group[t] = groups;
            ++groups;
            continue;
        }
        // Otherwise the runs of triangles about v that lie in one plane: a convex face triangulated from its
        // corner v is such a run, its triangles all overlapping at v.
        const std::size_t n = fan.size();
        const auto sameFace = [&](std::size_t i) {  // triangle i in the plane of triangle i - 1
            return CGAL::coplanar(points[v], points[rim[(i + n - 1) % n]], points[rim[i]], points[rim[(i + 1) % n]]);
        };
        std::size_t start = 0;
        while (start < n && sameFace(start)) ++start;
        if (start == n) continue;  // one plane all round, and not a fan that meets itself only at its edges
        for (std::size_t from = start, length = 0; length < n;) {
            std::size_t run = 1;
            while (run < n - length && sameFace((from + run) % n)) ++run;
            if (run >= kFanDegree && free(from, run)) {
                std::vector<Index> runRim(run + 1);
                for (std::size_t i = 0; i <= run; ++i) runRim[i] = rim[(from + i) % n];
                if (runMeetsItselfOnlyAtEdges(points, v, runRim)) {
                    for (std::size_t i = 0; i < run; ++i) group[fan[(from + i) % n]] = groups;
                    ++groups;
                }
            }
            from = (from + run) % n;
            length += run;
        }
    }
    return group;
}

bool placedLeafCrossesItself(const std::vector<GridPoint>& points, const std::vector<Triangle>& triangles, const std::vector<char>& unmoved) {
    // Grid coordinates are well within double precision: exact.
    std::vector<DoubleKernel::Point_3> at;
    at.reserve(points.size());
    for (const GridPoint& p : points) at.emplace_back(static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]));
    // Seen whole from within, as its input was, it cannot cross itself. The turns first: they end the test
    // early on most surfaces that are not seen whole, before their edges are sorted.
    if (seenWholeFromMean(at, triangles)) {
        const EdgeCheck edges(triangles, at.size());
        if (edges.twoWay && singleFans(PointCorners(triangles, at.size()), edges.twins()) && sphereLike(at.size(), triangles, edges.uses)) return false;
    }
    const std::vector<std::uint32_t> groups = fanGroups(at, triangles);
    return crossesItself(points, triangles, &groups, &unmoved);
}

// ---------------------------------------------------------------------------------------------
// Solid

Solid::Solid() = default;
Solid::Solid(std::shared_ptr<const Body> body) : body_(std::move(body)) {}

SolidStatus Solid::status() const { return body_ ? body_->evaluated().status : SolidStatus::NoError; }
bool Solid::isEmpty() const { return !body_ || body_->evaluated().isEmptySolid(); }
std::size_t Solid::triangleCount() const { return isEmpty() ? 0 : toMesh().triVerts.size() / 3; }

Solid Solid::cube(double sizeX, double sizeY, double sizeZ) {
    if (!allFinite(std::array{sizeX, sizeY, sizeZ})) return failedSolid(SolidStatus::InvalidConstruction);
    if (sizeX <= 0 || sizeY <= 0 || sizeZ <= 0) return Solid();
    const double hx = sizeX / 2, hy = sizeY / 2, hz = sizeZ / 2;
    std::vector<DoubleKernel::Point_3> points;
    for (int i = 0; i < 8; ++i) {
        points.push_back(singlePoint((i & 1) ? hx : -hx, (i & 2) ? hy : -hy, (i & 4) ? hz : -hz));
    }
    // Corner i has bit 0 for +x, bit 1 for +y, bit 2 for +z; each face wound outward.
    std::vector<Triangle> triangles = {
        {0, 2, 1}, {1, 2, 3},  // -z
        {4, 5, 6}, {5, 7, 6},  // +z
        {0, 1, 4}, {1, 5, 4},  // -y
        {2, 6, 3}, {3, 6, 7},  // +y
        {0, 4, 2}, {2, 4, 6},  // -x
        {1, 3, 5}, {3, 7, 5},  // +x
    };
    std::vector<std::vector<Index>> faces{{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    return solidFromSoup(points, triangles, std::move(faces));
}

Solid Solid::cylinder(double height, double rBottom, double rTop, int segments) {
    if (!allFinite(std::array{height, rBottom, rTop})) return failedSolid(SolidStatus::InvalidConstruction);
    if (segments > kMaxCylinderSegments) return failedSolid(SolidStatus::InvalidConstruction);
    if (height <= 0 || (rBottom <= 0 && rTop <= 0)) return Solid();
    const std::size_t n = static_cast<std::size_t>(std::max(segments, 3));
    const double z0 = -height / 2, z1 = height / 2;
    std::vector<DoubleKernel::Point_3> points;
    std::vector<Triangle> triangles;
    const auto add = [&](std::size_t a, std::size_t b, std::size_t c) {
        triangles.push_back({static_cast<Index>(a), static_cast<Index>(b), static_cast<Index>(c)});
    };

    // One ring per end, or a single apex where the radius vanishes. A ring is followed by its centre:
    // caps are fans from the centre (joined into one face when the surface is cut, see polygon_mesh.hpp).
    auto addEnd = [&](double r, double z) -> std::size_t {
        const std::size_t first = points.size();
        if (r > 0) {
            for (std::size_t i = 0; i < n; ++i) {
                const double a = kTwoPi * static_cast<double>(i) / static_cast<double>(n);
                points.push_back(singlePoint(r * std::cos(a), r * std::sin(a), z));
            }
        }
        points.push_back(singlePoint(0.0, 0.0, z));
        return first;
    };
    const std::size_t bottom = addEnd(rBottom, z0);
    const std::size_t top = addEnd(rTop, z1);
    const bool bottomRing = rBottom > 0, topRing = rTop > 0;
    // Index of ring vertex i, or of the apex for an end without a ring.
    auto at = [&](std::size_t first, bool ring, std::size_t i) { return ring ? first + i % n : first; };

    std::vector<std::vector<Index>> faces;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t b0 = at(bottom, bottomRing, i), b1 = at(bottom, bottomRing, i + 1);
        const std::size_t t0 = at(top, topRing, i), t1 = at(top, topRing, i + 1);
        if (bottomRing) add(b0, b1, t0);
        if (topRing) add(b1, t1, t0);
        // Caps, wound to face down and up.
        if (bottomRing) add(bottom + n, b1, b0);
        if (topRing) add(top + n, t0, t1);
        std::vector<Index> wall;
        for (std::size_t v : {b0, b1, t1, t0}) {
            if (wall.empty() || wall.back() != v) wall.push_back(static_cast<Index>(v));
        }
        if (wall.front() == wall.back()) wall.pop_back();
        faces.push_back(std::move(wall));
    }
    for (const bool isBottom : {true, false}) {
        if (!(isBottom ? bottomRing : topRing)) continue;
        std::vector<Index> cap;
        for (std::size_t i = 0; i < n; ++i) cap.push_back(static_cast<Index>((isBottom ? bottom : top) + (isBottom ? n - 1 - i : i)));
        faces.push_back(std::move(cap));
    }
    // Its caps are fans from the axis (their centres lie on it exactly).
    const AxialRings rings(points, n);
    bool upright = bottomRing && topRing && rings.roundAxis(bottom) && rings.roundAxis(top) && rings.level(bottom) && rings.level(top) &&
                   points[bottom].z() < points[top].z() && points[bottom + n].x() == 0 && points[bottom + n].y() == 0 &&
                   points[bottom + n].z() == points[bottom].z() && points[top + n].x() == 0 && points[top + n].y() == 0 &&
                   points[top + n].z() == points[top].z();
    for (const auto& t : triangles) {
        if (!upright) break;
        // Walls: the triangles that reach from one ring to the other.
        const bool cap = points[t[0]].z() == points[t[1]].z() && points[t[1]].z() == points[t[2]].z();
        upright = cap || rings.facesAwayFromAxis(t[0], t[1], t[2], points[bottom].z(), points[top].z());
    }
    return solidFromSoup(points, triangles, std::move(faces), upright ? Crossings::RuledOutByShape : Crossings::Searched);
}

Solid Solid::tube(double height, double rInner, double rOuter, int segments) {
    if (!allFinite(std::array{height, rInner, rOuter})) return failedSolid(SolidStatus::InvalidConstruction);
    if (rInner <= 0) return cylinder(height, rOuter, rOuter, segments);
    if (segments > kMaxCylinderSegments) return failedSolid(SolidStatus::InvalidConstruction);
    if (height <= 0 || rInner >= rOuter) return Solid();
    // Made directly, not as the difference of two cylinders: the difference cut each cap, a polygon of n
    // corners, by the n edges of the other (time n^2). It gives no faces: a cap is no convex face, and
    // its trapezoids between the rings lie in one plane, side by side, which faces of a placed solid
    // may not (see polygonMeshOfFaces), so that it is placed and snapped as its triangles are.
    const std::size_t n = static_cast<std::size_t>(std::max(segments, 3));
    const double z0 = -height / 2, z1 = height / 2;
    std::vector<DoubleKernel::Point_3> points;
    points.reserve(4 * n);
    // Rings: outer bottom, outer top, inner bottom, inner top.
    for (const double r : {rOuter, rInner}) {
        for (const double z : {z0, z1}) {
            for (std::size_t i = 0; i < n; ++i) {
                const double a = kTwoPi * static_cast<double>(i) / static_cast<double>(n);
                points.push_back(singlePoint(r * std::cos(a), r * std::sin(a), z));
            }
        }
    }
    const auto at = [n](std::size_t ring, std::size_t i) { return static_cast<Index>(ring * n + i % n); };
    std::vector<Triangle> triangles;
    triangles.reserve(8 * n);
    const auto quad = [&](Index a, Index b, Index c, Index d) {
        triangles.push_back({a, b, c});
        triangles.push_back({a, c, d});
    };
    for (std::size_t i = 0; i < n; ++i) {
        quad(at(0, i), at(0, i + 1), at(1, i + 1), at(1, i));  // outer wall, facing out
        quad(at(2, i), at(3, i), at(3, i + 1), at(2, i + 1));  // inner wall, facing the axis
        quad(at(1, i), at(1, i + 1), at(3, i + 1), at(3, i));  // top, facing up
        quad(at(0, i), at(2, i), at(2, i + 1), at(0, i + 1));  // bottom, facing down
    }
    const AxialRings rings(points, n);
    const bool upright = rings.roundAxis(0) && rings.roundAxis(2 * n) && rings.sameAcrossAbove(0, n) &&
                         rings.sameAcrossAbove(2 * n, 3 * n) && points[0].z() == points[2 * n].z() && points[n].z() == points[3 * n].z() &&
                         rings.insideOf(2 * n, 0) && rings.stripsTurnAlike(0, 2 * n);
    return solidFromSoup(points, std::move(triangles), {}, upright ? Crossings::RuledOutByShape : Crossings::Searched);
}

Solid Solid::hull(std::span<const std::array<double, 3>> points) {
    for (const auto& p : points) {
        if (!allFinite(p)) return failedSolid(SolidStatus::NonFiniteVertex);
    }
    // The hull of the points in single precision, as every solid made directly.
    std::vector<std::array<double, 3>> single(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t k = 0; k < 3; ++k) single[i][k] = static_cast<float>(points[i][k]);
    }
    // Fewer than four points, or points that span no volume, give no triangles.
    const HullTriangles hull = convexHull(single);
    if (hull.triangles.empty()) return Solid();
    Surface surface;
    surface.points.reserve(hull.vertices.size());
    for (std::uint32_t v : hull.vertices) {
        surface.points.push_back({static_cast<float>(single[v][0]), static_cast<float>(single[v][1]), static_cast<float>(single[v][2])});
    }
    surface.triangles.assign(hull.triangles.begin(), hull.triangles.end());
    surface.meetsOnlyAtEdges = true;
    return makeSolid(surfaceBody(std::move(surface)));
}

Solid Solid::fromMesh(const MeshRecord& record) {
    const std::size_t numProp = record.numProp;
    if (numProp < 3 || record.vertProperties.size() % numProp != 0) {
        return failedSolid(SolidStatus::PropertiesWrongLength);
    }
    if (record.triVerts.size() % 3 != 0) return failedSolid(SolidStatus::TriangleListWrongLength);
    const std::size_t vertexCount = record.vertProperties.size() / numProp;
    if (record.mergeFromVert.size() != record.mergeToVert.size()) return failedSolid(SolidStatus::MergeListsInvalid);
    for (std::size_t i = 0; i < record.mergeFromVert.size(); ++i) {
        if (record.mergeFromVert[i] >= vertexCount || record.mergeToVert[i] >= vertexCount) {
            return failedSolid(SolidStatus::MergeListsInvalid);
        }
    }
    for (std::uint32_t index : record.triVerts) {
        if (index >= vertexCount) return failedSolid(SolidStatus::VertexIndexOutOfBounds);
    }
    for (std::size_t v = 0; v < vertexCount; ++v) {
        for (std::size_t k = 0; k < 3; ++k) {
            if (!std::isfinite(record.vertProperties[v * numProp + k])) {
                return failedSolid(SolidStatus::NonFiniteVertex);
            }
        }
    }

    // Merge lists as union-find, so chains and repeats of merges resolve to one vertex.
    std::vector<std::uint32_t> parent(vertexCount);
    std::iota(parent.begin(), parent.end(), 0u);
    auto find = [&](std::uint32_t v) {
        while (parent[v] != v) {
            parent[v] = parent[parent[v]];
            v = parent[v];
        }
        return v;
    };
    for (std::size_t i = 0; i < record.mergeFromVert.size(); ++i) {
        const std::uint32_t a = find(record.mergeFromVert[i]), b = find(record.mergeToVert[i]);
        if (a != b) parent[a] = b;
    }

    // Soup of the referenced vertices only; triangles collapsed by merging are dropped, and triangles
    // whose corners lie on one line are folded into their neighbours.
    constexpr std::size_t kUnused = static_cast<std::size_t>(-1);
    std::vector<std::size_t> compact(vertexCount, kUnused);
    FloatSoup flat;
    flat.triangles.reserve(record.triVerts.size() / 3);
    for (std::size_t t = 0; t < record.triVerts.size(); t += 3) {
        Triangle tri{};
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t v = find(record.triVerts[t + k]);
            if (compact[v] == kUnused) {
                compact[v] = flat.positions.size();
                const float* p = &record.vertProperties[v * numProp];
                flat.positions.push_back({p[0], p[1], p[2]});
            }
            tri[k] = static_cast<Index>(compact[v]);
        }
        flat.triangles.push_back(tri);
    }
    repairFlatTriangles(flat, true);
    std::vector<DoubleKernel::Point_3> points;
    points.reserve(flat.positions.size());
    for (const auto& p : flat.positions) points.emplace_back(p[0], p[1], p[2]);
    return solidFromSoup(points, std::move(flat.triangles));
}

}  // namespace quarvel::tessellation::kernel
