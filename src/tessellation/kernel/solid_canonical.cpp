// The canonical form of exact surfaces, and the triangulation of flat regions.
//
// Corefinement meets the intersections of two surfaces in an order that depends on where its working
// storage happens to lie in memory, and the triangles it makes of cut faces follow that order: the same
// operation gives differently triangulated (and differently ordered) results from one call to the next.
// The canonical form depends on the solid alone. Its points are the corners of the solid (a point that
// lies inside a flat region or on a straight crease between two of them carries no shape and is left
// out), each flat region is triangulated from its outline with the points inserted in a fixed order,
// and points and triangles are sorted. Where corefinement cut one flat face along every face of the
// other operand, this also turns thousands of slivers back into a few well-shaped triangles, which keep
// their shape when rounded.

#include "tessellation/kernel/solid_body.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Projection_traits_xy_3.h>
#include <CGAL/Projection_traits_xz_3.h>
#include <CGAL/Projection_traits_yz_3.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>

namespace quarvel::tessellation::kernel {

namespace {

constexpr Index kNone = std::numeric_limits<Index>::max();
using Segment = std::pair<Index, Index>;

// The corners of a region bounded by one loop, starting at its smallest point; nothing for any other
// outline.
std::optional<std::vector<Index>> singleLoop(const std::vector<Segment>& segments, const std::vector<Index>& vertices) {
    std::vector<Index> loop{vertices.front()};
    for (std::size_t step = 0; step < segments.size(); ++step) {
        Index next = kNone;
        int found = 0;
        for (const auto& [a, b] : segments) {
            if (a == loop.back()) {
                next = b;
                ++found;
            }
        }
        if (found != 1) return std::nullopt;
        if (step + 1 == segments.size()) {
            if (next != loop.front()) return std::nullopt;
        } else {
            loop.push_back(next);
        }
    }
    std::vector<Index> sorted = loop;
    std::sort(sorted.begin(), sorted.end());
    if (sorted != vertices) return std::nullopt;
    return loop;
}

// The cotangent of the angle at b in the triangle (a, b, c), on rounded coordinates (so the same whatever
// constructed the points); nothing for a triangle without area there.
std::optional<double> cotangentAt(const ExactPoint& a, const ExactPoint& b, const ExactPoint& c) {
    std::array<double, 3> u{}, v{};
    for (int k = 0; k < 3; ++k) {
        const double bk = roundedCoordinate(b[k]);
        u[static_cast<std::size_t>(k)] = roundedCoordinate(a[k]) - bk;
        v[static_cast<std::size_t>(k)] = roundedCoordinate(c[k]) - bk;
    }
    const double cx = u[1] * v[2] - u[2] * v[1], cy = u[2] * v[0] - u[0] * v[2], cz = u[0] * v[1] - u[1] * v[0];
    const double area = std::sqrt(cx * cx + cy * cy + cz * cz);
    if (!(area > 0) || !std::isfinite(area)) return std::nullopt;
    return (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / area;
}

// Whether the diagonal q1-q3 of a convex quadrilateral is clearly the Delaunay one: the angles at q1 and
// q3, which face the other diagonal, add up to more than a half turn.
bool otherDiagonalIsDelaunay(const ExactPoint& q0, const ExactPoint& q1, const ExactPoint& q2, const ExactPoint& q3) {
    const auto at1 = cotangentAt(q0, q1, q2), at3 = cotangentAt(q2, q3, q0);
    if (!at1 || !at3) return false;
    return *at1 + *at3 < -1e-9 * (std::abs(*at1) + std::abs(*at3) + 1);
}

// The region seen along one coordinate axis, where triangles wound counter-clockwise around the
// region's normal have the orientation `orientation`.
template <typename Traits>
std::optional<std::vector<Triangle>> triangulateAlong(const std::vector<ExactPoint>& points,
                                                      const std::vector<Segment>& segments,
                                                      const std::vector<Index>& vertices, CGAL::Orientation orientation) {
    const auto orient = Traits().orientation_2_object();
    const auto oriented = [&](Index a, Index b, Index c) { return orient(points[a], points[b], points[c]) == orientation; };

    // A triangle stays as it is. A quadrilateral is split along its Delaunay diagonal (the one that keeps
    // the smallest angle largest, in the region's own plane), or along the one through its smallest
    // corner when both are about as good.
    if (segments.size() == vertices.size() && (vertices.size() == 3 || vertices.size() == 4)) {
        if (const auto loop = singleLoop(segments, vertices)) {
            const auto& q = *loop;
            if (q.size() == 3) {
                if (!oriented(q[0], q[1], q[2])) return std::nullopt;
                return std::vector<Triangle>{{q[0], q[1], q[2]}};
            }
            const bool inside02 = oriented(q[0], q[1], q[2]) && oriented(q[0], q[2], q[3]);
            const bool inside13 = oriented(q[1], q[2], q[3]) && oriented(q[1], q[3], q[0]);
            const bool prefer13 =
                inside02 && inside13 && otherDiagonalIsDelaunay(points[q[0]], points[q[1]], points[q[2]], points[q[3]]);
            if (inside02 && !prefer13) return std::vector<Triangle>{{q[0], q[1], q[2]}, {q[0], q[2], q[3]}};
            if (inside13) return std::vector<Triangle>{{q[1], q[2], q[3]}, {q[1], q[3], q[0]}};
            return std::nullopt;
        }
    }

    using Vb = CGAL::Triangulation_vertex_base_with_info_2<Index, Traits>;
    using Fb = CGAL::Triangulation_face_base_with_info_2<int, Traits, CGAL::Constrained_triangulation_face_base_2<Traits>>;
    using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
    using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Traits, Tds, CGAL::No_constraint_intersection_tag>;
    using Handle = typename Cdt::Vertex_handle;

    // Points and constraints go in a fixed order: where several Delaunay triangulations exist (corners on
    // one circle, as on every cap), the order picks one.
    Cdt cdt;
    std::vector<Handle> handles;
    handles.reserve(vertices.size());
    for (Index v : vertices) {
        const auto before = cdt.number_of_vertices();
        const Handle h = cdt.insert(points[v]);
        if (cdt.number_of_vertices() == before) return std::nullopt;  // two corners seen at one place
        h->info() = v;
        handles.push_back(h);
    }
    const auto handleOf = [&](Index v) {
        const auto it = std::lower_bound(vertices.begin(), vertices.end(), v);
        return it != vertices.end() && *it == v ? handles[static_cast<std::size_t>(it - vertices.begin())] : Handle();
    };
    // An outline may run along one segment both ways (a flat face that the solid touches along a line
    // across it); the triangulation takes each segment once.
    std::vector<Segment> directed = segments;
    std::sort(directed.begin(), directed.end());
    if (std::adjacent_find(directed.begin(), directed.end()) != directed.end()) return std::nullopt;
    std::vector<Segment> constraints;
    constraints.reserve(segments.size());
    for (const auto& [a, b] : segments) constraints.emplace_back(std::min(a, b), std::max(a, b));
    std::sort(constraints.begin(), constraints.end());
    constraints.erase(std::unique(constraints.begin(), constraints.end()), constraints.end());
    try {
        for (const auto& [a, b] : constraints) {
            const Handle ha = handleOf(a), hb = handleOf(b);
            if (ha == Handle() || hb == Handle() || ha == hb) return std::nullopt;
            cdt.insert_constraint(ha, hb);
        }
    } catch (const typename Cdt::Intersection_of_constraints_exception&) {
        return std::nullopt;  // outline edges that cross, or run through a corner
    }
    if (cdt.number_of_vertices() != vertices.size()) return std::nullopt;

    // Inside lies on the side of each outline edge that its faces had: to the left, seen with the
    // triangulation's own counter-clockwise turn, when the region turns that way too. From there it
    // spreads up to the outline.
    for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->info() = 0;
    std::vector<typename Cdt::Face_handle> queue;
    for (const auto& [a, b] : segments) {
        typename Cdt::Face_handle f;
        int i = 0;
        const Handle ha = handleOf(a);
        if (!cdt.is_edge(ha, handleOf(b), f, i)) return std::nullopt;
        const bool leftOfEdge = f->vertex(cdt.ccw(i)) == ha;
        const auto inside = leftOfEdge == (orientation == CGAL::COUNTERCLOCKWISE) ? f : f->neighbor(i);
        if (inside->info() == 0) {
            inside->info() = 1;
            queue.push_back(inside);
        }
    }
    while (!queue.empty()) {
        const auto f = queue.back();
        queue.pop_back();
        if (cdt.is_infinite(f)) return std::nullopt;  // an outline that does not close
        for (int i = 0; i < 3; ++i) {
            const auto n = f->neighbor(i);
            if (n->info() != 0 || cdt.is_constrained({f, i})) continue;
            n->info() = 1;
            queue.push_back(n);
        }
    }

    std::vector<Triangle> out;
    std::vector<char> used(vertices.size(), 0);
    for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
        if (f->info() != 1) continue;
        Triangle t{f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()};
        const CGAL::Orientation o = orient(points[t[0]], points[t[1]], points[t[2]]);
        if (o == CGAL::COLLINEAR) return std::nullopt;
        if (o != orientation) std::swap(t[1], t[2]);
        for (Index v : t) used[static_cast<std::size_t>(std::lower_bound(vertices.begin(), vertices.end(), v) - vertices.begin())] = 1;
        out.push_back(t);
    }
    // A corner left out would leave a gap next to the faces of the neighbouring regions.
    if (std::find(used.begin(), used.end(), 0) != used.end()) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::vector<Triangle>> triangulateFlatRegion(const std::vector<ExactPoint>& points,
                                                          const std::vector<std::pair<Index, Index>>& segments,
                                                          const std::vector<Index>& vertices,
                                                          const ExactKernel::Vector_3& normal) {
    // Seen along the coordinate axis where the region keeps most of its shape. Looking along +z the
    // plane (x, y) turns counter-clockwise, along +x the plane (y, z) does, along +y the plane (x, z)
    // turns clockwise.
    const std::array<ExactKernel::FT, 3> n{normal.x(), normal.y(), normal.z()};
    const std::array<double, 3> size{std::abs(CGAL::to_double(n[0])), std::abs(CGAL::to_double(n[1])),
                                     std::abs(CGAL::to_double(n[2]))};
    std::size_t axis = size[2] >= size[0] && size[2] >= size[1] ? 2 : (size[1] >= size[0] ? 1 : 0);
    if (CGAL::is_zero(n[axis])) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (!CGAL::is_zero(n[i])) axis = i;
        }
    }
    const CGAL::Sign sign = CGAL::sign(n[axis]);
    if (sign == CGAL::ZERO) return std::nullopt;
    const CGAL::Orientation turn = axis == 1 ? CGAL::Orientation(-sign) : CGAL::Orientation(sign);
    switch (axis) {
    case 2: return triangulateAlong<CGAL::Projection_traits_xy_3<ExactKernel>>(points, segments, vertices, turn);
    case 1: return triangulateAlong<CGAL::Projection_traits_xz_3<ExactKernel>>(points, segments, vertices, turn);
    default: return triangulateAlong<CGAL::Projection_traits_yz_3<ExactKernel>>(points, segments, vertices, turn);
    }
}

namespace {

// Union-find over faces.
struct Groups {
    std::vector<Index> parent;
    explicit Groups(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), Index{0}); }
    Index find(Index f) {
        while (parent[f] != f) f = parent[f] = parent[parent[f]];
        return f;
    }
    void unite(Index a, Index b) {
        a = find(a);
        b = find(b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
};

// The surface's adjacency and flat regions, and which points carry no shape.
class Surface {
public:
    Surface(std::vector<ExactPoint> points, std::vector<Triangle> triangles)
        : points_(std::move(points)), triangles_(std::move(triangles)) {
        linkEdges();
        findRegions();
        classifyPoints();
    }

    [[nodiscard]] bool touching() const noexcept { return touching_; }

    CanonicalSoup canonical() {
        constexpr int kMaxPasses = 8;
        std::vector<char> keepAsIs(regionFaces_.size(), 0);
        std::vector<Triangle> result;
        for (int pass = 0;; ++pass) {
            result.clear();
            std::vector<Index> failed;
            for (Index r = 0; r < regionFaces_.size(); ++r) {
                std::optional<std::vector<Triangle>> rebuilt;
                if (!keepAsIs[r] && needsRebuild(r)) {
                    rebuilt = rebuild(r);
                    if (!rebuilt) failed.push_back(r);
                }
                if (rebuilt) {
                    result.insert(result.end(), rebuilt->begin(), rebuilt->end());
                } else {
                    for (Index f : regionFaces_[r]) result.push_back(triangles_[f]);
                }
            }
            if (failed.empty()) break;
            if (pass == kMaxPasses) {
                // Regions that cannot be rebuilt keep their triangles and every point they have.
                result = triangles_;
                std::fill(removable_.begin(), removable_.end(), 0);
                break;
            }
            for (Index r : failed) {
                keepAsIs[r] = 1;
                for (Index f : regionFaces_[r]) {
                    for (Index v : triangles_[f]) removable_[v] = 0;
                }
            }
        }
        return assemble(result);
    }

private:
    void linkEdges() {
        struct Use {
            Index lo, hi, corner;
            bool forward;
        };
        std::vector<Use> uses;
        uses.reserve(3 * triangles_.size());
        for (Index t = 0; t < triangles_.size(); ++t) {
            for (Index k = 0; k < 3; ++k) {
                const Index a = triangles_[t][k], b = triangles_[t][(k + 1) % 3];
                uses.push_back({std::min(a, b), std::max(a, b), 3 * t + k, a < b});
            }
        }
        std::sort(uses.begin(), uses.end(), [](const Use& x, const Use& y) {
            return std::tie(x.lo, x.hi, x.corner) < std::tie(y.lo, y.hi, y.corner);
        });
        next_.assign(uses.size(), kNone);
        kept_.assign(points_.size(), 0);
        for (std::size_t i = 0; i < uses.size();) {
            std::size_t j = i;
            while (j < uses.size() && uses[j].lo == uses[i].lo && uses[j].hi == uses[i].hi) ++j;
            if (j - i == 2 && uses[i].forward != uses[i + 1].forward) {
                next_[uses[i].corner] = uses[i + 1].corner;
                next_[uses[i + 1].corner] = uses[i].corner;
            } else {
                // More than two faces at one edge: the surface touches itself along it.
                touching_ = true;
                kept_[uses[i].lo] = kept_[uses[i].hi] = 1;
            }
            i = j;
        }
    }

    Index corner(Index t, Index k) const { return triangles_[t][k % 3]; }

    void findRegions() {
        Groups groups(triangles_.size());
        for (Index c = 0; c < next_.size(); ++c) {
            const Index o = next_[c];
            if (o == kNone || o < c) continue;
            const Index t1 = c / 3, k1 = c % 3, t2 = o / 3, k2 = o % 3;
            const ExactPoint& a = points_[corner(t1, k1)];
            const ExactPoint& b = points_[corner(t1, k1 + 1)];
            const ExactPoint& p = points_[corner(t1, k1 + 2)];
            const ExactPoint& q = points_[corner(t2, k2 + 2)];
            if (CGAL::collinear(a, b, p) || CGAL::collinear(a, b, q) || !CGAL::coplanar(a, b, p, q)) continue;
            // A face folded back onto its neighbour is no continuation of it.
            if (CGAL::coplanar_orientation(a, b, p, q) != CGAL::NEGATIVE) continue;
            groups.unite(t1, t2);
        }
        region_.resize(triangles_.size());
        std::vector<Index> dense(triangles_.size(), kNone);
        for (Index t = 0; t < triangles_.size(); ++t) {
            const Index root = groups.find(t);
            if (dense[root] == kNone) {
                dense[root] = static_cast<Index>(regionFaces_.size());
                regionFaces_.emplace_back();
            }
            region_[t] = dense[root];
            regionFaces_[dense[root]].push_back(t);
        }
    }

    // A point carries no shape when the faces around it form one fan lying in one flat region, or in
    // two regions meeting along a straight crease through it.
    void classifyPoints() {
        std::vector<Index> start(points_.size() + 1, 0);
        for (const auto& t : triangles_) {
            for (Index v : t) ++start[v + 1];
        }
        std::partial_sum(start.begin(), start.end(), start.begin());
        std::vector<Index> around(3 * triangles_.size());
        std::vector<Index> fill(start.begin(), start.end() - 1);
        for (Index t = 0; t < triangles_.size(); ++t) {
            for (Index k = 0; k < 3; ++k) around[fill[triangles_[t][k]]++] = 3 * t + k;
        }
        removable_.assign(points_.size(), 0);
        std::vector<Index> regions;
        for (Index v = 0; v < points_.size(); ++v) {
            const Index degree = start[v + 1] - start[v];
            if (kept_[v] || degree == 0) continue;
            const Index first = around[start[v]];
            Index c = first;
            regions.clear();
            bool closedFan = true;
            do {
                regions.push_back(region_[c / 3]);
                const Index across = next_[c];  // the face on the other side of the edge leaving v
                if (across == kNone || regions.size() > degree) {
                    closedFan = false;
                    break;
                }
                c = 3 * (across / 3) + (across % 3 + 1) % 3;
            } while (c != first);
            if (!closedFan || regions.size() != degree) {
                touching_ = true;  // two fans meet at this point
                continue;
            }
            std::size_t changes = 0;
            for (std::size_t i = 0; i < regions.size(); ++i) changes += regions[i] != regions[(i + 1) % regions.size()];
            std::sort(regions.begin(), regions.end());
            const auto distinct = std::unique(regions.begin(), regions.end()) - regions.begin();
            removable_[v] = changes == 0 || (changes == 2 && distinct == 2);
        }
    }

    [[nodiscard]] bool needsRebuild(Index r) const {
        if (regionFaces_[r].size() > 1) return true;
        for (Index v : triangles_[regionFaces_[r].front()]) {
            if (removable_[v]) return true;
        }
        return false;
    }

    // The region triangulated from its outline without the points that carry no shape.
    std::optional<std::vector<Triangle>> rebuild(Index r) const {
        std::vector<Segment> boundary;
        std::vector<Index> vertices;
        for (Index t : regionFaces_[r]) {
            for (Index k = 0; k < 3; ++k) {
                const Index across = next_[3 * t + k];
                if (across == kNone || region_[across / 3] != r) boundary.emplace_back(corner(t, k), corner(t, k + 1));
                if (!removable_[corner(t, k)]) vertices.push_back(corner(t, k));
            }
        }
        std::sort(vertices.begin(), vertices.end());
        vertices.erase(std::unique(vertices.begin(), vertices.end()), vertices.end());
        if (vertices.size() < 3) return std::nullopt;

        // Outline edges run from corner to corner through the points left out.
        std::sort(boundary.begin(), boundary.end());
        std::vector<char> consumed(boundary.size(), 0);
        std::vector<Segment> segments;
        for (std::size_t i = 0; i < boundary.size(); ++i) {
            if (removable_[boundary[i].first]) continue;
            consumed[i] = 1;
            Index end = boundary[i].second;
            while (removable_[end]) {
                const auto from = std::lower_bound(boundary.begin(), boundary.end(), Segment{end, 0});
                if (from == boundary.end() || from->first != end || (from + 1 != boundary.end() && (from + 1)->first == end)) {
                    return std::nullopt;
                }
                const auto at = static_cast<std::size_t>(from - boundary.begin());
                if (consumed[at]) return std::nullopt;
                consumed[at] = 1;
                end = from->second;
            }
            if (end == boundary[i].first) return std::nullopt;
            segments.emplace_back(boundary[i].first, end);
        }
        if (std::find(consumed.begin(), consumed.end(), 0) != consumed.end()) return std::nullopt;

        // Wound like its faces.
        for (Index t : regionFaces_[r]) {
            const ExactPoint& a = points_[triangles_[t][0]];
            const ExactPoint& b = points_[triangles_[t][1]];
            const ExactPoint& c = points_[triangles_[t][2]];
            if (CGAL::collinear(a, b, c)) continue;
            return triangulateFlatRegion(points_, segments, vertices, CGAL::cross_product(b - a, c - a));
        }
        return std::nullopt;
    }

    CanonicalSoup assemble(std::vector<Triangle>& triangles) {
        CanonicalSoup out;
        out.touching = touching_;
        std::vector<Index> renumber(points_.size(), kNone);
        for (const auto& t : triangles) {
            for (Index v : t) renumber[v] = 0;
        }
        for (Index v = 0; v < points_.size(); ++v) {
            if (renumber[v] == kNone) continue;
            renumber[v] = static_cast<Index>(out.soup.points.size());
            out.soup.points.push_back(points_[v]);
        }
        out.soup.triangles.reserve(triangles.size());
        for (const auto& t : triangles) {
            Triangle n{renumber[t[0]], renumber[t[1]], renumber[t[2]]};
            const auto smallest = std::min_element(n.begin(), n.end());
            std::rotate(n.begin(), smallest, n.end());
            out.soup.triangles.push_back(n);
        }
        std::sort(out.soup.triangles.begin(), out.soup.triangles.end());
        return out;
    }

    std::vector<ExactPoint> points_;
    std::vector<Triangle> triangles_;
    std::vector<Index> next_;         // per corner c (face c / 3, edge c % 3): the corner across that edge
    std::vector<char> kept_;          // points on edges where the surface touches itself
    std::vector<Index> region_;       // per face
    std::vector<std::vector<Index>> regionFaces_;
    std::vector<char> removable_;     // per point
    bool touching_ = false;
};

}  // namespace

CanonicalSoup canonicalSoup(ExactSoup soup) {
    const std::size_t n = soup.points.size();
    std::vector<Index> order(n);
    std::iota(order.begin(), order.end(), Index{0});
    std::sort(order.begin(), order.end(), [&](Index a, Index b) {
        return CGAL::compare_xyz(soup.points[a], soup.points[b]) == CGAL::SMALLER;
    });
    std::vector<ExactPoint> points;
    points.reserve(n);
    std::vector<Index> rank(n);
    for (Index i : order) {
        if (points.empty() || CGAL::compare_xyz(points.back(), soup.points[i]) != CGAL::EQUAL) points.push_back(soup.points[i]);
        rank[i] = static_cast<Index>(points.size() - 1);
    }
    std::vector<Triangle> triangles;
    triangles.reserve(soup.triangles.size());
    for (const auto& t : soup.triangles) {
        const Triangle r{rank[t[0]], rank[t[1]], rank[t[2]]};
        if (r[0] != r[1] && r[1] != r[2] && r[0] != r[2]) triangles.push_back(r);
    }
    if (triangles.empty()) return {};
    Surface surface(std::move(points), std::move(triangles));
    return surface.canonical();
}

}  // namespace quarvel::tessellation::kernel
