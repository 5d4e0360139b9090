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

#include <CGAL/Constrained_triangulation_2.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <unordered_map>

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

// A point's single-precision coordinates, as it will be written (so the same whatever constructed it, and
// nearly always known without exact arithmetic).
using Rounded = std::array<double, 3>;
Rounded roundedPoint(const ExactPoint& p) { return {roundedCoordinate(p, 0), roundedCoordinate(p, 1), roundedCoordinate(p, 2)}; }

// The cotangent of the angle at b in the triangle (a, b, c), on rounded coordinates; nothing for a triangle
// without area there.
std::optional<double> cotangentAt(const Rounded& a, const Rounded& b, const Rounded& c) {
    const Rounded u{a[0] - b[0], a[1] - b[1], a[2] - b[2]}, v{c[0] - b[0], c[1] - b[1], c[2] - b[2]};
    const double cx = u[1] * v[2] - u[2] * v[1], cy = u[2] * v[0] - u[0] * v[2], cz = u[0] * v[1] - u[1] * v[0];
    const double area = std::sqrt(cx * cx + cy * cy + cz * cz);
    if (!(area > 0) || !std::isfinite(area)) return std::nullopt;
    return (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / area;
}

// Whether the diagonal q1-q3 of a convex quadrilateral is clearly the Delaunay one: the angles at q1 and
// q3, which face the other diagonal, add up to more than a half turn.
bool otherDiagonalIsDelaunay(const Rounded& q0, const Rounded& q1, const Rounded& q2, const Rounded& q3,
                             double margin = 1e-9) {
    const auto at1 = cotangentAt(q0, q1, q2), at3 = cotangentAt(q2, q3, q0);
    if (!at1 || !at3) return false;
    return *at1 + *at3 < -margin * (std::abs(*at1) + std::abs(*at3) + 1);
}

// How clearly a flip must improve a swept triangulation (in the sum of cotangents above): well above the
// way single-precision corners of a circle stray from it.
constexpr double kClearlyDelaunay = 1e-2;

// The region seen along one coordinate axis: `projected` holds the vertices' coordinates in that view
// (parallel to `vertices`), where triangles wound counter-clockwise around the region's normal have the
// orientation `orientation`. The kernel K is the exact one, or the one of exact predicates on doubles
// when every projected coordinate is a double (same decisions, no lazy numbers).
template <class K>
std::optional<std::vector<Triangle>> triangulateAlong(const std::vector<ExactPoint>& points,
                                                      const std::vector<Segment>& segments,
                                                      const std::vector<Index>& vertices,
                                                      const std::vector<typename K::Point_2>& projected,
                                                      CGAL::Orientation orientation) {
    // Everything below works on slots, the vertices' positions in `vertices`.
    const auto slot = [&](Index v) { return static_cast<Index>(std::lower_bound(vertices.begin(), vertices.end(), v) - vertices.begin()); };
    const auto oriented = [&](Index a, Index b, Index c) {
        return CGAL::orientation(projected[a], projected[b], projected[c]) == orientation;
    };
    std::vector<Segment> outline;
    outline.reserve(segments.size());
    for (const auto& [a, b] : segments) {
        const Index sa = slot(a), sb = slot(b);
        if (sa >= vertices.size() || vertices[sa] != a || sb >= vertices.size() || vertices[sb] != b) return std::nullopt;
        outline.emplace_back(sa, sb);
    }
    const auto toVertices = [&](std::vector<Triangle> out) {
        for (auto& t : out) {
            for (Index& v : t) v = vertices[v];
        }
        return out;
    };

    // A triangle stays as it is. A quadrilateral is split along its Delaunay diagonal (the one that keeps
    // the smallest angle largest, in the region's own plane), or along the one through its smallest
    // corner when both are about as good.
    if (outline.size() == vertices.size() && (vertices.size() == 3 || vertices.size() == 4)) {
        std::vector<Index> all(vertices.size());
        std::iota(all.begin(), all.end(), Index{0});
        if (const auto loop = singleLoop(outline, all)) {
            const auto& q = *loop;
            if (q.size() == 3) {
                if (!oriented(q[0], q[1], q[2])) return std::nullopt;
                return toVertices({{q[0], q[1], q[2]}});
            }
            const bool inside02 = oriented(q[0], q[1], q[2]) && oriented(q[0], q[2], q[3]);
            const bool inside13 = oriented(q[1], q[2], q[3]) && oriented(q[1], q[3], q[0]);
            const auto at = [&](Index s) { return roundedPoint(points[vertices[s]]); };
            const bool prefer13 = inside02 && inside13 && otherDiagonalIsDelaunay(at(q[0]), at(q[1]), at(q[2]), at(q[3]));
            if (inside02 && !prefer13) return toVertices({{q[0], q[1], q[2]}, {q[0], q[2], q[3]}});
            if (inside13) return toVertices({{q[1], q[2], q[3]}, {q[1], q[3], q[0]}});
            return std::nullopt;
        }
    }

    using Vb = CGAL::Triangulation_vertex_base_with_info_2<Index, K>;
    using Fb = CGAL::Triangulation_face_base_with_info_2<int, K, CGAL::Constrained_triangulation_face_base_2<K>>;
    using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
    using Triangulation = CGAL::Constrained_triangulation_2<K, Tds, CGAL::No_constraint_intersection_tag>;
    using Handle = typename Triangulation::Vertex_handle;
    using FaceHandle = typename Triangulation::Face_handle;

    // Points go in in their lexicographic order, so each lies beyond the hull of those before it and the
    // triangulation sweeps across the region in one direction, the same for every region of a plane.
    // Two coplanar regions triangulated so cross each other in about as many places as they have corners;
    // Delaunay triangles of nearly cocircular corners (every cap) run anywhere across the region, and
    // corefinement constructed and triangulated five times as many crossings exactly.
    Triangulation triangulation;
    std::vector<Handle> handles;
    handles.reserve(vertices.size());
    for (Index i = 0; i < vertices.size(); ++i) {
        const auto before = triangulation.number_of_vertices();
        const Handle h = triangulation.insert(projected[i], handles.empty() ? FaceHandle() : handles.back()->face());
        if (triangulation.number_of_vertices() == before) return std::nullopt;  // two corners seen at one place
        h->info() = i;
        handles.push_back(h);
    }
    // An outline may run along one segment both ways (a flat face that the solid touches along a line
    // across it); the triangulation takes each segment once.
    std::vector<Segment> directed = outline;
    std::sort(directed.begin(), directed.end());
    if (std::adjacent_find(directed.begin(), directed.end()) != directed.end()) return std::nullopt;
    std::vector<Segment> constraints;
    constraints.reserve(outline.size());
    for (const auto& [a, b] : outline) constraints.emplace_back(std::min(a, b), std::max(a, b));
    std::sort(constraints.begin(), constraints.end());
    constraints.erase(std::unique(constraints.begin(), constraints.end()), constraints.end());
    try {
        for (const auto& [a, b] : constraints) {
            if (a == b) return std::nullopt;
            triangulation.insert_constraint(handles[a], handles[b]);
        }
    } catch (const typename Triangulation::Intersection_of_constraints_exception&) {
        return std::nullopt;  // outline edges that cross, or run through a corner
    }
    if (triangulation.number_of_vertices() != vertices.size()) return std::nullopt;

    // Inside lies on the side of each outline edge that its faces had: to the left, seen with the
    // triangulation's own counter-clockwise turn, when the region turns that way too. From there it
    // spreads up to the outline.
    for (auto f = triangulation.all_faces_begin(); f != triangulation.all_faces_end(); ++f) f->info() = 0;
    std::vector<FaceHandle> queue;
    for (const auto& [a, b] : outline) {
        FaceHandle f;
        int i = 0;
        const Handle ha = handles[a];
        if (!triangulation.is_edge(ha, handles[b], f, i)) return std::nullopt;
        const bool leftOfEdge = f->vertex(triangulation.ccw(i)) == ha;
        const auto inside = leftOfEdge == (orientation == CGAL::COUNTERCLOCKWISE) ? f : f->neighbor(i);
        if (inside->info() == 0) {
            inside->info() = 1;
            queue.push_back(inside);
        }
    }
    while (!queue.empty()) {
        const auto f = queue.back();
        queue.pop_back();
        if (triangulation.is_infinite(f)) return std::nullopt;  // an outline that does not close
        for (int i = 0; i < 3; ++i) {
            const auto n = f->neighbor(i);
            if (n->info() != 0 || triangulation.is_constrained({f, i})) continue;
            n->info() = 1;
            queue.push_back(n);
        }
    }

    // Where the sweep left two triangles of the region whose shared edge is clearly not the Delaunay one,
    // the edge is flipped: small regions get the well-shaped triangles that single precision needs, while
    // nearly cocircular corners (whose Delaunay choice is noise) stay as the sweep joined them.
    std::vector<Rounded> rounded;
    rounded.reserve(vertices.size());
    for (Index v : vertices) rounded.push_back(roundedPoint(points[v]));
    std::vector<std::pair<FaceHandle, int>> edges(triangulation.finite_edges_begin(), triangulation.finite_edges_end());
    for (std::size_t flips = 0; !edges.empty() && flips < 16 * vertices.size();) {
        const auto [f, i] = edges.back();
        edges.pop_back();
        const auto g = f->neighbor(i);
        if (f->info() != 1 || g->info() != 1 || triangulation.is_constrained({f, i})) continue;
        const Handle a = f->vertex(Triangulation::cw(i)), b = f->vertex(Triangulation::ccw(i)), c = f->vertex(i);
        const Handle d = g->vertex(g->index(f));
        const auto ac = CGAL::orientation(c->point(), d->point(), a->point());
        const auto bc = CGAL::orientation(c->point(), d->point(), b->point());
        if (ac == CGAL::COLLINEAR || bc == CGAL::COLLINEAR || ac == bc) continue;
        if (!otherDiagonalIsDelaunay(rounded[a->info()], rounded[c->info()], rounded[b->info()], rounded[d->info()], kClearlyDelaunay)) {
            continue;
        }
        // The plain flip moves corners but not the faces' marks of which edges are outline: the four
        // sides of the quadrilateral keep theirs, the new diagonal is none.
        std::array<Segment, 4> outlineSides{};
        std::size_t sides = 0;
        for (const auto& h : {f, g}) {
            for (int k = 0; k < 3; ++k) {
                if (h->is_constrained(k)) {
                    const Index u = h->vertex(Triangulation::cw(k))->info(), v = h->vertex(Triangulation::ccw(k))->info();
                    outlineSides[sides++] = {std::min(u, v), std::max(u, v)};
                }
            }
        }
        triangulation.flip(f, i);
        ++flips;
        for (const auto& h : {f, g}) {
            for (int k = 0; k < 3; ++k) {
                const Index u = h->vertex(Triangulation::cw(k))->info(), v = h->vertex(Triangulation::ccw(k))->info();
                const Segment side{std::min(u, v), std::max(u, v)};
                h->set_constraint(k, std::find(outlineSides.begin(), outlineSides.begin() + sides, side) != outlineSides.begin() + sides);
                edges.emplace_back(h, k);
            }
        }
    }

    std::vector<Triangle> out;
    std::vector<char> used(vertices.size(), 0);
    for (auto f = triangulation.finite_faces_begin(); f != triangulation.finite_faces_end(); ++f) {
        if (f->info() != 1) continue;
        Triangle t{f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()};
        const CGAL::Orientation o = CGAL::orientation(f->vertex(0)->point(), f->vertex(1)->point(), f->vertex(2)->point());
        if (o == CGAL::COLLINEAR) return std::nullopt;
        if (o != orientation) std::swap(t[1], t[2]);
        for (Index v : t) used[v] = 1;
        out.push_back(t);
    }
    // A corner left out would leave a gap next to the faces of the neighbouring regions.
    if (std::find(used.begin(), used.end(), 0) != used.end()) return std::nullopt;
    return toVertices(std::move(out));
}

// The two coordinates that remain seen along coordinate axis `axis`, in increasing order.
std::pair<int, int> coordinatesSeenAlong(std::size_t axis) { return {axis == 0 ? 1 : 0, axis == 2 ? 1 : 2}; }

// The region seen along coordinate axis `axis`, where triangles wound counter-clockwise around the
// region's normal turn `turn`.
std::optional<std::vector<Triangle>> triangulateSeenAlong(const std::vector<ExactPoint>& points,
                                                         const std::vector<Segment>& segments,
                                                         const std::vector<Index>& vertices, std::size_t axis,
                                                         CGAL::Orientation turn) {
    // Each vertex projected once, on plain doubles where its coordinates are doubles, so that the
    // predicates construct nothing.
    const auto [u, w] = coordinatesSeenAlong(axis);
    std::vector<std::optional<DoubleKernel::Point_2>> plain;
    plain.reserve(vertices.size());
    for (Index v : vertices) {
        const auto a = coordinateInterval(points[v], u), b = coordinateInterval(points[v], w);
        if (a.first == a.second && b.first == b.second) {
            plain.emplace_back(DoubleKernel::Point_2(a.first, b.first));
        } else {
            plain.emplace_back();
        }
    }
    if (std::all_of(plain.begin(), plain.end(), [](const auto& p) { return p.has_value(); })) {
        std::vector<DoubleKernel::Point_2> projected;
        projected.reserve(vertices.size());
        for (const auto& p : plain) projected.push_back(*p);
        return triangulateAlong<DoubleKernel>(points, segments, vertices, projected, turn);
    }
    std::vector<ExactKernel::Point_2> projected;
    projected.reserve(vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        if (plain[i]) {
            projected.emplace_back(plain[i]->x(), plain[i]->y());
        } else {
            projected.emplace_back(points[vertices[i]][u], points[vertices[i]][w]);
        }
    }
    return triangulateAlong<ExactKernel>(points, segments, vertices, projected, turn);
}

// The turn seen along `axis` of triangles wound counter-clockwise around a normal whose component along
// it has sign `sign`: looking along +z the plane (x, y) turns counter-clockwise, along +x the plane (y, z)
// does, along +y the plane (x, z) turns clockwise.
CGAL::Orientation turnSeenAlong(std::size_t axis, CGAL::Sign sign) {
    return axis == 1 ? CGAL::Orientation(-sign) : CGAL::Orientation(sign);
}

}  // namespace

