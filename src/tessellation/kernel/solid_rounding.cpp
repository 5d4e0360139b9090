// Solids in single precision: the rounded surface a writer gets, its repair and its check.
//
// Rounding exact points to floats can join points, flatten thin triangles onto a line and fold slivers
// onto their neighbours. Joining points keeps a closed surface closed (an edge and its reverse move
// together), so what is repaired here is the triangles that lose their area. Rounding can also press
// faces together or through each other where the exact solid is thinner than a rounding step: the
// check afterwards, exact on the float positions, tells whether the surface is still a solid (a closed
// 2-manifold without folds or crossing triangles). Where it fails, two-sided sheets (slabs pressed flat)
// are dropped; where it fails by crossings alone, the corners of the crossing triangles may move a few
// float steps off the nearest float to their exact point, and where that leaves crossings, edges of a
// wedge thinner than a step collapse.

#include "tessellation/kernel/self_pairs.hpp"
#include "tessellation/kernel/solid_body.hpp"
#include "tessellation/kernel/triangle_fans.hpp"
#include "tessellation/kernel/triangle_planes.hpp"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <set>
#include <tuple>
#include <utility>

namespace quarvel::tessellation::kernel {

namespace {

using Position = std::array<float, 3>;
using DoubleKernel = CGAL::Exact_predicates_inexact_constructions_kernel;

DoubleKernel::Point_3 pointOf(const Position& p) { return {p[0], p[1], p[2]}; }
DoubleKernel::Point_3 pointOf(const std::array<double, 3>& p) { return {p[0], p[1], p[2]}; }

bool hasRepeatedCorner(const Triangle& t) { return t[0] == t[1] || t[1] == t[2] || t[0] == t[2]; }

// The normal of triangle (a, b, c) by the right hand, as long as twice its area, in double precision.
template <class Point>
std::array<double, 3> facingOf(const Point& a, const Point& b, const Point& c) {
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

std::uint64_t edgeKey(Index from, Index to) { return (std::uint64_t{from} << 32) | to; }

// Triangles joined by equal positions: `index` maps each position to the first one equal to it.
std::vector<Index> firstOfEqual(const std::vector<Position>& positions) {
    std::vector<Index> order(positions.size());
    std::iota(order.begin(), order.end(), Index{0});
    const auto key = [&](Index i) {
        const Position& p = positions[i];
        return Position{p[0] + 0.0f, p[1] + 0.0f, p[2] + 0.0f};  // -0 and +0 are one point
    };
    std::sort(order.begin(), order.end(), [&](Index a, Index b) {
        const Position ka = key(a), kb = key(b);
        return ka != kb ? ka < kb : a < b;
    });
    std::vector<Index> first(positions.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        first[order[i]] = i > 0 && key(order[i]) == key(order[i - 1]) ? first[order[i - 1]] : order[i];
    }
    return first;
}

struct Traced {
    Triangle corners;
    Index source;
    // Found not flat with these corners (see repairFlat: it stays so while they do).
    bool notFlat = false;
};

// Drops pairs of triangles over the same three points wound against each other, among the triangles
// with a corner marked in `near` (a pair shares all its corners).
void dropOpposedPairs(std::vector<Traced>& triangles, const std::vector<char>& near) {
    // Each candidate under its corners turned to start at the smallest, the last two in increasing
    // order, with the winding that took to get there.
    struct Keyed {
        Triangle corners;
        bool flipped;
        std::size_t index;
        bool operator<(const Keyed& o) const { return corners != o.corners ? corners < o.corners : flipped < o.flipped; }
    };
    std::vector<Keyed> keyed;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        Triangle t = triangles[i].corners;
        if (!near[t[0]] && !near[t[1]] && !near[t[2]]) continue;
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        const bool flipped = t[1] > t[2];
        if (flipped) std::swap(t[1], t[2]);
        keyed.push_back({t, flipped, i});
    }
    // Only corners met by more than one candidate can make a pair: the sort below sees those few (every
    // triangle is a candidate in the first pass of a repair). They are found in a list of the candidates
    // by their corners: by the smallest first, then by the other two among the few of each (a table of
    // every candidate's corners cost more than the rest of a repair that finds nothing).
    std::vector<std::uint32_t> order(keyed.size());
    std::iota(order.begin(), order.end(), 0u);
    stableSortByKey(order, near.size(), [&](std::uint32_t k) { return keyed[k].corners[0]; });
    const auto byCorners = [&](std::uint32_t a, std::uint32_t b) { return keyed[a].corners < keyed[b].corners; };
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i + 1;
        while (j < order.size() && keyed[order[j]].corners[0] == keyed[order[i]].corners[0]) ++j;
        if (j - i > 1) std::sort(order.begin() + i, order.begin() + j, byCorners);
        i = j;
    }
    std::vector<char> repeated(keyed.size(), 0);
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        if (keyed[order[i]].corners == keyed[order[i + 1]].corners) repeated[order[i]] = repeated[order[i + 1]] = 1;
    }
    std::size_t left = 0;
    for (std::size_t k = 0; k < keyed.size(); ++k) {
        if (repeated[k]) keyed[left++] = keyed[k];
    }
    keyed.resize(left);
    std::sort(keyed.begin(), keyed.end());
    std::vector<char> drop(triangles.size(), 0);
    bool any = false;
    for (std::size_t i = 0; i < keyed.size();) {
        std::size_t j = i;
        while (j < keyed.size() && keyed[j].corners == keyed[i].corners) ++j;
        // Within [i, j) the unflipped come first; pair them with the flipped.
        std::size_t split = i;
        while (split < j && !keyed[split].flipped) ++split;
        for (std::size_t k = 0; k < std::min(split - i, j - split); ++k) {
            drop[keyed[i + k].index] = drop[keyed[split + k].index] = 1;
            any = true;
        }
        i = j;
    }
    if (!any) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        if (!drop[i]) triangles[kept++] = triangles[i];
    }
    triangles.resize(kept);
}

}  // namespace

