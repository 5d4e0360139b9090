// Solids made directly: primitives, hulls and input meshes, with the checks that every input gets once
// (on its double coordinates, through CGAL's exact predicates). Deferred operations and their evaluation
// live in solid_csg.cpp, the single-precision exchange in solid_rounding.cpp.

#include "tessellation/kernel/convex_hull.hpp"
#include "tessellation/kernel/self_pairs.hpp"
#include "tessellation/kernel/solid_body.hpp"

#include <CGAL/Bbox_3.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/helpers.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <optional>
#include <tuple>
#include <unordered_set>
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

// Whether the fan of triangles (centre, rim[i], rim[i + 1]) covers a convex polygon once: its triangles lie
// in one plane, each turns the same way around the centre, together they wind once around it, and the
// outline turns that way at every corner. Exact on the double coordinates.
bool fanCoversConvexPolygonOnce(const std::vector<DoubleKernel::Point_3>& points, Index centre, const std::vector<Index>& rim) {
    using Point2 = DoubleKernel::Point_2;
    const std::size_t n = rim.size();
    const auto at = [&](std::size_t i) -> const DoubleKernel::Point_3& { return points[rim[i % n]]; };
    const auto& c3 = points[centre];
    if (!std::all_of(rim.begin() + 2, rim.end(), [&](Index r) { return CGAL::coplanar(c3, at(0), at(1), points[r]); })) return false;
    // Seen along an axis that the plane is not parallel to.
    const auto along = [](int k, const DoubleKernel::Point_3& q) { return Point2(q[(k + 1) % 3], q[(k + 2) % 3]); };
    int axis = -1;
    for (int k : {2, 0, 1}) {
        if (CGAL::orientation(along(k, c3), along(k, at(0)), along(k, at(1))) != CGAL::COLLINEAR) {
            axis = k;
            break;
        }
    }
    if (axis < 0) return false;
    const auto seen = [&](std::size_t i) { return along(axis, at(i)); };
    const Point2 c = along(axis, c3), first = seen(0);
    const CGAL::Orientation turn = CGAL::orientation(c, first, seen(1));
    for (std::size_t i = 0; i < n; ++i) {
        if (CGAL::orientation(c, seen(i), seen(i + 1)) != turn || CGAL::orientation(seen(i + n - 1), seen(i), seen(i + 1)) != turn) {
            return false;
        }
    }
    // Once: the angle around the centre, counted from the first rim point, grows at every step and comes
    // back to that point's direction only at the last. `half` is 0 for angles in [0, π), 1 in [π, 2π).
    const int coordinate = c.x() != first.x() ? 0 : 1;
    const auto half = [&](const Point2& q) {
        const CGAL::Orientation side = CGAL::orientation(c, first, q);
        if (side != CGAL::COLLINEAR) return side == turn ? 0 : 1;
        return (q[coordinate] < c[coordinate]) == (first[coordinate] < c[coordinate]) ? 0 : 1;
    };
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const Point2 a = seen(i), b = seen(i + 1);
        const int ha = half(a), hb = half(b);
        if (ha != hb ? ha > hb : CGAL::orientation(c, a, b) != turn) return false;
    }
    return true;
}

// The crossing test compares every two triangles whose bounds overlap, and all triangles of a fan overlap
// at its centre: a cap fanned from its centre cost a test for every pair of its triangles. Where a fan
// covers a convex polygon once, every triangulation of the polygon covers the same points, so the test may
// take a strip across the polygon instead, whose triangles overlap only their neighbours. Returns the
// triangles for the test: `triangles` with such fans (of at least `kFanDegree` triangles) replaced, or
// nothing when there is none.