std::optional<std::vector<Triangle>> triangulateFlatRegion(const std::vector<ExactPoint>& points,
                                                          const std::vector<std::pair<Index, Index>>& segments,
                                                          const std::vector<Index>& vertices,
                                                          const ExactKernel::Vector_3& normal) {
    // Seen along the coordinate axis where the region keeps most of its shape.
    // (CGAL::sign decides on the intervals where it can; is_zero and to_double may evaluate exactly.)
    const std::array<ExactKernel::FT, 3> n{normal.x(), normal.y(), normal.z()};
    std::array<double, 3> size{};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto interval = CGAL::to_interval(n[k]);
        size[k] = std::max(std::abs(interval.first), std::abs(interval.second));
    }
    std::size_t axis = size[2] >= size[0] && size[2] >= size[1] ? 2 : (size[1] >= size[0] ? 1 : 0);
    if (CGAL::sign(n[axis]) == CGAL::ZERO) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (CGAL::sign(n[i]) != CGAL::ZERO) axis = i;
        }
    }
    const CGAL::Sign sign = CGAL::sign(n[axis]);
    if (sign == CGAL::ZERO) return std::nullopt;
    return triangulateSeenAlong(points, segments, vertices, axis, turnSeenAlong(axis, sign));
}

namespace {

// Exact predicates on a surface's points and on the corners of the faces its triangles were cut from
// (indices past the surface's points), on plain doubles where a point's coordinates are doubles (all
// points of input meshes and primitives, and most of a result's): far cheaper than exact constructions
// when points are exactly coplanar or collinear, which flat regions are made of.
class PointPredicates {
public:
    PointPredicates(const std::vector<ExactPoint>& points, const std::vector<std::array<ExactPoint, 3>>& planes)
        : points_(points), planes_(planes), plain_(points.size() + 3 * planes.size()), isPlain_(plain_.size(), 0) {
        for (std::size_t i = 0; i < plain_.size(); ++i) {
            const ExactPoint& p = point(static_cast<Index>(i));
            const auto x = coordinateInterval(p, 0), y = coordinateInterval(p, 1), z = coordinateInterval(p, 2);
            // An interval that is a single double is the exact value.
            if (x.first == x.second && y.first == y.second && z.first == z.second) {
                plain_[i] = DoubleKernel::Point_3(x.first, y.first, z.first);
                isPlain_[i] = 1;
            }
        }
    }

