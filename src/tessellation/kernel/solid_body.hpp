#pragma once

// What a solid holds, for the kernel's own translation units only (this header pulls in CGAL).
//
// A solid's surface is kept as a triangle soup in exact constructions: one point per position, triangles
// wound outward. Operations are not carried out when they are called: a solid made by an operation holds
// the operation and its operands, and is evaluated when something is asked of it (its status, its
// triangles). Evaluation sees the whole tree of pending operations at once, so it can batch them: a chain
// of differences subtracts the union of its tools in one operation, the union of many solids joins the
// ones that lie apart without any intersection work, and placements reach the solids they move. Inputs
// are checked once, when they are made; results of operations stay exact and are neither rounded nor
// checked again until they are written (solid_rounding.cpp). The evaluated result is brought into a
// canonical form (see canonicalSoup), so the same solid gives the same triangles in the same order
// whatever order the operations met their intersections in.
//
// A surface may touch itself along edges or at points (two boxes sharing an edge, a cone whose bore
// ends in a point on its cap): such a solid is still valid, but corefinement cannot take it as an
// operand, so operations on it go through a Nef polyhedron (solid_nef.cpp), built when first needed.

#include "tessellation/kernel/solid.hpp"

#include <CGAL/Bbox_3.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quarvel::tessellation::kernel {

using ExactKernel = CGAL::Exact_predicates_exact_constructions_kernel;
using DoubleKernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using ExactPoint = ExactKernel::Point_3;
using ExactMesh = CGAL::Surface_mesh<ExactPoint>;
using DoubleMesh = CGAL::Surface_mesh<DoubleKernel::Point_3>;
using Index = std::uint32_t;
using Triangle = std::array<Index, 3>;

enum class BooleanOp { Union, Intersection, Difference };

struct ExactSoup {
    std::vector<ExactPoint> points;
    std::vector<Triangle> triangles;
};

struct NefSolid;  // defined where Nef polyhedra are (solid_nef.cpp)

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
    // The same as a shared pointer (`self` is this body's own pointer).
    static BodyPtr evaluatedPointer(const BodyPtr& self);
    [[nodiscard]] bool isReady() const noexcept { return deferred == Deferred::None || ready.load(std::memory_order_acquire); }

    // A solid made directly.
    SolidStatus status = SolidStatus::NoError;
    ExactSoup soup;         // closed, outward, no crossings; empty when status is not NoError
    bool touching = false;  // the surface meets itself along an edge or at a point
    bool canonical = false; // the soup is in canonical form
    CGAL::Bbox_3 bounds;    // encloses every point (conservatively, from their intervals)

    // The same solid as a Nef polyhedron: made by the operation that produced the solid, or on first use.
    mutable std::once_flag nefOnce;
    mutable std::shared_ptr<const NefSolid> nef;

    // The same solid as corefinement takes it best (see solid_boolean.cpp), on first use; empty when it is that already.
    mutable std::once_flag preparedOnce;
    mutable BodyPtr prepared;

    // A solid waiting for an operation: the operands (two; one for a Transform, with its matrix), released
    // once evaluated.
    Deferred deferred = Deferred::None;
    Matrix3x4 matrix{};
    [[nodiscard]] std::vector<BodyPtr> pendingOperands() const;
    // Deferred operations nested below this one that evaluation cannot fold into it; bounded so that
    // evaluation never recurses deeply.
    std::uint32_t depth = 0;

private:
    friend Solid deferredSolid(Deferred kind, std::vector<BodyPtr> operands, const Matrix3x4& matrix);

    mutable std::mutex operandsMutex;
    mutable std::vector<BodyPtr> operands;
    mutable std::once_flag evaluateOnce;
    mutable std::atomic<bool> ready{false};
    mutable BodyPtr result;
};

// A valid solid made directly from its surface; its bounds are computed here.
BodyPtr solidBody(ExactSoup soup, bool touching, bool canonical, std::shared_ptr<const NefSolid> nef = {});

// The empty solid, and a solid with a non-zero status and no geometry.
const BodyPtr& emptyBody();
BodyPtr failedBody(SolidStatus status);

Solid makeSolid(BodyPtr body);
Solid failedSolid(SolidStatus status);

// A solid that waits for the operation `kind` on `operands` (solid_csg.cpp).
Solid deferredSolid(Deferred kind, std::vector<BodyPtr> operands, const Matrix3x4& matrix = {});

// The result of one boolean operation on two evaluated solids, by corefinement where it can take them
// and by the exact fallback otherwise, in canonical form; shortcuts for failed and empty operands, and
// for solids apart (whose union is both side by side, not canonical).
BodyPtr combineBodies(const BodyPtr& a, const BodyPtr& b, BooleanOp op);

// Valid solids that do not touch each other, side by side in one surface; those whose surfaces touch
// themselves are joined through the exact fallback, which they need anyway.
BodyPtr sideBySide(const std::vector<BodyPtr>& parts);