std::optional<std::vector<Triangle>> trianglesForCrossingTest(const std::vector<DoubleKernel::Point_3>& points,
                                                              const std::vector<Triangle>& triangles,
                                                              const std::vector<Index>& twin, const PointCorners& corners,
                                                              const EdgeCheck& edges) {
    const auto edgeExists = [&](Index a, Index b) {
        const auto [lo, hi] = std::minmax(a, b);
        const auto it = std::lower_bound(edges.uses.begin(), edges.uses.end(), std::pair{lo, hi},
                                         [](const EdgeUse& u, const std::pair<Index, Index>& e) { return std::pair{u.lo, u.hi} < e; });
        return it != edges.uses.end() && it->lo == lo && it->hi == hi;
    };
    std::vector<bool> replaced(triangles.size(), false);
    std::unordered_set<std::uint64_t> diagonals;  // added so far
    const auto key = [](const std::pair<Index, Index>& d) { return std::uint64_t{d.first} << 32 | d.second; };
    std::vector<Triangle> strips;
    for (Index v = 0; v < points.size(); ++v) {
        if (corners.degree[v] < kFanDegree) continue;
        // The triangles around v in order, (v, rim[i], rim[i + 1]) each (a single closed fan: checked before).
        std::vector<Index> fan, rim;
        Index c = corners.first[v];
        do {
            fan.push_back(c / 3);
            rim.push_back(triangles[c / 3][(c % 3 + 1) % 3]);
            c = nextAround(c, twin);
        } while (c != corners.first[v]);
        if (std::any_of(fan.begin(), fan.end(), [&](Index t) { return replaced[t]; })) continue;
        if (!fanCoversConvexPolygonOnce(points, v, rim)) continue;
        // The strip, wound like the fan: from the first rim point, alternately along each side.
        const std::size_t n = rim.size();
        std::vector<Triangle> strip{{rim[0], rim[1], rim[n - 1]}};
        std::vector<std::pair<Index, Index>> added{std::minmax(rim[1], rim[n - 1])};
        for (std::size_t lo = 1, hi = n - 1; hi - lo > 1;) {
            if (strip.size() % 2 == 1) {
                strip.push_back({rim[lo], rim[lo + 1], rim[hi]});
                ++lo;
            } else {
                strip.push_back({rim[lo], rim[hi - 1], rim[hi]});
                --hi;
            }
            if (hi - lo > 1) added.push_back(std::minmax(rim[lo], rim[hi]));
        }
        // A diagonal that is already an edge would join the strip to other triangles along it and hide where
        // they meet the cap.
        if (std::any_of(added.begin(), added.end(), [&](const auto& d) {
                return edgeExists(d.first, d.second) || diagonals.count(key(d)) != 0;
            })) {
            continue;
        }
        for (Index t : fan) replaced[t] = true;
        for (const auto& d : added) diagonals.insert(key(d));
        strips.insert(strips.end(), strip.begin(), strip.end());
    }
    if (strips.empty()) return std::nullopt;
    for (Index t = 0; t < triangles.size(); ++t) {
        if (!replaced[t]) strips.push_back(triangles[t]);
    }
    return strips;
}