    [[nodiscard]] const ExactPoint& point(Index i) const {
        return i < points_.size() ? points_[i] : planes_[(i - points_.size()) / 3][(i - points_.size()) % 3];
    }

    [[nodiscard]] bool collinear(Index a, Index b, Index c) const {
        if (isPlain_[a] && isPlain_[b] && isPlain_[c]) return CGAL::collinear(plain_[a], plain_[b], plain_[c]);
        return CGAL::collinear(point(a), point(b), point(c));
    }
    [[nodiscard]] bool coplanar(Index a, Index b, Index c, Index d) const {
        if (isPlain_[a] && isPlain_[b] && isPlain_[c] && isPlain_[d]) return CGAL::coplanar(plain_[a], plain_[b], plain_[c], plain_[d]);
        return CGAL::coplanar(point(a), point(b), point(c), point(d));
    }
    // The turn of triangle (a, b, c) seen along coordinate axis `axis`: the sign of its normal's
    // component along that axis, the other way round along y.
    [[nodiscard]] CGAL::Orientation projectedTurn(Index a, Index b, Index c, std::size_t axis) const {
        const auto [u, w] = coordinatesSeenAlong(axis);
        if (isPlain_[a] && isPlain_[b] && isPlain_[c]) {
            const auto at = [&, u = u, w = w](Index i) { return DoubleKernel::Point_2(plain_[i][u], plain_[i][w]); };
            return CGAL::orientation(at(a), at(b), at(c));
        }
        const auto at = [&, u = u, w = w](Index i) { return ExactKernel::Point_2(point(i)[u], point(i)[w]); };
        return CGAL::orientation(at(a), at(b), at(c));
    }
    // The turn of a triangle in the first coordinate plane where it has one: the same for every triangle
    // of one plane that is wound the same way.
    [[nodiscard]] CGAL::Orientation turn(Index a, Index b, Index c) const {
        if (isPlain_[a] && isPlain_[b] && isPlain_[c]) return CGAL::coplanar_orientation(plain_[a], plain_[b], plain_[c]);
        return CGAL::coplanar_orientation(point(a), point(b), point(c));
    }

private:
    const std::vector<ExactPoint>& points_;
    const std::vector<std::array<ExactPoint, 3>>& planes_;
    std::vector<DoubleKernel::Point_3> plain_;
    std::vector<char> isPlain_;
};

// The surface's adjacency, the flat regions around the triangles an operation made, and which points
// carry no shape.
class Surface {
public:
    Surface(std::vector<ExactPoint> points, std::vector<Triangle> triangles, CutFaces cut)
        : points_(std::move(points)), triangles_(std::move(triangles)), cut_(std::move(cut)), predicates_(points_, cut_.planes) {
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
            // Triangles outside every region stay as they are.
            for (Index t = 0; t < triangles_.size(); ++t) {
                if (region_[t] == kNone) result.push_back(triangles_[t]);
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
        const std::vector<EdgeUse> uses = edgeUses(triangles_, points_.size());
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

    [[nodiscard]] bool wasCut(Index t) const { return cut_.from.empty() || cut_.from[t] != kNotCut; }

    // Three corners of the plane a face lies in: those of the face it was cut from where known, which
    // are mostly plain points, else its own.
    [[nodiscard]] std::array<Index, 3> plane(Index t) const {
        if (cut_.from.empty() || cut_.from[t] >= kCutFromUnknown) return triangles_[t];
        const auto first = static_cast<Index>(points_.size() + 3 * cut_.from[t]);
        return {first, first + 1, first + 2};
    }

    // Whether the faces on the two sides of corner c's edge (o the corner across) lie in one flat region:
    // in one plane, wound the same way (a face folded back onto its neighbour is no continuation of it).
    bool continuesFlat(Index c, Index o) {
        const Index f = c / 3, g = o / 3;
        if (cut_.from.empty() || cut_.from[f] >= kCutFromUnknown || cut_.from[g] >= kCutFromUnknown) return sameFlat(f, g);
        const Index a = cut_.from[f], b = cut_.from[g];
        if (a == b) return true;  // cut from one face
        // Many edges run between pieces of the same two faces: their planes are compared once.
        const auto key = (static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
        const auto [at, added] = flatBetweenFaces_.try_emplace(key, false);
        if (added) at->second = sameFlat(f, g);
        return at->second;
    }

    bool sameFlat(Index f, Index g) const {
        const auto p = plane(f), q = plane(g);
        if (predicates_.collinear(p[0], p[1], p[2]) || predicates_.collinear(q[0], q[1], q[2])) return false;
        for (Index v : q) {
            if (!predicates_.coplanar(p[0], p[1], p[2], v)) return false;
        }
        return predicates_.turn(p[0], p[1], p[2]) == predicates_.turn(q[0], q[1], q[2]);
    }

    // The flat regions reached from the triangles an operation cut; triangles outside them have none.
    void findRegions() {
        UnionFind groups(triangles_.size());
        std::vector<char> reached(triangles_.size(), 0);
        std::vector<Index> queue;
        for (Index t = 0; t < triangles_.size(); ++t) {
            if (!wasCut(t)) continue;
            reached[t] = 1;
            queue.push_back(t);
        }
        while (!queue.empty()) {
            const Index t = queue.back();
            queue.pop_back();
            for (Index k = 0; k < 3; ++k) {
                const Index c = 3 * t + k, o = next_[c];
                if (o == kNone || !continuesFlat(c, o)) continue;
                groups.unite(t, o / 3);
                if (!reached[o / 3]) {
                    reached[o / 3] = 1;
                    queue.push_back(o / 3);
                }
            }
        }
        region_.assign(triangles_.size(), kNone);
        std::vector<Index> dense(triangles_.size(), kNone);
        for (Index t = 0; t < triangles_.size(); ++t) {
            if (!reached[t]) continue;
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
    // two regions meeting along a straight crease through it. Only points whose faces all lie in regions
    // count: the triangles outside keep their corners.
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
            if (std::find(regions.begin(), regions.end(), kNone) != regions.end()) continue;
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

        // Seen along the coordinate axis where the region keeps most of its shape (any axis along which
        // it keeps some gives the same triangles), wound like its faces.
        for (Index t : regionFaces_[r]) {
            const auto& c = triangles_[t];
            const auto along = [&](std::size_t k, int i) { return coordinateInterval(points_[c[k]], i).first; };
            const std::array<double, 3> d1{along(1, 0) - along(0, 0), along(1, 1) - along(0, 1), along(1, 2) - along(0, 2)};
            const std::array<double, 3> d2{along(2, 0) - along(0, 0), along(2, 1) - along(0, 1), along(2, 2) - along(0, 2)};
            const std::array<double, 3> normal{std::abs(d1[1] * d2[2] - d1[2] * d2[1]), std::abs(d1[2] * d2[0] - d1[0] * d2[2]),
                                               std::abs(d1[0] * d2[1] - d1[1] * d2[0])};
            std::array<std::size_t, 3> axes{2, 1, 0};
            std::stable_sort(axes.begin(), axes.end(), [&](std::size_t x, std::size_t y) { return normal[x] > normal[y]; });
            for (std::size_t axis : axes) {
                const CGAL::Orientation turn = predicates_.projectedTurn(c[0], c[1], c[2], axis);
                if (turn != CGAL::COLLINEAR) return triangulateSeenAlong(points_, segments, vertices, axis, turn);
            }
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
    CutFaces cut_;
    PointPredicates predicates_;
    std::vector<Index> next_;         // per corner c (face c / 3, edge c % 3): the corner across that edge
    std::vector<char> kept_;          // points on edges where the surface touches itself
    std::vector<Index> region_;       // per face, kNone outside the regions
    std::vector<std::vector<Index>> regionFaces_;
    std::vector<char> removable_;     // per point
    std::unordered_map<std::uint64_t, bool> flatBetweenFaces_;  // per pair of faces cut from
    bool touching_ = false;
};

}  // namespace

CanonicalSoup canonicalSoup(ExactSoup soup, CutFaces cut) {
    const std::size_t n = soup.points.size();
    // Lexicographic order, decided on the points' intervals wherever they do not overlap.
    std::vector<std::array<std::pair<double, double>, 3>> box(n);
    for (std::size_t i = 0; i < n; ++i) {
        box[i] = {coordinateInterval(soup.points[i], 0), coordinateInterval(soup.points[i], 1), coordinateInterval(soup.points[i], 2)};
    }
    const auto compare = [&](Index a, Index b) {
        for (std::size_t k = 0; k < 3; ++k) {
            const auto &x = box[a][k], &y = box[b][k];
            if (x.second < y.first) return CGAL::SMALLER;
            if (y.second < x.first) return CGAL::LARGER;
            if (x.first != x.second || y.first != y.second) return CGAL::compare_xyz(soup.points[a], soup.points[b]);
        }
        return CGAL::EQUAL;
    };
    std::vector<Index> order(n);
    std::iota(order.begin(), order.end(), Index{0});
    std::sort(order.begin(), order.end(), [&](Index a, Index b) { return compare(a, b) == CGAL::SMALLER; });
    std::vector<ExactPoint> points;
    points.reserve(n);
    std::vector<Index> rank(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || compare(order[i - 1], order[i]) != CGAL::EQUAL) points.push_back(soup.points[order[i]]);
        rank[order[i]] = static_cast<Index>(points.size() - 1);
    }
    std::vector<Triangle> triangles;
    triangles.reserve(soup.triangles.size());
    std::vector<Index> from;
    for (std::size_t i = 0; i < soup.triangles.size(); ++i) {
        const auto& t = soup.triangles[i];
        const Triangle r{rank[t[0]], rank[t[1]], rank[t[2]]};
        if (r[0] != r[1] && r[1] != r[2] && r[0] != r[2]) {
            triangles.push_back(r);
            if (!cut.from.empty()) from.push_back(cut.from[i]);
        }
    }
    cut.from = std::move(from);
    if (triangles.empty()) return {};
    Surface surface(std::move(points), std::move(triangles), std::move(cut));
    return surface.canonical();
}

}  // namespace quarvel::tessellation::kernel
