#pragma once

// What a solid holds, for the kernel's own translation units only.
//
// A solid made directly (a primitive, a hull, a checked mesh) holds its surface as triangles on points
// in single precision, wound outward. A solid made by an operation holds the operation and its operands
// until something is asked of it (its status, its triangles); then the whole tree of pending operations
// below it is evaluated at once: placements are carried down to the solids made directly, their points
// are placed and snapped to one integer grid fine enough for the tree's extent (finer than single
// precision at its largest coordinate), and the operations are carried out exactly on the planes of the
// snapped surfaces (polygon_mesh.hpp). Every number then stays bounded however deep the tree is, and
// the result is exact until it is rounded for output.

#include "tessellation/kernel/plane_geometry.hpp"
#include "tessellation/kernel/polygon_mesh.hpp"
#include "tessellation/kernel/solid.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numeric>
#include <span>
#include <vector>

namespace quarvel::tessellation::kernel {

using Index = std::uint32_t;
using Triangle = std::array<Index, 3>;

// A closed surface in single precision, triangles wound outward over the points they use; for a solid
// with convex faces (boxes, cylinders), also those faces (corners counter-clockwise seen from outside),
// which stay flat when the solid is placed and snapped.
struct Surface {
    std::vector<std::array<float, 3>> points;
    std::vector<Triangle> triangles;
    std::vector<std::vector<Index>> faces;
    // Whether no two triangles meet but along the edge or at the corner they share (checked when the
    // surface was made, or convex): then only triangles that placing and snapping move need checking again.
    bool meetsOnlyAtEdges = false;
};

// Triangles on grid points (integral coordinates, held as doubles), as FloatSoup; and the same repair.
struct GridSoup {
    std::vector<std::array<double, 3>> positions;
    std::vector<Triangle> triangles;
    std::vector<Index> source;
};
void repairFlatTriangles(GridSoup& soup, bool dropSheets);
// Whether a placed and snapped leaf on grid points crosses itself (crossesItself), for the translation units
// that do not include CGAL: pairs of `unmoved` triangles and pairs within a fan (see triangle_fans.hpp) are
// left out, and a surface that a point within sees whole (see seenWholeFromMean in solid.cpp) is not searched.
bool placedLeafCrossesItself(const std::vector<GridPoint>& points, const std::vector<Triangle>& triangles, const std::vector<char>& unmoved);
// repairFlatTriangles (sheets dropped) that also folds into the neighbour across their longest edge the
// slivers thinner than `thin` single-precision steps at their largest coordinate, and the triangles turned
// over: those whose normal is not within a right angle of `facing[source]`, the way they faced before
// rounding.
void repairThinTriangles(FloatSoup& soup, const std::vector<std::array<double, 3>>& facing, float thin);

// The exact result of evaluating a tree: a polygon mesh over the tree's geometry, in grid units of
// 2^-gridShift.
struct ExactSolid {
    std::shared_ptr<const PlaneGeometry> geometry;
    PolygonMesh mesh;
    int gridShift = 0;
};

struct Bounds {
    std::array<double, 3> lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    void add(const std::array<double, 3>& p) {
        for (std::size_t k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    [[nodiscard]] bool empty() const { return lo[0] > hi[0]; }
};

using BodyPtr = std::shared_ptr<const Solid::Body>;

// An operation a solid waits for; None for a solid that holds its surface itself.
enum class Deferred : std::uint8_t { None, Union, Intersection, Difference, Transform };

struct Solid::Body {
    Body() = default;
    Body(const Body&) = delete;
    Body& operator=(const Body&) = delete;
    ~Body();

    // The solid itself, once evaluated: the body's own fields for a solid made directly, the result's
    // for one that waited for an operation.
    const Body& evaluated() const;
    [[nodiscard]] bool isReady() const noexcept { return deferred == Deferred::None || ready.load(std::memory_order_acquire); }

    // A solid made directly, or the result of an evaluation: at most one of surface and exact is set.
    SolidStatus status = SolidStatus::NoError;
    std::shared_ptr<const Surface> surface;
    std::shared_ptr<const ExactSolid> exact;
    Bounds bounds;  // encloses every point (empty for the empty solid)

    // The written surface and its check, made once (solid_rounding.cpp).
    mutable std::once_flag roundedOnce;
    mutable std::shared_ptr<const MeshRecord> rounded;
    mutable SolidStatus roundedStatus = SolidStatus::NoError;
    mutable MeshDefects roundedDefects;  // counted where the check fails

    // A solid made by an operation: the operands (two; one for a Transform, with its matrix), kept after
    // it is evaluated, so that a larger tree that uses it is evaluated from the same solids made directly
    // whether or not it was evaluated before (the result never depends on what was asked first).
    Deferred deferred = Deferred::None;
    Matrix3x4 matrix{};
    [[nodiscard]] const std::vector<BodyPtr>& operandsOf() const { return operands; }
    // Nesting of operations below this one that one evaluation opens up, bounded so that nothing walks
    // unboundedly deep: past the bound, the operands are evaluated when the operation is made
    // (`sealsOperands`), and every tree that holds them takes them as they were evaluated.
    std::uint32_t depth = 0;
    bool sealsOperands = false;

    [[nodiscard]] bool isEmptySolid() const { return !surface && (!exact || exact->mesh.faces.empty()); }

private:
    friend Solid deferredSolid(Deferred kind, std::vector<BodyPtr> operands, const Matrix3x4& matrix);

    std::vector<BodyPtr> operands;
    mutable std::once_flag evaluateOnce;
    mutable std::atomic<bool> ready{false};
    mutable BodyPtr result;
};

// A solid made directly from its surface (bounds computed here); the empty solid when it has no triangles.
BodyPtr surfaceBody(Surface surface);
// The result of an evaluation.
BodyPtr exactBody(ExactSolid exact, const Bounds& bounds);
const BodyPtr& emptyBody();
BodyPtr failedBody(SolidStatus status);

Solid makeSolid(BodyPtr body);
Solid failedSolid(SolidStatus status);

// A solid that waits for the operation `kind` on `operands` (solid_csg.cpp).
Solid deferredSolid(Deferred kind, std::vector<BodyPtr> operands, const Matrix3x4& matrix = {});
// Carries out the pending tree below `root` (solid_csg.cpp).
BodyPtr evaluateTree(const Solid::Body& root);

// Whether every value is finite (parameters of primitives, points, matrices).
inline bool allFinite(std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The uses of the edges of a triangle soup over `pointCount` points, grouped by edge: a use is a corner
// c (triangle c / 3, the edge from its corner c % 3 to the next), in ascending order of (smaller point,
// larger point, corner). Linear in the size of the soup.
struct EdgeUse {
    Index lo, hi, corner;
    bool forward;  // the edge runs from lo to hi
};
std::vector<EdgeUse> edgeUses(const std::vector<Triangle>& triangles, std::size_t pointCount);

// The parts of a closed surface: its triangles joined across edges (`uses`, see edgeUses), also where more
// than two meet. Per part, six times the volume it encloses as wound (measured from a corner of its own)
// with a bound on the rounding of that sum, and whether another part's bounds overlap its inside (it may
// then be a hollow in that part, or hold one).
struct SurfaceParts {
    std::vector<Index> of;  // per triangle, its part
    std::vector<double> volume, tolerance;
    std::vector<char> reached;
    std::vector<Bounds> bounds;  // per part
    // Wound inside out, and out of reach of every other part: a solid turned over, not a hollow.
    [[nodiscard]] bool turnedOver(Index part) const { return !reached[part] && volume[part] < -tolerance[part]; }
};
SurfaceParts surfaceParts(const std::vector<std::array<double, 3>>& points, const std::vector<Triangle>& triangles,
                          const std::vector<EdgeUse>& uses);

// How the triangles at an edge met more than twice lie around it, exactly on the double coordinates:
// each wound against the next (the surface touches itself there: solids meeting along the edge), or not
// (it runs through itself there, or a part of it is wound inside out), or undecided: two of them in one
// half-plane (folded onto each other) or one without area, which the checks for those tell.
// Per triangle, its corner opposite the edge and whether it runs from `p` to `q`.
enum class AroundEdge { Alternating, NotAlternating, Undecided };
struct EdgeSide {
    std::array<double, 3> third;
    bool fromP;
};
AroundEdge trianglesAroundEdge(const std::array<double, 3>& p, const std::array<double, 3>& q, std::vector<EdgeSide> sides);

// Union-find over indices; the smaller root stays the root of a joined group.
struct UnionFind {
    std::vector<Index> parent;
    explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), Index{0}); }
    Index find(Index i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    }
    void unite(Index a, Index b) {
        a = find(a);
        b = find(b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
};

}  // namespace quarvel::tessellation::kernel