// Turns every connected piece of a closed, manifold surface without crossings outward, by the sign of the
// volume it encloses. False when that is not decided safely: pieces whose bounds overlap (one may lie
// inside another, wound the other way) or a volume too small against the rounding of its sum.
bool orientPieces(const std::vector<DoubleKernel::Point_3>& points, std::vector<Triangle>& triangles,
                  const std::vector<Index>& twin) {
    std::vector<Index> piece(triangles.size(), kNone);
    std::vector<std::vector<Index>> members;
    for (Index seed = 0; seed < triangles.size(); ++seed) {
        if (piece[seed] != kNone) continue;
        const auto id = static_cast<Index>(members.size());
        members.emplace_back();
        std::vector<Index> stack{seed};
        piece[seed] = id;
        while (!stack.empty()) {
            const Index t = stack.back();
            stack.pop_back();
            members[id].push_back(t);
            for (Index k = 0; k < 3; ++k) {
                const Index across = twin[3 * t + k] / 3;
                if (piece[across] == kNone) {
                    piece[across] = id;
                    stack.push_back(across);
                }
            }
        }
    }
    std::vector<CGAL::Bbox_3> bounds(members.size());
    std::vector<bool> flip(members.size());
    for (std::size_t id = 0; id < members.size(); ++id) {
        const auto& origin = points[triangles[members[id].front()][0]];
        double volume = 0, reach = 0;
        for (Index t : members[id]) {
            std::array<std::array<double, 3>, 3> q{};
            for (std::size_t k = 0; k < 3; ++k) {
                const auto& p = points[triangles[t][k]];
                bounds[id] += p.bbox();
                q[k] = {p.x() - origin.x(), p.y() - origin.y(), p.z() - origin.z()};
                for (double x : q[k]) reach = std::max(reach, std::abs(x));
            }
            volume += q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) - q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
                      q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
        }
        // Each term is off by a few units in the last place of reach^3 at most.
        const double tolerance = 1e-13 * static_cast<double>(members[id].size()) * reach * reach * reach;
        if (!(std::abs(volume) > tolerance)) return false;
        flip[id] = volume < 0;
    }
    if (members.size() > 1) {
        std::vector<CGAL::Bbox_3> sorted = bounds;
        std::sort(sorted.begin(), sorted.end(), [](const CGAL::Bbox_3& a, const CGAL::Bbox_3& b) { return a.xmin() < b.xmin(); });
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            for (std::size_t j = i + 1; j < sorted.size() && sorted[j].xmin() <= sorted[i].xmax(); ++j) {
                if (CGAL::do_overlap(sorted[i], sorted[j])) return false;
            }
        }
    }
    for (Index t = 0; t < triangles.size(); ++t) {
        if (flip[piece[t]]) std::swap(triangles[t][1], triangles[t][2]);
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

// Six times the signed volume enclosed by the triangles, and a bound on its rounding error.
std::pair<double, double> signedVolume(const std::vector<DoubleKernel::Point_3>& points, const std::vector<Triangle>& triangles) {
    const auto& origin = points[triangles.front()[0]];
    double volume = 0, reach = 0;
    for (const auto& t : triangles) {
        std::array<std::array<double, 3>, 3> q{};
        for (std::size_t k = 0; k < 3; ++k) {
            const auto& p = points[t[k]];
            q[k] = {p.x() - origin.x(), p.y() - origin.y(), p.z() - origin.z()};
            for (double x : q[k]) reach = std::max(reach, std::abs(x));
        }
        volume += q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) - q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
                  q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
    }
    // Each term is off by a few units in the last place of reach^3 at most.
    return {volume, 1e-13 * static_cast<double>(triangles.size()) * reach * reach * reach};
}

// Whether two triangles of the mesh meet anywhere but along the edges and at the corners they share, by
// the mesh library's own exact test of a pair, over the pairs the pair search finds (its own search, by
// boxes, takes every pair of the thin slanted faces of a many-sided polycone). The mesh's vertices are
// `points` in order.
bool selfIntersects(const DoubleMesh& mesh, const std::vector<DoubleKernel::Point_3>& points) {
    std::vector<Triangle> triangles;
    triangles.reserve(mesh.number_of_faces());
    for (const auto f : mesh.faces()) {
        Triangle& t = triangles.emplace_back();
        std::size_t k = 0;
        for (const auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) t[k++] = static_cast<Index>(v);
    }
    const IndexedTriangles<DoubleKernel::Point_3, Index> faces{points, triangles};
    const DoubleKernel kernel;
    const auto segment = kernel.construct_segment_3_object();
    const auto triangle = kernel.construct_triangle_3_object();
    const auto doIntersect = kernel.do_intersect_3_object();
    bool found = false;
    SelfPairSearch(faces).run([&](std::uint32_t a, std::uint32_t b) {
        found = PMP::internal::do_faces_intersect<DoubleKernel>(mesh.halfedge(DoubleMesh::Face_index(a)), mesh.halfedge(DoubleMesh::Face_index(b)),
                                                                mesh, mesh.points(), segment, triangle, doIntersect);
        return found;
    });
    return found;
}