// A triangle is flat when its corners lie on one line, or, with `thin` above zero, when its height above
// its longest edge is below `thin` steps of single precision at its largest coordinate: a sliver that
// rounding has left, or would leave, thinner than single precision can place.
template <class Soup>
void repairFlat(Soup& soup, bool dropSheets, float thin = 0, const std::vector<std::array<double, 3>>* facing = nullptr) {
    std::vector<Traced> triangles;
    triangles.reserve(soup.triangles.size());
    const bool traced = soup.source.size() == soup.triangles.size();
    for (std::size_t i = 0; i < soup.triangles.size(); ++i) {
        triangles.push_back({soup.triangles[i], traced ? soup.source[i] : static_cast<Index>(i)});
    }
    const auto point = [&](Index v) { return pointOf(soup.positions[v]); };
    // The corner opposite the longest edge, and whether the triangle is thinner than allowed there.
    const auto sliver = [&](const Triangle& c, int& apex) {
        double longest = -1, size = 0;
        for (int k = 0; k < 3; ++k) {
            const auto& p = soup.positions[c[static_cast<std::size_t>(k)]];
            const auto& q = soup.positions[c[static_cast<std::size_t>((k + 1) % 3)]];
            double length = 0;
            for (std::size_t i = 0; i < 3; ++i) {
                length += (double(p[i]) - q[i]) * (double(p[i]) - q[i]);
                size = std::max(size, std::abs(double(p[i])));
            }
            if (length > longest) {
                longest = length;
                apex = (k + 2) % 3;
            }
        }
        const auto n = facingOf(soup.positions[c[0]], soup.positions[c[1]], soup.positions[c[2]]);
        const double twiceArea = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const auto step = static_cast<double>(std::nextafter(static_cast<float>(size), 2 * static_cast<float>(size) + 1)) - size;
        return twiceArea < thin * step * std::sqrt(longest);
    };
    // The end of segment (a, b) within kNearSteps single-precision steps of c, or c when neither is.
    constexpr double kNearSteps = 16;
    const auto nearEnd = [&](Index a, Index b, Index c) {
        const auto distance = [&](Index u, Index v, double& size) {
            double d = 0;
            for (std::size_t k = 0; k < 3; ++k) {
                const double x = double(soup.positions[u][k]), y = double(soup.positions[v][k]);
                d = std::max(d, std::abs(x - y));
                size = std::max({size, std::abs(x), std::abs(y)});
            }
            return d;
        };
        double size = 0;
        const double toA = distance(c, a, size), toB = distance(c, b, size);
        const double step = double(std::nextafter(float(size), 2 * float(size) + 1)) - size;
        if (std::min(toA, toB) > kNearSteps * step) return c;
        return toA <= toB ? a : b;
    };
    const auto turnedOver = [&](const Traced& t) {
        if (!facing) return false;
        const auto n = facingOf(soup.positions[t.corners[0]], soup.positions[t.corners[1]], soup.positions[t.corners[2]]);
        // Turned by more than 60 degrees: a triangle of any size turns by a step over its size at most,
        // so only a sliver turns that far (a strip of a wall lower than a step, laid flat by rounding).
        const auto& f = (*facing)[t.source];
        const double along = n[0] * f[0] + n[1] * f[1] + n[2] * f[2];
        return along <= 0 || 4 * along * along <= (n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) * (f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    };
    // Once slivers only trade places, folding goes on for triangles that lie on a line or turned over.
    bool onlyTurned = false;
    const auto isFlat = [&](const Traced& t) {
        int apex = 0;
        return CGAL::collinear(point(t.corners[0]), point(t.corners[1]), point(t.corners[2])) ||
               (thin > 0 && ((!onlyTurned && sliver(t.corners, apex)) || turnedOver(t)));
    };
    // Points joined where a sliver's apex lies next to an end of its long edge (see below).
    UnionFind joined(soup.positions.size());
    // A pass looks only at triangles with a corner the pass before changed (every triangle at first): a
    // triangle's shape changes only when it is made or one of its corners is joined to another point.
    std::vector<char> touched(soup.positions.size(), 1);
    // Per point, whether an edge a flat triangle folds across leaves it or arrives there (see below).
    constexpr char kLeaves = 1, kArrives = 2;
    std::vector<char> ends(soup.positions.size(), 0);
    const auto isTouched = [&](const Triangle& c) { return touched[c[0]] || touched[c[1]] || touched[c[2]]; };
    constexpr int kMaxPasses = 64, kStalledPasses = 4;
    std::size_t fewestFlat = std::numeric_limits<std::size_t>::max();
    int stalled = 0;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        for (auto& t : triangles) {
            for (Index& v : t.corners) {
                const Index to = joined.find(v);
                if (to != v) t.notFlat = false;
                v = to;
            }
        }
        std::erase_if(triangles, [](const Traced& t) { return hasRepeatedCorner(t.corners); });
        if (dropSheets) dropOpposedPairs(triangles, touched);
        // A triangle found not flat stays so while its corners do: the test reads only them, and the
        // test once slivers only trade places asks less.
        std::vector<std::size_t> flat;
        for (std::size_t i = 0; i < triangles.size(); ++i) {
            Traced& t = triangles[i];
            if (t.notFlat || !isTouched(t.corners)) continue;
            if (isFlat(t)) {
                flat.push_back(i);
            } else {
                t.notFlat = true;
            }
        }
        if (flat.empty()) break;
        // Slivers on both sides of one line trade places without end: when a few passes fold no fewer, the
        // slivers that face the right way stay, and then the passes stop the same way.
        if (flat.size() < fewestFlat) {
            fewestFlat = flat.size();
            stalled = 0;
        } else if (++stalled == kStalledPasses) {
            if (onlyTurned || thin <= 0) break;
            onlyTurned = true;
            fewestFlat = std::numeric_limits<std::size_t>::max();
            stalled = 0;
            std::fill(touched.begin(), touched.end(), 1);
            continue;
        }

        std::fill(touched.begin(), touched.end(), 0);
        for (const std::size_t i : flat) {
            for (const Index v : triangles[i].corners) touched[v] = 1;
        }
        // Each flat triangle turned to (a, b, c) with c on (or next to) the segment from a to b, and where
        // it goes: an apex next to an end of the long edge joins that end (split there, the neighbour would
        // leave a sliver of the same kind on the other side, and so on back and forth); otherwise it folds
        // into the neighbour across the long edge.
        std::vector<Triangle> turned(flat.size());
        std::vector<Index> joinsEnd(flat.size());
        for (std::size_t f = 0; f < flat.size(); ++f) {
            Triangle t = triangles[flat[f]].corners;
            if (CGAL::collinear(point(t[0]), point(t[1]), point(t[2]))) {
                for (int turn = 0; turn < 3; ++turn) {
                    if (CGAL::collinear_are_ordered_along_line(point(t[0]), point(t[2]), point(t[1]))) break;
                    std::rotate(t.begin(), t.begin() + 1, t.end());
                }
            } else {
                int apex = 0;
                sliver(t, apex);
                std::rotate(t.begin(), t.begin() + (apex + 1) % 3, t.end());
            }
            turned[f] = t;
            joinsEnd[f] = thin > 0 ? nearEnd(t[0], t[1], t[2]) : t[2];
            if (joinsEnd[f] == t[2]) {
                ends[t[1]] |= kLeaves;
                ends[t[0]] |= kArrives;
            }
        }
        // The neighbours across, found by their edges from b to a, listed by edge and then by triangle. An
        // edge is listed when it leaves some folding triangle's b and arrives at some folding triangle's a:
        // every edge a fold looks up, and a few others that none does.
        std::vector<std::pair<std::uint64_t, std::size_t>> edges;
        for (std::size_t i = 0; i < triangles.size(); ++i) {
            const Triangle& c = triangles[i].corners;
            for (std::size_t k = 0; k < 3; ++k) {
                const Index from = c[k], to = c[(k + 1) % 3];
                if ((ends[from] & kLeaves) && (ends[to] & kArrives)) edges.emplace_back(edgeKey(from, to), i);
            }
        }
        for (const Triangle& t : turned) ends[t[0]] = ends[t[1]] = 0;
        std::sort(edges.begin(), edges.end());
        std::vector<char> alive(triangles.size(), 1);
        std::vector<Traced> added;
        bool changed = false;
        for (std::size_t f = 0; f < flat.size(); ++f) {
            const std::size_t i = flat[f];
            if (!alive[i]) continue;
            const Index a = turned[f][0], b = turned[f][1], c = turned[f][2];
            if (joinsEnd[f] != c) {
                joined.unite(c, joinsEnd[f]);
                alive[i] = 0;
                changed = true;
                continue;
            }
            // The neighbour across the long edge, preferring one with an area of its own.
            std::size_t across = triangles.size();
            const auto range = std::equal_range(edges.begin(), edges.end(), std::pair{edgeKey(b, a), std::size_t{0}},
                                                [](const auto& x, const auto& y) { return x.first < y.first; });
            for (auto it = range.first; it != range.second; ++it) {
                if (it->second == i || !alive[it->second]) continue;
                if (across == triangles.size() || (isFlat(triangles[across]) && !isFlat(triangles[it->second]))) {
                    across = it->second;
                }
            }
            if (across == triangles.size()) continue;
            Triangle n = triangles[across].corners;
            while (n[0] != b) std::rotate(n.begin(), n.begin() + 1, n.end());
            const Index d = n[2];
            alive[i] = alive[across] = 0;
            changed = true;
            touched[d] = 1;
            if (d != c) {
                // The neighbour (b, a, d) split at c; the flat triangle covered nothing.
                added.push_back({{b, c, d}, triangles[across].source});
                added.push_back({{c, a, d}, triangles[across].source});
            }
        }
        if (!changed) break;
        // A joined point's triangles now have the point it joined: both are touched (marked already as
        // corners of a flat triangle).
        std::size_t kept = 0;
        for (std::size_t i = 0; i < triangles.size(); ++i) {
            if (alive[i]) triangles[kept++] = triangles[i];
        }
        triangles.resize(kept);
        triangles.insert(triangles.end(), added.begin(), added.end());
    }
    soup.triangles.clear();
    soup.source.clear();
    for (const auto& t : triangles) {
        soup.triangles.push_back(t.corners);
        soup.source.push_back(t.source);
    }
}

void repairFlatTriangles(FloatSoup& soup, bool dropSheets) { repairFlat(soup, dropSheets); }
void repairThinTriangles(FloatSoup& soup, const std::vector<std::array<double, 3>>& facing, float thin) {
    repairFlat(soup, true, thin, &facing);
}
void repairFlatTriangles(GridSoup& soup, bool dropSheets) { repairFlat(soup, dropSheets); }

namespace {

// Whether an edge of triangle `e` passes strictly through triangle `t`: its ends strictly on either side
// of t's plane, and the line through them strictly inside t's three edges. Exact on the float positions.
// A corner the two share lies in t's plane, so shared corners and edges never count, and are not even
// asked (an exact zero is the one answer the predicates' fast filter cannot give).
bool edgeThrough(const std::vector<DoubleKernel::Point_3>& points, const Triangle& e, const Triangle& t) {
    const auto& a = points[t[0]];
    const auto& b = points[t[1]];
    const auto& c = points[t[2]];
    const TrianglePlane plane(a, b, c);  // read once for the corners of e
    std::array<CGAL::Orientation, 3> side{};
    bool above = false, below = false;
    for (std::size_t k = 0; k < 3; ++k) {
        const bool shared = e[k] == t[0] || e[k] == t[1] || e[k] == t[2];
        side[k] = shared ? CGAL::COPLANAR : plane.side(a, b, c, points[e[k]]);
        above = above || side[k] == CGAL::POSITIVE;
        below = below || side[k] == CGAL::NEGATIVE;
    }
    if (!above || !below) return false;
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t next = (k + 1) % 3;
        if (side[k] == CGAL::COPLANAR || side[next] == CGAL::COPLANAR || side[k] == side[next]) continue;
        const auto& p = points[e[k]];
        const auto& q = points[e[next]];
        const CGAL::Orientation s1 = CGAL::orientation(p, q, a, b);
        if (s1 != CGAL::COPLANAR && CGAL::orientation(p, q, b, c) == s1 && CGAL::orientation(p, q, c, a) == s1) return true;
    }
    return false;
}

