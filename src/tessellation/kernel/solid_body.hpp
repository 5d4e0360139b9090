#pragma once

// What a solid holds, for the kernel's own translation units only (this header pulls in CGAL).
//
// A solid's surface is kept as a triangle soup in exact constructions: one point per position, triangles
// wound outward. Results of boolean operations are brought into a canonical form (see canonicalSoup), so
// the same solid gives the same triangles in the same order whatever order the operation met its
// intersections in. After each operation the result is rounded to doubles when the rounded surface is
// still a valid solid (nearly always); that keeps later operations on plain coordinates, which is far
// cheaper than carrying the whole history of exact constructions along the chain.
//
// A surface may touch itself along edges or at points (two boxes sharing an edge, a cone whose bore
// ends in a point on its cap): such a solid is still valid, but corefinement cannot take it as an
// operand, so operations on it go through a Nef polyhedron (solid_nef.cpp), built when first needed.

#include "tessellation/kernel/solid.hpp"

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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

struct Solid::Body {
    SolidStatus status = SolidStatus::NoError;
    ExactSoup soup;         // closed, outward, no crossings; empty when status is not NoError
    bool touching = false;  // the surface meets itself along an edge or at a point

    // The same solid as a Nef polyhedron: made by the operation that produced the solid, or on first use.
    mutable std::once_flag nefOnce;
    mutable std::shared_ptr<const NefSolid> nef;
};

Solid makeSolid(std::shared_ptr<const Solid::Body> body);

// A solid with a non-zero status and no geometry.
Solid failedSolid(SolidStatus status);

// The solid bounded by a closed, outward surface without crossings, brought into canonical form and
// rounded to doubles where that keeps it valid. `nef` is the same solid as a Nef polyhedron, if at hand.
Solid settledSolid(ExactSoup soup, std::shared_ptr<const NefSolid> nef = {});

// The boolean operation on two valid solids when corefinement cannot take it (solids that touch
// themselves, results that would); slow, exact, and valid for every pair of solids.
Solid nefBoolean(const Solid::Body& a, const Solid::Body& b, BooleanOp op);

// The solid bounded by a closed, consistently wound surface that may touch itself; status NotManifold
// when the surface does not split space into an inside and an outside, or is too large to take this way.
Solid solidFromTouchingSoup(ExactSoup soup);

// The canonical form of a closed, outward surface: equal positions joined, every flat region that holds
// more than one triangle (or points that carry no corner) triangulated anew from its outline, the points
// that only lie on a straight crease or inside a flat region left out, points in lexicographic order and
// triangles sorted. A surface that touches itself keeps the points where it does.
struct CanonicalSoup {
    ExactSoup soup;
    bool touching = false;
};
CanonicalSoup canonicalSoup(ExactSoup soup);

// Triangles covering the flat region bounded by the directed `segments` (outer loops counter-clockwise
// around `normal`, holes clockwise) over the `vertices` (sorted, every one used), each counter-clockwise
// around `normal`. Nothing when the region cannot be triangulated as given.
std::optional<std::vector<Triangle>> triangulateFlatRegion(const std::vector<ExactPoint>& points,
                                                          const std::vector<std::pair<Index, Index>>& segments,
                                                          const std::vector<Index>& vertices,
                                                          const ExactKernel::Vector_3& normal);

// The double nearest to an exact coordinate (within one unit in the last place), the same however the
// coordinate was constructed.
inline double roundedCoordinate(const ExactKernel::FT& x) {
    const auto interval = CGAL::to_interval(x);
    if (interval.first == interval.second) return interval.first;
    return CGAL::to_double(x.exact());
}

// Mesh and soup forms of the same manifold surface.
ExactMesh meshOfSoup(const ExactSoup& soup);
ExactSoup soupOfMesh(const ExactMesh& mesh);

}  // namespace quarvel::tessellation::kernel