// A closed solid from a triangle soup on double coordinates (all of them floats), all checks included;
// shared by meshes and primitives. The checks run once, here: operations and placements never check their
// results again.
Solid solidFromSoup(const std::vector<DoubleKernel::Point_3>& points, std::vector<Triangle> triangles,
                    std::vector<std::vector<Index>> faces = {}) {
    if (triangles.empty()) return Solid();
    const EdgeCheck edges(triangles, points.size());
    std::vector<Index> twin;
    if (edges.twoWay) twin = edges.twins();
    const PointCorners corners(triangles, points.size());
    for (const auto& t : triangles) {
        if (CGAL::collinear(points[t[0]], points[t[1]], points[t[2]])) return failedSolid(SolidStatus::SelfIntersecting);
    }
    if (!edges.twoWay || !singleFans(corners, twin)) {
        // More than two triangles at an edge or fans meeting at a point: a surface that touches itself. It
        // is taken as wound, turned outward as a whole.
        if (const SolidStatus status = edges.windingStatus(); status != SolidStatus::NoError) return failedSolid(status);
        const auto [volume, tolerance] = signedVolume(points, triangles);
        if (!(std::abs(volume) > tolerance)) return failedSolid(SolidStatus::NoVolume);
        if (volume < 0) {
            for (auto& t : triangles) std::swap(t[1], t[2]);
        }
        return makeSolid(surfaceBody(surfaceOf(points, std::move(triangles))));
    }
    const auto meshOf = [&points](const std::vector<Triangle>& faces) {
        DoubleMesh mesh;
        mesh.reserve(static_cast<DoubleMesh::size_type>(points.size()), static_cast<DoubleMesh::size_type>(3 * faces.size() / 2),
                     static_cast<DoubleMesh::size_type>(faces.size()));
        for (const auto& p : points) mesh.add_vertex(p);
        for (const auto& t : faces) {
            mesh.add_face(DoubleMesh::Vertex_index(t[0]), DoubleMesh::Vertex_index(t[1]), DoubleMesh::Vertex_index(t[2]));
        }
        return mesh;
    };
    const auto forCrossingTest = trianglesForCrossingTest(points, triangles, twin, corners, edges);
    DoubleMesh checked = meshOf(forCrossingTest ? *forCrossingTest : triangles);
    // A face the mesh could not take would go untested: then the surface's own triangles are tested.
    if (forCrossingTest && checked.number_of_faces() != forCrossingTest->size()) checked = meshOf(triangles);
    if (selfIntersects(checked, points)) return failedSolid(SolidStatus::SelfIntersecting);
    if (!orientPieces(points, triangles, twin)) {
        // Pieces nested in one another (a hollow shell) or too thin to tell: orient by their nesting.
        DoubleMesh mesh = meshOf(triangles);
        PMP::orient_to_bound_a_volume(mesh);
        if (!PMP::does_bound_a_volume(mesh)) return failedSolid(SolidStatus::NotManifold);
        for (auto f : mesh.faces()) {
            Triangle& t = triangles[static_cast<std::size_t>(f)];
            std::size_t k = 0;
            for (auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) t[k++] = static_cast<Index>(v);
        }
        faces.clear();  // turned: the faces no longer match
    }
    return makeSolid(surfaceBody(surfaceOf(points, std::move(triangles), std::move(faces))));
}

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
    return solidFromSoup(points, triangles, std::move(faces));
}

Solid Solid::tube(double height, double rInner, double rOuter, int segments) {
    if (!allFinite(std::array{height, rInner, rOuter})) return failedSolid(SolidStatus::InvalidConstruction);
    if (rInner <= 0) return cylinder(height, rOuter, rOuter, segments);
    if (segments > kMaxCylinderSegments) return failedSolid(SolidStatus::InvalidConstruction);
    if (height <= 0 || rInner >= rOuter) return Solid();
    // The difference itself: its faces stay flat when it is placed (see Surface), which a surface of
    // triangles made here would not.
    return cylinder(height, rOuter, rOuter, segments) - cylinder(height, rInner, rInner, segments);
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