// Whether a plane across a coordinate axis has the two triangles on either side of it, touching it allowed:
// then no edge of either passes strictly through the other. (That point would lie in the plane and
// strictly inside one triangle, which the plane then holds whole; the edge's ends would lie strictly on
// either side of it.) Most pairs whose bounds meet only touch so, as faces of detector solids meet along
// axis planes; and for points in one plane the orientation test, whose fast filter cannot answer an exact
// zero, takes its slowest path.
bool apartAcrossAxisPlane(const std::vector<DoubleKernel::Point_3>& points, const Triangle& a, const Triangle& b) {
    for (int k = 0; k < 3; ++k) {
        const auto [aLo, aHi] = std::minmax({points[a[0]][k], points[a[1]][k], points[a[2]][k]});
        const auto [bLo, bHi] = std::minmax({points[b[0]][k], points[b[1]][k], points[b[2]][k]});
        if (aHi <= bLo || bHi <= aLo) return true;
    }
    return false;
}

// Whether triangles a and b cross (see edgeThrough); pairs sharing an edge never do.
bool crossing(const std::vector<DoubleKernel::Point_3>& points, const Triangle& a, const Triangle& b) {
    int shared = 0;
    for (const Index v : a) shared += v == b[0] || v == b[1] || v == b[2];
    return shared < 2 && !apartAcrossAxisPlane(points, a, b) && (edgeThrough(points, a, b) || edgeThrough(points, b, a));
}

// Pairs of triangles that cross, by their numbers.
using CrossingPairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// How many pairs a count of all crossings tests at most, per triangle (and at least kCountedPairsAtLeast in
// all): the long slivers of a result of millions of triangles overlap thousands of others each, and a
// count of every pair would take far longer than the operation. Deciding whether there is a crossing
// always tests every pair.
constexpr std::size_t kCountedPairsPerTriangle = 16;
constexpr std::size_t kCountedPairsAtLeast = std::size_t{1} << 22;

// The pairs of triangles where an edge of one passes strictly through the other (see edgeThrough): all
// of them (over at most the pairs above; `complete` false where that ended the count), or up to the first.
// Every pair that may meet is tested, but for those within a fan that meets itself only at its edges (see
// fanGroups); pairs that share an edge cannot cross and are skipped. `uses` are the triangles' edge
// uses where the caller has them. Pairs of triangles both marked in `exact` (see roundedSolid) are left out.
std::size_t crossings(const std::vector<DoubleKernel::Point_3>& points, const std::vector<Triangle>& triangles, bool all, bool& complete,
                      CrossingPairs* pairs = nullptr, const std::vector<EdgeUse>* uses = nullptr, const std::vector<char>* exact = nullptr) {
    const IndexedTriangles<DoubleKernel::Point_3, Index> faces{points, triangles};
    const std::vector<std::uint32_t> groups = fanGroups(points, triangles, uses);
    const std::size_t budget = std::max(kCountedPairsAtLeast, kCountedPairsPerTriangle * triangles.size());
    std::size_t found = 0, tested = 0;
    complete = true;
    using Search = SelfPairSearch<IndexedTriangles<DoubleKernel::Point_3, Index>>;
    Search(faces, &groups, Search::AxisTouching::LeftOut, exact).run([&](std::uint32_t a, std::uint32_t b) {
        const Triangle& ta = triangles[a];
        const Triangle& tb = triangles[b];
        int shared = 0;
        for (const Index v : ta) shared += v == tb[0] || v == tb[1] || v == tb[2];
        if (shared >= 2) return false;
        if (crossing(points, ta, tb)) {
            ++found;
            if (pairs) pairs->emplace_back(a, b);
        }
        if (!all) return found != 0;
        if (++tested < budget) return false;
        complete = false;
        return true;
    });
    return found;
}

// Whether the triangles at an edge met more than twice alternate around it, each wound against the next:
// the surface touches itself there (two solids meeting along the edge) rather than running through itself.
// Two folded onto each other are left to the check for folds.
bool alternatesAround(const std::vector<Position>& positions, const std::vector<Triangle>& triangles, const std::vector<EdgeUse>& uses,
                      std::size_t from, std::size_t to) {
    const auto at = [&](Index v) { return std::array<double, 3>{positions[v][0], positions[v][1], positions[v][2]}; };
    std::vector<EdgeSide> sides;
    sides.reserve(to - from);
    for (std::size_t k = from; k < to; ++k) {
        const Triangle& t = triangles[uses[k].corner / 3];
        sides.push_back({at(t[(uses[k].corner % 3 + 2) % 3]), uses[k].forward});
    }
    return trianglesAroundEdge(at(uses[from].lo), at(uses[from].hi), std::move(sides)) != AroundEdge::NotAlternating;
}

// The positions as points of the kernel the checks use.
std::vector<DoubleKernel::Point_3> pointsOf(const std::vector<Position>& positions) {
    std::vector<DoubleKernel::Point_3> points;
    points.reserve(positions.size());
    for (const auto& p : positions) points.push_back(pointOf(p));
    return points;
}

// The end of the uses of the edge whose first use is `i` (see edgeUses: the uses of one edge are together).
std::size_t edgeEnd(const std::vector<EdgeUse>& uses, std::size_t i) {
    std::size_t j = i + 1;
    while (j < uses.size() && uses[j].lo == uses[i].lo && uses[j].hi == uses[i].hi) ++j;
    return j;
}

// Whether the triangles of two uses of an edge fold onto each other: they lie in one plane on the same side
// of the edge (a two-sided sheet, over the same three points or over others). `edge` is the edge's first use.
bool foldedAt(const std::vector<DoubleKernel::Point_3>& points, const std::vector<Triangle>& triangles, const EdgeUse& edge, const EdgeUse& a,
              const EdgeUse& b) {
    const Index r = triangles[a.corner / 3][(a.corner + 2) % 3];
    const Index t = triangles[b.corner / 3][(b.corner + 2) % 3];
    const auto& p = points[edge.lo];
    const auto& q = points[edge.hi];
    return r == t || (CGAL::coplanar(p, q, points[r], points[t]) && CGAL::coplanar_orientation(p, q, points[r], points[t]) == CGAL::POSITIVE);
}

// The check of a rounded surface (see singlePrecisionStatus): with `all`, every defect counted; otherwise
// the first one found, in the order the status gives them, and nothing after it.
// With `pairs`, the crossing pairs found are listed there. With `exact`, pairs of the triangles it marks are
// not tested for crossing (see roundedSolid).
MeshDefects checkRounded(const std::vector<Position>& positions, const std::vector<Triangle>& triangles, bool all, CrossingPairs* pairs = nullptr,
                         const std::vector<char>* exact = nullptr) {
    MeshDefects defects;
    const std::vector<DoubleKernel::Point_3> points = pointsOf(positions);
    for (const auto& t : triangles) {
        if (hasRepeatedCorner(t) || CGAL::collinear(points[t[0]], points[t[1]], points[t[2]])) {
            ++defects.flatTriangles;
            if (!all) return defects;
        }
    }
    // Each edge is met by exactly two triangles, once each way; an edge where the solid touches itself
    // as often each way, the triangles alternating around it.
    const std::vector<EdgeUse> uses = edgeUses(triangles, positions.size());
    for (std::size_t i = 0; i < uses.size();) {
        const std::size_t j = edgeEnd(uses, i);
        int balance = 0;
        for (std::size_t k = i; k < j; ++k) balance += uses[k].forward ? 1 : -1;
        const std::size_t count = j - i;
        if (count % 2 != 0) {
            ++defects.openEdges;
        } else if (balance != 0 || (count > 2 && !alternatesAround(positions, triangles, uses, i, j))) {
            ++defects.nonManifoldEdges;
        }
        if (!all && (defects.openEdges != 0 || defects.nonManifoldEdges != 0)) return defects;
        i = j;
    }
    // A closed surface: each part of it (a solid, or a hollow in one) encloses volume as it is wound. One
    // wound inside out that no other part reaches into is a solid turned over: taken as wound, it holds
    // everything outside it.
    if (defects.openEdges == 0) {
        std::vector<std::array<double, 3>> corners(positions.size());
        for (std::size_t v = 0; v < positions.size(); ++v) corners[v] = {positions[v][0], positions[v][1], positions[v][2]};
        const SurfaceParts parts = surfaceParts(corners, triangles, uses);
        for (std::size_t p = 0; p < parts.volume.size(); ++p) defects.turnedOverParts += parts.turnedOver(static_cast<Index>(p)) ? 1 : 0;
        if (!all && defects.turnedOverParts != 0) return defects;
    }
    // Its volume is known. One that collapsed into sheets has none, which says more than the sheets would.
    double volume = 0;
    for (const auto& t : triangles) {
        const Position& p = positions[t[0]];
        const Position& q = positions[t[1]];
        const Position& r = positions[t[2]];
        volume += double(p[0]) * (double(q[1]) * r[2] - double(q[2]) * r[1]) -
                  double(p[1]) * (double(q[0]) * r[2] - double(q[2]) * r[0]) +
                  double(p[2]) * (double(q[0]) * r[1] - double(q[1]) * r[0]);
    }
    defects.noVolume = !triangles.empty() && !(volume > 0);
    if (!all && defects.noVolume) return defects;
    // Two triangles on one edge that lie in one plane on the same side of it fold the surface back onto
    // itself: a two-sided sheet (on the same three points, or on others).
    for (std::size_t i = 0; i < uses.size();) {
        const std::size_t j = edgeEnd(uses, i);
        for (std::size_t a = i; a < j; ++a) {
            for (std::size_t b = a + 1; b < j; ++b) {
                if (foldedAt(points, triangles, uses[i], uses[a], uses[b])) {
                    ++defects.foldedPairs;
                    if (!all) return defects;
                }
            }
        }
        i = j;
    }
    defects.crossingPairs = crossings(points, triangles, all, defects.crossingsComplete, pairs, &uses, exact);
    return defects;
}

