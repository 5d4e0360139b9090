#pragma once

// What a solid holds, for the kernel's own translation units only (this header pulls in CGAL).
//
// Solids are kept in exact constructions: chained booleans on rounded coordinates produced
// self-intersecting results. After each operation the result is rounded to doubles when the rounded
// surface is still a valid solid (nearly always); that keeps later operations on plain coordinates,
// which is far cheaper than carrying the whole history of exact constructions along the chain.

#include "tessellation/kernel/solid.hpp"

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>

#include <memory>

namespace quarvel::tessellation::kernel {

using ExactKernel = CGAL::Exact_predicates_exact_constructions_kernel;
using DoubleKernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using ExactMesh = CGAL::Surface_mesh<ExactKernel::Point_3>;
using DoubleMesh = CGAL::Surface_mesh<DoubleKernel::Point_3>;

struct Solid::Body {
    SolidStatus status = SolidStatus::NoError;
    ExactMesh mesh;  // closed, outward, free of self-intersections; empty when status is not NoError
};

Solid makeSolid(std::shared_ptr<const Solid::Body> body);

// A solid with a non-zero status and no geometry.
Solid failedSolid(SolidStatus status);

// The solid bounded by a mesh that is known to be valid; an empty mesh gives the empty solid.
// Rounds the coordinates to doubles when that keeps the surface valid.
Solid settledSolid(ExactMesh mesh);

// The mesh with each flat region that has vertices inside it triangulated anew from its outline, or
// the mesh itself when nothing is to be gained or a region cannot be rebuilt.
ExactMesh mergeCoplanarFaces(const ExactMesh& mesh);

// The exact mesh of a valid double-precision mesh (coordinates carried over unchanged).
ExactMesh toExactMesh(const DoubleMesh& mesh);

}  // namespace quarvel::tessellation::kernel