// The boolean operation on two valid solids when corefinement cannot take it (solids that touch
// themselves, results that would); slow, exact, and valid for every pair of solids.
BodyPtr nefBoolean(const Solid::Body& a, const Solid::Body& b, BooleanOp op);

// The solid bounded by a closed, consistently wound surface that may touch itself; status NotManifold
// when the surface does not split space into an inside and an outside, or is too large to take this way.
BodyPtr solidFromTouchingSoup(ExactSoup soup);

// What an operation tells about the triangles of its result: which ones it cut out of a face of an
// operand (and that face's plane), the others being triangles of an operand as they were.
inline constexpr Index kNotCut = static_cast<Index>(-1);
inline constexpr Index kCutFromUnknown = kNotCut - 1;
struct CutFaces {
    // Per triangle, the face it was cut from (an index into `planes`), kCutFromUnknown for one made anew
    // in a plane not known otherwise, or kNotCut. Empty when every triangle was made anew.
    std::vector<Index> from;
    // Three corners of each face that was cut.
    std::vector<std::array<ExactPoint, 3>> planes;

    // Every one of n triangles as it was.
    static CutFaces none(std::size_t n) { return {std::vector<Index>(n, kNotCut), {}}; }
};

// The solid of an exact surface just made by an operation, brought into canonical form (see
// canonicalSoup).
BodyPtr canonicalBody(ExactSoup soup, CutFaces cut = {}, std::shared_ptr<const NefSolid> nef = {});

// Whether two solids' bounds are apart by a strict gap, which proves that the solids do not touch.
bool separated(const Solid::Body& a, const Solid::Body& b);

// The canonical form of a closed, outward surface: equal positions joined, every flat region that holds
// a triangle an operation cut and more than one triangle (or points that carry no corner) triangulated
// anew from its outline, the points that only lie on a straight crease or inside such regions left out,
// points in lexicographic order and triangles sorted. Triangles an operation took over unchanged keep
// their triangulation, which is as deterministic as the operands were: only cut faces are triangulated
// in an order that depends on where the operation's working storage lay in memory. A surface that
// touches itself keeps the points where it does.
struct CanonicalSoup {
    ExactSoup soup;
    bool touching = false;
};
CanonicalSoup canonicalSoup(ExactSoup soup, CutFaces cut = {});

// The uses of the edges of a triangle soup over `pointCount` points, grouped by edge: a use is a corner
// c (triangle c / 3, the edge from its corner c % 3 to the next), in ascending order of (smaller point,
// larger point, corner). Linear in the size of the soup.
struct EdgeUse {
    Index lo, hi, corner;
    bool forward;  // the edge runs from lo to hi
};
std::vector<EdgeUse> edgeUses(const std::vector<Triangle>& triangles, std::size_t pointCount);

// Triangles covering the flat region bounded by the directed `segments` (outer loops counter-clockwise
// around `normal`, holes clockwise) over the `vertices` (sorted, every one used), each counter-clockwise
// around `normal`. Nothing when the region cannot be triangulated as given.
std::optional<std::vector<Triangle>> triangulateFlatRegion(const std::vector<ExactPoint>& points,
                                                          const std::vector<std::pair<Index, Index>>& segments,
                                                          const std::vector<Index>& vertices,
                                                          const ExactKernel::Vector_3& normal);

// Points where this many triangles or more meet are looked at as fans: the triangles of a cap fanned from
// its centre all overlap there.
constexpr Index kFanDegree = 12;

// Whether every value is finite (parameters of primitives, points, matrices).
inline bool allFinite(std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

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

// The float nearest to coordinate k of an exact point, the same however the point was constructed: the
// interval around it nearly always decides; otherwise the exact value does. Read from the point's
// intervals: asking a point for a coordinate makes a new lazy number each time.
inline float roundedCoordinate(const ExactPoint& p, int k) {
    const auto& interval = CGAL::approx(p)[k];
    const auto lo = static_cast<float>(interval.inf()), hi = static_cast<float>(interval.sup());
    if (lo == hi) return lo;
    return static_cast<float>(CGAL::to_double(CGAL::exact(p)[k]));
}

// Coordinate k of a point as an interval (a single double when that is its exact value).
inline std::pair<double, double> coordinateInterval(const ExactPoint& p, int k) {
    const auto& interval = CGAL::approx(p)[k];
    return {interval.inf(), interval.sup()};
}

// Mesh and soup forms of the same manifold surface. `faceMarks`, one per face index of the mesh, is
// carried over to `triangleMarks`, one per triangle of the soup.
ExactMesh meshOfSoup(const ExactSoup& soup);
ExactSoup soupOfMesh(const ExactMesh& mesh, const std::vector<Index>& faceMarks, std::vector<Index>& triangleMarks);

}  // namespace quarvel::tessellation::kernel