// How far a corner of crossing triangles may move, in single-precision steps along each axis, and how
// many crossing pairs are worth trying to mend (a surface with more has failed for another reason than
// a few corners rounded across a face).
constexpr int kCornerMoveSteps = 4;
constexpr std::size_t kMendedPairsAtMost = 1024;
constexpr int kMendRounds = 3;
// How many tests of boxes and triangles the moves may take in all (about a second): corners with
// thousands of needles around them, or a result of millions of triangles, would take far longer. The
// moves made by then are kept.
constexpr std::size_t kMendTestsAtMost = std::size_t{1} << 30;

// Moves corners of crossing triangles by a few single-precision steps where that ends or lessens their
// crossings. A point where two surfaces of nearly one plane meet can round to either side of the other's
// triangles (the corner of a long needle, most often): the exact point lies on both, so a float a step
// or two away is as near to it as the nearest, and keeps the surface where it is. A corner moves only
// where its triangles keep their area and their facing, and to the smallest move that crosses least;
// returns whether any moved. `pairs` are the crossing pairs, all of them.
bool moveCrossingCorners(std::vector<Position>& positions, const std::vector<Triangle>& triangles, CrossingPairs pairs) {
    if (pairs.empty() || pairs.size() > kMendedPairsAtMost) return false;
    std::vector<DoubleKernel::Point_3> points = pointsOf(positions);

    std::vector<Index> corners;
    for (const auto& [a, b] : pairs) {
        for (const Index v : triangles[a]) corners.push_back(v);
        for (const Index v : triangles[b]) corners.push_back(v);
    }
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    // The triangles around each corner.
    constexpr Index kNoCorner = std::numeric_limits<Index>::max();
    std::vector<Index> cornerOf(positions.size(), kNoCorner);
    for (std::size_t c = 0; c < corners.size(); ++c) cornerOf[corners[c]] = static_cast<Index>(c);
    std::vector<std::vector<std::uint32_t>> around(corners.size());
    for (std::uint32_t t = 0; t < triangles.size(); ++t) {
        for (const Index v : triangles[t]) {
            if (cornerOf[v] != kNoCorner) around[cornerOf[v]].push_back(t);
        }
    }
    // Moves in the order tried: the smallest first (by the largest step along an axis, then by all steps).
    std::vector<std::array<int, 3>> moves;
    for (int x = -kCornerMoveSteps; x <= kCornerMoveSteps; ++x) {
        for (int y = -kCornerMoveSteps; y <= kCornerMoveSteps; ++y) {
            for (int z = -kCornerMoveSteps; z <= kCornerMoveSteps; ++z) {
                if (x != 0 || y != 0 || z != 0) moves.push_back({x, y, z});
            }
        }
    }
    const auto size = [](const std::array<int, 3>& m) {
        return std::pair{std::max({std::abs(m[0]), std::abs(m[1]), std::abs(m[2])}), std::abs(m[0]) + std::abs(m[1]) + std::abs(m[2])};
    };
    std::stable_sort(moves.begin(), moves.end(), [&](const auto& a, const auto& b) { return size(a) < size(b); });

    using Box = std::array<float, 6>;  // lowest x, y, z, then highest
    const auto boxOf = [&](const Triangle& t) {
        Box b{};
        for (std::size_t k = 0; k < 3; ++k) {
            b[k] = std::min({positions[t[0]][k], positions[t[1]][k], positions[t[2]][k]});
            b[k + 3] = std::max({positions[t[0]][k], positions[t[1]][k], positions[t[2]][k]});
        }
        return b;
    };
    const auto meet = [](const Box& a, const Box& b) {
        for (std::size_t k = 0; k < 3; ++k) {
            if (a[k + 3] < b[k] || b[k + 3] < a[k]) return false;
        }
        return true;
    };
    const auto facingOfTriangle = [&](const Triangle& t) { return facingOf(positions[t[0]], positions[t[1]], positions[t[2]]); };

    bool movedAny = false;
    std::vector<char> crossed(triangles.size(), 0);
    for (const auto& [a, b] : pairs) crossed[a] = crossed[b] = 1;
    std::size_t tests = 0;
    bool complete = true;
    for (int round = 0; round < kMendRounds && tests < kMendTestsAtMost; ++round) {
        bool moved = false, allEnded = true;
        for (std::size_t c = 0; c < corners.size() && tests < kMendTestsAtMost; ++c) {
            const std::vector<std::uint32_t>& star = around[c];
            if (std::none_of(star.begin(), star.end(), [&](std::uint32_t t) { return crossed[t] != 0; })) continue;
            const Index v = corners[c];
            const Position from = positions[v];
            // The triangles the star may meet after any move: those whose boxes meet its box grown by the
            // largest move.
            Box reach{};
            for (std::size_t k = 0; k < 3; ++k) {
                reach[k] = std::numeric_limits<float>::max();
                reach[k + 3] = std::numeric_limits<float>::lowest();
            }
            for (const std::uint32_t t : star) {
                const Box b = boxOf(triangles[t]);
                for (std::size_t k = 0; k < 3; ++k) {
                    reach[k] = std::min(reach[k], b[k]);
                    reach[k + 3] = std::max(reach[k + 3], b[k + 3]);
                }
            }
            for (std::size_t k = 0; k < 3; ++k) {
                for (int s = 0; s < kCornerMoveSteps; ++s) {
                    reach[k] = std::nextafter(reach[k], std::numeric_limits<float>::lowest());
                    reach[k + 3] = std::nextafter(reach[k + 3], std::numeric_limits<float>::max());
                }
            }
            std::vector<std::uint32_t> near;
            tests += triangles.size();
            for (std::uint32_t t = 0; t < triangles.size(); ++t) {
                if (cornerOf[triangles[t][0]] != c && cornerOf[triangles[t][1]] != c && cornerOf[triangles[t][2]] != c &&
                    meet(reach, boxOf(triangles[t]))) {
                    near.push_back(t);
                }
            }
            std::vector<std::array<double, 3>> facing;
            for (const std::uint32_t t : star) facing.push_back(facingOfTriangle(triangles[t]));
            // The crossings of the star where the corner is now, counted up to `enough`.
            const auto count = [&](std::size_t enough) {
                tests += star.size() * (star.size() + near.size());
                std::size_t n = 0;
                std::vector<Box> starBoxes;
                for (const std::uint32_t t : star) starBoxes.push_back(boxOf(triangles[t]));
                for (std::size_t i = 0; i < star.size() && n < enough; ++i) {
                    for (std::size_t j = i + 1; j < star.size() && n < enough; ++j) {
                        n += crossing(points, triangles[star[i]], triangles[star[j]]) ? 1 : 0;
                    }
                    for (const std::uint32_t t : near) {
                        if (n >= enough) break;
                        if (meet(starBoxes[i], boxOf(triangles[t])) && crossing(points, triangles[star[i]], triangles[t])) ++n;
                    }
                }
                return n;
            };
            const auto place = [&](const Position& p) {
                positions[v] = p;
                points[v] = pointOf(p);
            };
            const auto keepsShape = [&] {
                for (std::size_t i = 0; i < star.size(); ++i) {
                    const Triangle& t = triangles[star[i]];
                    if (CGAL::collinear(points[t[0]], points[t[1]], points[t[2]])) return false;
                    const auto f = facingOfTriangle(t);
                    if (f[0] * facing[i][0] + f[1] * facing[i][1] + f[2] * facing[i][2] <= 0) return false;
                }
                return true;
            };
            const std::size_t now = count(std::numeric_limits<std::size_t>::max());
            if (now == 0) continue;
            std::size_t fewest = now;
            Position best = from;
            for (const auto& m : moves) {
                if (tests >= kMendTestsAtMost) break;
                Position p = from;
                for (std::size_t k = 0; k < 3; ++k) {
                    const float toward = m[k] > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
                    for (int s = 0; s < std::abs(m[k]); ++s) p[k] = std::nextafter(p[k], toward);
                    p[k] += 0.0f;
                }
                place(p);
                if (!keepsShape()) continue;
                const std::size_t n = count(fewest);
                if (n < fewest) {
                    fewest = n;
                    best = p;
                    if (n == 0) break;
                }
            }
            place(best);
            if (fewest < now) moved = movedAny = true;
            allEnded = allEnded && fewest == 0;
        }
        // The check that follows tells whether the moves ended every crossing.
        if (!moved || allEnded) break;
        // Triangles that still cross, for the next round.
        pairs.clear();
        crossings(points, triangles, true, complete, &pairs);
        if (pairs.empty()) break;
        std::fill(crossed.begin(), crossed.end(), 0);
        for (const auto& [a, b] : pairs) crossed[a] = crossed[b] = 1;
    }
    return movedAny;
}

// How many edges the collapse below may take away from one surface: each ends at least one crossing pair.
constexpr std::size_t kCollapsedEdgesAtMost = 256;
// How far, in single-precision steps at the collapsed corner, the surface may move where an edge collapses:
// the corner that goes lies within that of every triangle that takes its place.
constexpr float kCollapseSteps = 4;

// Collapses edges of crossing triangles where the corners move a few corners and steps cannot end the
// crossings: a wedge between two surfaces that meet at a grazing angle is thinner than a step over a width
// of many steps, and its corners along the cut belong to both sides, so moving one moves both. Taking the
// edge from such a corner to its neighbour away (the corner joined onto the neighbour, the two triangles on
// the edge dropped) takes the thinnest part of the wedge with it. An edge collapses only where the surface
// stays a 2-manifold (the two corners share no neighbours but the two across the edge), no triangle loses
// its area or turns over, the corner that goes lies within kCollapseSteps of the planes of the triangles
// that replace its own (the surface moves no further), and the crossings of the triangles around the edge
// become fewer; the edge that ends most is taken first. Dropped triangles are left with a repeated corner
// for the caller to remove; returns whether any edge collapsed. `pairs` are the crossing pairs, all of them.
bool collapseCrossingEdges(std::vector<Position>& positions, std::vector<Triangle>& triangles, CrossingPairs pairs) {
    if (pairs.empty() || pairs.size() > kMendedPairsAtMost) return false;
    const std::vector<DoubleKernel::Point_3> points = pointsOf(positions);
    std::vector<std::vector<std::uint32_t>> around(positions.size());
    for (std::uint32_t t = 0; t < triangles.size(); ++t) {
        for (const Index v : triangles[t]) around[v].push_back(t);
    }
    std::vector<char> dropped(triangles.size(), 0);
    const auto has = [](const Triangle& t, Index v) { return t[0] == v || t[1] == v || t[2] == v; };
    using Box = std::array<double, 6>;
    const auto grow = [](Box& b, const DoubleKernel::Point_3& p) {
        for (int k = 0; k < 3; ++k) {
            b[k] = std::min(b[k], p[k]);
            b[k + 3] = std::max(b[k + 3], p[k]);
        }
    };
    const auto emptyBox = [] {
        Box b{};
        for (int k = 0; k < 3; ++k) {
            b[k] = std::numeric_limits<double>::max();
            b[k + 3] = std::numeric_limits<double>::lowest();
        }
        return b;
    };
    const auto meets = [&](const Box& b, const Triangle& t) {
        for (int k = 0; k < 3; ++k) {
            const auto [lo, hi] = std::minmax({points[t[0]][k], points[t[1]][k], points[t[2]][k]});
            if (hi < b[k] || b[k + 3] < lo) return false;
        }
        return true;
    };
    const auto stepAt = [](float s) {
        s = std::abs(s);
        return static_cast<double>(std::nextafter(s, std::numeric_limits<float>::max()) - s);
    };
    std::size_t tests = 0;
    bool collapsedAny = false;
    for (std::size_t collapsed = 0; collapsed < kCollapsedEdgesAtMost && !pairs.empty() && tests < kMendTestsAtMost; ++collapsed) {
        // The triangles that cross, the pairs each is in, and the edges of those triangles either way.
        std::vector<std::uint32_t> crossed;
        for (const auto& [a, b] : pairs) {
            crossed.push_back(a);
            crossed.push_back(b);
        }
        std::sort(crossed.begin(), crossed.end());
        crossed.erase(std::unique(crossed.begin(), crossed.end()), crossed.end());
        std::vector<std::vector<std::uint32_t>> pairsOf(crossed.size());
        const auto crossedAt = [&](std::uint32_t t) { return std::lower_bound(crossed.begin(), crossed.end(), t) - crossed.begin(); };
        for (std::uint32_t i = 0; i < pairs.size(); ++i) {
            pairsOf[crossedAt(pairs[i].first)].push_back(i);
            pairsOf[crossedAt(pairs[i].second)].push_back(i);
        }
        // (the corner that goes, the one it joins), each once, in the order the triangles give them.
        std::vector<std::pair<Index, Index>> edges;
        std::set<std::pair<Index, Index>> seen;
        const auto addEdge = [&](Index gone, Index kept) {
            if (seen.emplace(gone, kept).second) edges.emplace_back(gone, kept);
        };
        for (const std::uint32_t c : crossed) {
            for (std::size_t k = 0; k < 3; ++k) {
                addEdge(triangles[c][k], triangles[c][(k + 1) % 3]);
                addEdge(triangles[c][(k + 1) % 3], triangles[c][k]);
            }
        }
        struct Collapse {
            Index gone = 0, kept = 0;
            std::size_t ended = 0;
            CrossingPairs found;  // the crossing pairs of the triangles that replace the corner's own
        };
        Collapse best;
        for (const auto& [gone, kept] : edges) {
            if (tests >= kMendTestsAtMost) break;
            // The edge has two triangles, one each way; the corners share no other neighbour.
            std::vector<std::uint32_t> onEdge, moved;
            for (const std::uint32_t t : around[gone]) {
                if (dropped[t]) continue;
                (has(triangles[t], kept) ? onEdge : moved).push_back(t);
            }
            if (onEdge.size() != 2) continue;
            std::vector<Index> across, neighbours;
            for (const std::uint32_t t : onEdge) {
                for (const Index v : triangles[t]) {
                    if (v != gone && v != kept) across.push_back(v);
                }
            }
            if (across.size() != 2 || across[0] == across[1]) continue;
            for (const std::uint32_t t : moved) neighbours.insert(neighbours.end(), triangles[t].begin(), triangles[t].end());
            std::sort(neighbours.begin(), neighbours.end());
            bool shared = false;
            for (const std::uint32_t t : around[kept]) {
                if (dropped[t] || has(triangles[t], gone)) continue;
                for (const Index v : triangles[t]) {
                    if (v != kept && v != across[0] && v != across[1] && std::binary_search(neighbours.begin(), neighbours.end(), v)) shared = true;
                }
            }
            if (shared) continue;
            // The triangles that take the place of the corner's own: each keeps its area and facing,
            // and the corner lies within the allowed steps of its plane.
            const double allowed = kCollapseSteps * std::max({stepAt(positions[gone][0]), stepAt(positions[gone][1]), stepAt(positions[gone][2])});
            bool keeps = true;
            std::vector<Triangle> replaced;
            for (const std::uint32_t t : moved) {
                Triangle r = triangles[t];
                for (Index& v : r) v = v == gone ? kept : v;
                const auto& p = points[r[0]];
                const auto& q = points[r[1]];
                const auto& s = points[r[2]];
                if (CGAL::collinear(p, q, s)) {
                    keeps = false;
                    break;
                }
                const auto before = facingOf(positions[triangles[t][0]], positions[triangles[t][1]], positions[triangles[t][2]]);
                const auto after = facingOf(positions[r[0]], positions[r[1]], positions[r[2]]);
                const double dot = before[0] * after[0] + before[1] * after[1] + before[2] * after[2];
                const double length = std::sqrt(after[0] * after[0] + after[1] * after[1] + after[2] * after[2]);
                const auto& g = points[gone];
                const double off = (g[0] - p[0]) * after[0] + (g[1] - p[1]) * after[1] + (g[2] - p[2]) * after[2];
                if (!(dot > 0) || !(std::abs(off) <= allowed * length)) {
                    keeps = false;
                    break;
                }
                replaced.push_back(r);
            }
            if (!keeps) continue;
            // Crossings of the triangles around the edge now, from the pairs known; and of those that
            // replace them, against every triangle near them and each other.
            std::vector<std::uint32_t> crossingNow;
            for (const std::uint32_t t : around[gone]) {
                if (dropped[t] || !std::binary_search(crossed.begin(), crossed.end(), t)) continue;
                const auto& of = pairsOf[crossedAt(t)];
                crossingNow.insert(crossingNow.end(), of.begin(), of.end());
            }
            std::sort(crossingNow.begin(), crossingNow.end());
            const std::size_t now = std::unique(crossingNow.begin(), crossingNow.end()) - crossingNow.begin();
            if (now <= best.ended) continue;
            Box box = emptyBox();
            for (const Triangle& r : replaced) {
                for (const Index v : r) grow(box, points[v]);
            }
            Collapse trial{gone, kept, 0, {}};
            tests += triangles.size();
            for (std::uint32_t t = 0; t < triangles.size(); ++t) {
                if (dropped[t] || has(triangles[t], gone) || !meets(box, triangles[t])) continue;
                for (std::size_t i = 0; i < replaced.size(); ++i) {
                    if (crossing(points, replaced[i], triangles[t])) trial.found.emplace_back(moved[i], t);
                }
            }
            for (std::size_t i = 0; i < replaced.size(); ++i) {
                for (std::size_t j = i + 1; j < replaced.size(); ++j) {
                    if (crossing(points, replaced[i], replaced[j])) trial.found.emplace_back(moved[i], moved[j]);
                }
            }
            if (trial.found.size() >= now) continue;
            trial.ended = now - trial.found.size();
            if (trial.ended > best.ended) best = std::move(trial);
        }
        if (best.ended == 0) break;
        // Collapse it: the pairs of the corner's triangles give way to those found for their replacements.
        CrossingPairs next;
        for (const auto& pair : pairs) {
            if (!has(triangles[pair.first], best.gone) && !has(triangles[pair.second], best.gone)) next.push_back(pair);
        }
        for (const std::uint32_t t : around[best.gone]) {
            if (dropped[t]) continue;
            if (has(triangles[t], best.kept)) {
                dropped[t] = 1;
                triangles[t] = {best.kept, best.kept, best.kept};
                continue;
            }
            for (Index& v : triangles[t]) v = v == best.gone ? best.kept : v;
            around[best.kept].push_back(t);
        }
        around[best.gone].clear();
        next.insert(next.end(), best.found.begin(), best.found.end());
        pairs.swap(next);
        collapsedAny = true;
    }
    return collapsedAny;
}

// Drops two-sided sheets: triangles folded onto each other in one plane (see foldedAt), joined through their
// folds, where together they meet every edge as often each way, as the two sides of a slab that rounding
// pressed flat do (each triangulated in its own way). Such a sheet encloses nothing, and the rest of the
// surface stays closed without it. Dropped triangles are left with a repeated corner; returns whether any
// were dropped.
bool dropFoldedSheets(const std::vector<Position>& positions, std::vector<Triangle>& triangles) {
    const std::vector<DoubleKernel::Point_3> points = pointsOf(positions);
    const std::vector<EdgeUse> uses = edgeUses(triangles, positions.size());
    UnionFind sheets(triangles.size());
    std::vector<char> folded(triangles.size(), 0);
    for (std::size_t i = 0; i < uses.size();) {
        const std::size_t j = edgeEnd(uses, i);
        for (std::size_t a = i; a < j; ++a) {
            for (std::size_t b = a + 1; b < j; ++b) {
                if (!foldedAt(points, triangles, uses[i], uses[a], uses[b])) continue;
                folded[uses[a].corner / 3] = folded[uses[b].corner / 3] = 1;
                sheets.unite(uses[a].corner / 3, uses[b].corner / 3);
            }
        }
        i = j;
    }
    // Each folded triangle's edges, by sheet: an edge met once each way within a sheet cancels.
    struct SheetEdge {
        Index sheet, lo, hi;
        int way;
        bool operator<(const SheetEdge& o) const { return std::tie(sheet, lo, hi) < std::tie(o.sheet, o.lo, o.hi); }
    };
    std::vector<SheetEdge> edges;
    for (Index t = 0; t < triangles.size(); ++t) {
        if (!folded[t]) continue;
        for (std::size_t k = 0; k < 3; ++k) {
            const Index from = triangles[t][k], to = triangles[t][(k + 1) % 3];
            edges.push_back({sheets.find(t), std::min(from, to), std::max(from, to), from < to ? 1 : -1});
        }
    }
    std::sort(edges.begin(), edges.end());
    std::vector<char> open(triangles.size(), 0);  // by sheet: whether some edge does not cancel
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i;
        int balance = 0;
        for (; j < edges.size() && !(edges[i] < edges[j]); ++j) balance += edges[j].way;
        if (balance != 0) open[edges[i].sheet] = 1;
        i = j;
    }
    bool any = false;
    for (Index t = 0; t < triangles.size(); ++t) {
        if (!folded[t] || open[sheets.find(t)]) continue;
        triangles[t] = {triangles[t][0], triangles[t][0], triangles[t][0]};
        any = true;
    }
    return any;
}

// How far rounding joins and folds, in single-precision steps: points of the operands (thin walls among
// them) within `operand` steps of each other, points the operation made (where surfaces cut each other)
// within `made`, and slivers thinner than `thin`. A made point is an approximation already, and one a few
// steps from another point leaves needles whose fans cross each other once rounded.
struct RoundingReach {
    float operand, made, thin;
};
// Tried in turn where the one before leaves a mesh that fails its check: the exact surface may hold slabs
// and slivers some steps thick, where faces of different operands nearly meet, that round into crossings.
constexpr std::array<RoundingReach, 3> kRoundingReaches{{{2, 8, 1}, {4, 16, 2}, {8, 32, 4}}};

// Like firstOfEqual, with points also joined when they lie within the reach's steps of each other (steps
// at the larger of their coordinates), directly or through a chain of such points. Points are compared
// within cells as wide as the largest reach and their neighbours: a sweep along one axis would compare
// every two points of a face across that axis (a grid of wires puts most of its points on a few planes).
std::vector<Index> firstOfNear(const std::vector<Position>& positions, const std::vector<char>& made, const RoundingReach& reachSteps) {
    const std::size_t n = positions.size();
    const auto size = [&](Index i) {
        const Position& p = positions[i];
        return std::max({std::abs(p[0]), std::abs(p[1]), std::abs(p[2])});
    };
    const auto step = [](float s) { return std::nextafter(s, 2 * s + 1) - s; };
    float largest = 0;
    for (Index i = 0; i < n; ++i) largest = std::max(largest, size(i));
    // Never below the smallest step, so a cell's number stays within the coordinates' range in steps.
    const double reach = static_cast<double>(reachSteps.made) * static_cast<double>(step(largest));
    using Cell = std::array<std::int64_t, 3>;
    std::vector<std::pair<Cell, Index>> cells(n);
    for (Index i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < 3; ++k) cells[i].first[k] = static_cast<std::int64_t>(std::floor(static_cast<double>(positions[i][k]) / reach));
        cells[i].second = i;
    }
    std::sort(cells.begin(), cells.end());
    // Each occupied cell's run in `cells`.
    std::vector<std::size_t> runs;
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 || cells[i].first != cells[i - 1].first) runs.push_back(i);
    }
    const std::size_t runCount = runs.size();
    runs.push_back(n);
    UnionFind near(n);
    const auto compare = [&](Index a, Index b) {
        const Position& p = positions[a];
        const Position& q = positions[b];
        const float steps = made[a] || made[b] ? reachSteps.made : reachSteps.operand;
        const float allowed = steps * step(std::max(size(a), size(b)));
        if (std::abs(p[0] - q[0]) <= allowed && std::abs(p[1] - q[1]) <= allowed && std::abs(p[2] - q[2]) <= allowed) near.unite(a, b);
    };
    const auto compareRuns = [&](std::size_t r, std::size_t s) {
        for (std::size_t i = runs[r]; i < runs[r + 1]; ++i) {
            for (std::size_t j = runs[s]; j < runs[s + 1]; ++j) compare(cells[i].second, cells[j].second);
        }
    };
    // The neighbouring cells after a cell in the order, each pair of cells taken once: the next cell of its
    // row (x, y), and three cells of each of the rows (x, y + 1), (x + 1, y - 1), (x + 1, y) and (x + 1, y + 1).
    // Those rows' cells come in the order of the cells themselves, so a cursor per row only moves forward.
    constexpr std::array<std::array<std::int64_t, 2>, 4> kRows{{{0, 1}, {1, -1}, {1, 0}, {1, 1}}};
    std::array<std::size_t, 4> cursor{};
    const auto cellOf = [&](std::size_t r) -> const Cell& { return cells[runs[r]].first; };
    for (std::size_t r = 0; r < runCount; ++r) {
        const Cell& c = cellOf(r);
        for (std::size_t i = runs[r]; i < runs[r + 1]; ++i) {
            for (std::size_t j = i + 1; j < runs[r + 1]; ++j) compare(cells[i].second, cells[j].second);
        }
        if (r + 1 < runCount && cellOf(r + 1) == Cell{c[0], c[1], c[2] + 1}) compareRuns(r, r + 1);
        for (std::size_t k = 0; k < kRows.size(); ++k) {
            const Cell from{c[0] + kRows[k][0], c[1] + kRows[k][1], c[2] - 1};
            std::size_t& s = cursor[k];
            while (s < runCount && cellOf(s) < from) ++s;
            for (std::size_t t = s; t < runCount; ++t) {
                const Cell& d = cellOf(t);
                if (d[0] != from[0] || d[1] != from[1] || d[2] > c[2] + 1) break;
                compareRuns(r, t);
            }
        }
    }
    std::vector<Index> first(n);
    for (Index i = 0; i < n; ++i) first[i] = near.find(i);
    return first;
}

// The written surface of an evaluated solid: its faces triangulated, points rounded to single precision
// (a coordinate that rounds to zero written as +0: readers that join vertices by their bits then see one
// point where there is one), points that meet joined and the triangles that lose their area repaired.
// `exactTriangles` gets a flag per written triangle: whether it is a triangle of the exact surface's faces
// as they are, its corners written exactly where they are and left alone by the joins and the repair.
// Two such triangles cannot cross, as the exact surface does not.
MeshRecord roundedSolid(const ExactSolid& exact, const RoundingReach& reach, std::vector<char>& exactTriangles) {
    const PlaneGeometry& geometry = *exact.geometry;
    std::vector<std::array<PointId, 3>> faces;
    triangulateFaces(geometry, exact.mesh, faces);
    // Each point once, in the order of first use (a table by point: the geometry holds little more than
    // the points the solid uses, see compactGeometry).
    constexpr Index kNoSlot = std::numeric_limits<Index>::max();
    std::vector<Index> slot(geometry.pointCount(), kNoSlot);
    std::vector<Position> rounded;
    std::vector<char> made;  // per point, whether the operation made it (not a point of an operand)
    std::vector<char> unmoved;  // per point, whether rounding left it exactly where it is
    std::vector<Triangle> corners;
    corners.reserve(faces.size());
    // How each triangle faces before rounding (in double precision, far finer than the rounding).
    std::vector<std::array<double, 3>> facing;
    facing.reserve(faces.size());
    for (const auto& t : faces) {
        facing.push_back(facingOf(geometry.approx(t[0]), geometry.approx(t[1]), geometry.approx(t[2])));
        Triangle c{};
        for (std::size_t k = 0; k < 3; ++k) {
            Index& at = slot[t[k]];
            if (at == kNoSlot) {
                at = static_cast<Index>(rounded.size());
                const auto g = geometry.rounded(t[k]);
                Position p{};
                for (std::size_t i = 0; i < 3; ++i) p[i] = std::ldexp(g[i], -exact.gridShift) + 0.0f;
                rounded.push_back(p);
                const bool onGrid = geometry.isGridPoint(t[k]);
                made.push_back(onGrid ? 0 : 1);
                bool exactly = onGrid;
                if (onGrid) {
                    const GridPoint grid = geometry.grid(t[k]);
                    for (std::size_t i = 0; i < 3; ++i) exactly = exactly && static_cast<double>(p[i]) == std::ldexp(static_cast<double>(grid[i]), -exact.gridShift);
                }
                unmoved.push_back(exactly ? 1 : 0);
            }
            c[k] = at;
        }
        corners.push_back(c);
    }
    // Points that meet in single precision, or come within a few of its steps of each other, become one:
    // the exact surface may hold slivers thinner than that, which rounded would fold or cross.
    const std::vector<Index> first = firstOfNear(rounded, made, reach);
    FloatSoup flat;
    std::vector<Index> renumber(rounded.size());
    for (Index v = 0; v < rounded.size(); ++v) {
        if (first[v] != v) continue;
        renumber[v] = static_cast<Index>(flat.positions.size());
        flat.positions.push_back(rounded[v]);
    }
    flat.triangles.reserve(corners.size());
    for (const auto& t : corners) flat.triangles.push_back({renumber[first[t[0]]], renumber[first[t[1]]], renumber[first[t[2]]]});
    // Slivers thinner than the reach fold into their neighbours, as triangles without area do.
    repairThinTriangles(flat, facing, reach.thin);
    exactTriangles.assign(flat.triangles.size(), 0);
    for (std::size_t t = 0; t < flat.triangles.size(); ++t) {
        const Triangle& from = corners[flat.source[t]];
        bool kept = true;
        for (std::size_t k = 0; k < 3; ++k) kept = kept && unmoved[from[k]] && first[from[k]] == from[k] && flat.triangles[t][k] == renumber[from[k]];
        exactTriangles[t] = kept ? 1 : 0;
    }

    MeshRecord out;
    constexpr Index kUnused = std::numeric_limits<Index>::max();
    std::vector<Index> used(flat.positions.size(), kUnused);
    out.triVerts.reserve(3 * flat.triangles.size());
    for (const auto& t : flat.triangles) {
        for (Index v : t) {
            if (used[v] == kUnused) {
                used[v] = static_cast<Index>(out.vertProperties.size() / 3);
                out.vertProperties.insert(out.vertProperties.end(), flat.positions[v].begin(), flat.positions[v].end());
            }
            out.triVerts.push_back(used[v]);
        }
    }
    return out;
}

// The written surface of a solid made directly: its own triangles (already checked when it was made).
MeshRecord roundedSolid(const Surface& surface) {
    MeshRecord out;
    out.vertProperties.reserve(3 * surface.points.size());
    for (const auto& p : surface.points) out.vertProperties.insert(out.vertProperties.end(), p.begin(), p.end());
    out.triVerts.reserve(3 * surface.triangles.size());
    for (const auto& t : surface.triangles) out.triVerts.insert(out.triVerts.end(), t.begin(), t.end());
    return out;
}

// The check's view of a written mesh: its positions and triangles.
void readBack(const MeshRecord& mesh, std::vector<Position>& positions, std::vector<Triangle>& triangles) {
    positions.resize(mesh.vertProperties.size() / 3);
    for (std::size_t v = 0; v < positions.size(); ++v) positions[v] = {mesh.vertProperties[3 * v], mesh.vertProperties[3 * v + 1], mesh.vertProperties[3 * v + 2]};
    triangles.resize(mesh.triVerts.size() / 3);
    for (std::size_t t = 0; t < triangles.size(); ++t) triangles[t] = {mesh.triVerts[3 * t], mesh.triVerts[3 * t + 1], mesh.triVerts[3 * t + 2]};
}

// The record of the triangles `keep` takes (by number) and the corners they use, in their order.
template <class Keep>
MeshRecord recordOf(const std::vector<Position>& positions, const std::vector<Triangle>& triangles, Keep keep) {
    MeshRecord out;
    constexpr Index kUnused = std::numeric_limits<Index>::max();
    std::vector<Index> used(positions.size(), kUnused);
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        if (!keep(t)) continue;
        for (const Index v : triangles[t]) {
            if (used[v] == kUnused) {
                used[v] = static_cast<Index>(out.vertProperties.size() / 3);
                out.vertProperties.insert(out.vertProperties.end(), positions[v].begin(), positions[v].end());
            }
            out.triVerts.push_back(used[v]);
        }
    }
    return out;
}

// The record without the parts that rounding turned inside out, each on its own (a slab or sliver thinner
// than a step): a part of the exact solid that no other reaches into holds volume, and one turned over
// would hold everything outside it. What it held is less than the output can hold.
MeshRecord withoutTurnedOverParts(const MeshRecord& record) {
    std::vector<Position> positions;
    std::vector<Triangle> triangles;
    readBack(record, positions, triangles);
    std::vector<std::array<double, 3>> points(positions.size());
    for (std::size_t v = 0; v < points.size(); ++v) points[v] = {positions[v][0], positions[v][1], positions[v][2]};
    const SurfaceParts parts = surfaceParts(points, triangles, edgeUses(triangles, positions.size()));
    return recordOf(positions, triangles, [&](std::size_t t) { return !parts.turnedOver(parts.of[t]); });
}

// The check of a record as it is written, and where it fails its defects, each kind counted. `exact` as
// for checkRounded.
std::pair<SolidStatus, MeshDefects> checkAsWritten(const MeshRecord& record, CrossingPairs* pairs = nullptr,
                                                   const std::vector<char>* exact = nullptr) {
    std::vector<Position> positions;
    std::vector<Triangle> triangles;
    readBack(record, positions, triangles);
    // Every defect counted in one pass: a mesh that fails was otherwise checked twice, to its first defect
    // and then through (each pass a search of all its pairs of triangles). That count's first defect is
    // the status, but where the count of crossings ended before finding one (it tells nothing then), and
    // where open and non-manifold edges both show (the status is the one met first): a pass that stops at
    // the first defect tells those.
    const MeshDefects defects = checkRounded(positions, triangles, true, pairs, exact);
    SolidStatus status = defects.status();
    const bool countEndedClean = status == SolidStatus::NoError && !defects.crossingsComplete;
    const bool bothEdgeDefects = defects.flatTriangles == 0 && defects.openEdges != 0 && defects.nonManifoldEdges != 0;
    if (countEndedClean || bothEdgeDefects) status = checkRounded(positions, triangles, false, nullptr, exact).status();
    if (status == SolidStatus::NoError) return {status, {}};
    return {status, defects};
}

// The defects of a check other than crossing pairs (a surface without volume aside).
std::size_t defectsBesideCrossings(const MeshDefects& d) {
    return d.flatTriangles + d.openEdges + d.nonManifoldEdges + d.turnedOverParts + d.foldedPairs;
}

// The record of the triangles a stage kept: those it dropped are left with a repeated corner.
MeshRecord recordWithoutDropped(const std::vector<Position>& positions, const std::vector<Triangle>& triangles) {
    return recordOf(positions, triangles, [&](std::size_t t) { return !hasRepeatedCorner(triangles[t]); });
}

// Makes a mended record the body's written surface, with the check it got.
void keepRounded(const Solid::Body& body, std::shared_ptr<MeshRecord> record, SolidStatus status, const MeshDefects& defects) {
    body.rounded = std::move(record);
    body.roundedStatus = status;
    body.roundedDefects = status == SolidStatus::NoError ? MeshDefects{} : defects;
}

// Whether a check after mending is better than the one before: passing, or crossings alone and fewer.
bool fewerDefects(SolidStatus status, const MeshDefects& after, const MeshDefects& before) {
    return status == SolidStatus::NoError || (defectsBesideCrossings(after) == 0 && !after.noVolume && after.crossingPairs < before.crossingPairs);
}

// Where the rounded surface folds onto itself: its two-sided sheets dropped (see dropFoldedSheets), kept
// where that leaves fewer defects; `pairs` then become the crossing pairs left.
void dropSheets(const Solid::Body& body, CrossingPairs& pairs) {
    const MeshDefects& d = body.roundedDefects;
    if (d.malformed != SolidStatus::NoError || d.foldedPairs == 0) return;
    std::vector<Position> positions;
    std::vector<Triangle> triangles;
    readBack(*body.rounded, positions, triangles);
    if (!dropFoldedSheets(positions, triangles)) return;
    auto record = std::make_shared<MeshRecord>(recordWithoutDropped(positions, triangles));
    CrossingPairs left;
    const auto [status, dropped] = checkAsWritten(*record, &left);
    const bool fewer = status == SolidStatus::NoError ||
                       (!dropped.noVolume && defectsBesideCrossings(dropped) + dropped.crossingPairs < defectsBesideCrossings(d) + d.crossingPairs);
    if (!fewer) return;
    keepRounded(body, std::move(record), status, dropped);
    pairs.swap(left);
}

// Where the rounded surface fails its check only by crossing triangles: its corners moved to end them
// (see moveCrossingCorners), kept where that leaves fewer defects; where crossings remain, edges of the
// crossing triangles collapsed (see collapseCrossingEdges), kept on the same terms.
void mendCrossings(const Solid::Body& body, CrossingPairs pairs) {
    const MeshDefects& d = body.roundedDefects;
    if (d.malformed != SolidStatus::NoError || defectsBesideCrossings(d) != 0 || d.noVolume || d.crossingPairs == 0 || !d.crossingsComplete) {
        return;
    }
    std::vector<Position> positions;
    std::vector<Triangle> triangles;
    readBack(*body.rounded, positions, triangles);
    if (moveCrossingCorners(positions, triangles, pairs)) {
        auto record = std::make_shared<MeshRecord>(*body.rounded);
        for (std::size_t v = 0; v < positions.size(); ++v) std::copy(positions[v].begin(), positions[v].end(), record->vertProperties.begin() + 3 * v);
        CrossingPairs left;
        const auto [status, mended] = checkAsWritten(*record, &left);
        if (fewerDefects(status, mended, d)) {
            keepRounded(body, std::move(record), status, mended);
            pairs.swap(left);
        } else {
            readBack(*body.rounded, positions, triangles);
        }
    }
    if (body.roundedStatus == SolidStatus::NoError || !body.roundedDefects.crossingsComplete) return;
    if (!collapseCrossingEdges(positions, triangles, pairs)) return;
    auto record = std::make_shared<MeshRecord>(recordWithoutDropped(positions, triangles));
    const auto [status, collapsed] = checkAsWritten(*record);
    if (!fewerDefects(status, collapsed, body.roundedDefects)) return;
    keepRounded(body, std::move(record), status, collapsed);
}

// Above any count of crossing pairs a check can find (see kCountedPairsAtLeast).
constexpr std::size_t kBesideCrossings = std::size_t{1} << 48;

const MeshRecord* roundedOf(const Solid::Body& body) {
    if (body.status != SolidStatus::NoError || body.isEmptySolid()) return nullptr;
    std::call_once(body.roundedOnce, [&body] {
        if (body.surface) {
            body.rounded = std::make_shared<const MeshRecord>(roundedSolid(*body.surface));
            std::tie(body.roundedStatus, body.roundedDefects) = checkAsWritten(*body.rounded);
            return;
        }
        // The nearest reach whose mesh passes its check; when none does, the one with the fewest defects,
        // those with crossings alone first (the nearest of those).
        std::size_t fewest = std::numeric_limits<std::size_t>::max();
        CrossingPairs pairs, fewestPairs;
        std::vector<char> exactTriangles;
        for (const RoundingReach& reach : kRoundingReaches) {
            auto record = std::make_shared<const MeshRecord>(roundedSolid(*body.exact, reach, exactTriangles));
            pairs.clear();
            auto [status, d] = checkAsWritten(*record, &pairs, &exactTriangles);
            if (d.turnedOverParts != 0) {
                record = std::make_shared<const MeshRecord>(withoutTurnedOverParts(*record));
                pairs.clear();
                std::tie(status, d) = checkAsWritten(*record, &pairs);
            }
            if (status == SolidStatus::NoError) {
                body.rounded = std::move(record);
                body.roundedStatus = status;
                body.roundedDefects = {};
                break;
            }
            // Crossings alone may still be mended (below): such a record goes before any with other defects.
            const std::size_t count = d.noVolume                         ? std::numeric_limits<std::size_t>::max() - 1
                                      : defectsBesideCrossings(d) != 0 ? kBesideCrossings + defectsBesideCrossings(d) + d.crossingPairs
                                                                       : d.crossingPairs;
            if (count < fewest) {
                fewest = count;
                body.rounded = std::move(record);
                body.roundedStatus = status;
                body.roundedDefects = d;
                fewestPairs.swap(pairs);
            }
        }
        if (body.roundedStatus != SolidStatus::NoError) {
            dropSheets(body, fewestPairs);
            mendCrossings(body, std::move(fewestPairs));
        }
    });
    return body.rounded.get();
}

}  // namespace

Solid::CheckedMesh Solid::toCheckedMesh() const {
    if (!body_) return {};
    const Solid::Body& body = body_->evaluated();
    const MeshRecord* rounded = roundedOf(body);
    if (!rounded) return {};
    return {*rounded, body.roundedStatus, body.roundedDefects};
}

MeshRecord Solid::toMesh() const {
    if (!body_) return {};
    const MeshRecord* rounded = roundedOf(body_->evaluated());
    return rounded ? *rounded : MeshRecord{};
}

SolidStatus MeshDefects::status() const {
    if (malformed != SolidStatus::NoError) return malformed;
    if (flatTriangles != 0) return SolidStatus::SelfIntersecting;
    if (openEdges != 0) return SolidStatus::NotClosed;
    if (nonManifoldEdges != 0) return SolidStatus::NotManifold;
    if (noVolume || turnedOverParts != 0) return SolidStatus::NoVolume;
    if (foldedPairs != 0) return SolidStatus::DoubledFace;
    if (crossingPairs != 0) return SolidStatus::SelfIntersecting;
    return SolidStatus::NoError;
}

namespace {

// The check of a mesh record's positions joined where they are equal (0 and -0 alike); a malformed record
// is told by its status alone.
MeshDefects checkRecord(const MeshRecord& mesh, bool all) {
    MeshDefects malformed;
    if (mesh.numProp < 3 || mesh.triVerts.size() % 3 != 0) {
        malformed.malformed = SolidStatus::PropertiesWrongLength;
        return malformed;
    }
    const std::size_t vertexCount = mesh.vertProperties.size() / mesh.numProp;
    for (std::uint32_t index : mesh.triVerts) {
        if (index >= vertexCount) {
            malformed.malformed = SolidStatus::VertexIndexOutOfBounds;
            return malformed;
        }
    }
    std::vector<Position> every(vertexCount);
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const float* p = &mesh.vertProperties[v * mesh.numProp];
        every[v] = {p[0], p[1], p[2]};
    }
    const std::vector<Index> first = firstOfEqual(every);
    std::vector<Index> renumber(vertexCount, std::numeric_limits<Index>::max());
    std::vector<Position> positions;
    for (Index v = 0; v < vertexCount; ++v) {
        if (first[v] != v) continue;
        renumber[v] = static_cast<Index>(positions.size());
        positions.push_back(every[v]);
    }
    std::vector<Triangle> triangles;
    triangles.reserve(mesh.triVerts.size() / 3);
    for (std::size_t i = 0; i < mesh.triVerts.size(); i += 3) {
        triangles.push_back({renumber[first[mesh.triVerts[i]]], renumber[first[mesh.triVerts[i + 1]]], renumber[first[mesh.triVerts[i + 2]]]});
    }
    return checkRounded(positions, triangles, all);
}

}  // namespace

SolidStatus singlePrecisionStatus(const MeshRecord& mesh) { return checkRecord(mesh, false).status(); }

MeshDefects singlePrecisionDefects(const MeshRecord& mesh) { return checkRecord(mesh, true); }

bool collinear(const std::array<float, 3>& a, const std::array<float, 3>& b, const std::array<float, 3>& c) {
    return CGAL::collinear(pointOf(a), pointOf(b), pointOf(c));
}

}  // namespace quarvel::tessellation::kernel
