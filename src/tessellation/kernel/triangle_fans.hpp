#pragma once

// Fans of triangles about a point that meet themselves only along the edges they share: the caps of
// many-sided cylinders, the sides of cones, large convex faces triangulated from a corner. The crossing
// tests of a surface compare every two triangles whose bounds overlap, and all triangles of a fan overlap
// at its centre, a test for every pair of its n triangles; a fan found here is given to the pair search as
// a group whose own pairs it leaves out. For the kernel's translation units that test surfaces (they
// include CGAL already).

#include "tessellation/kernel/solid_body.hpp"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <cstdint>
#include <vector>

namespace quarvel::tessellation::kernel {

// Per triangle of a surface, the fan it belongs to (fans numbered from 0), or SelfPairSearch's kNoGroup. A
// fan is a point of at least twelve triangles, one closed fan of them, each edge at it used by exactly two;
// and either flat, covering a polygon star-shaped about the centre once, or with its rim in front of the
// centre, winding once about an axis through it (the side of a cone). Where the triangles about such a
// point are no fan, each run of twelve or more of them that lie in one plane and turn one way within a
// half turn is one (a convex face of a result triangulated from its corner). Exact on the double
// coordinates. `uses`, when given, are the triangles' edge uses (see edgeUses), found already.
std::vector<std::uint32_t> fanGroups(const std::vector<CGAL::Epick::Point_3>& points, const std::vector<Triangle>& triangles,
                                     const std::vector<EdgeUse>* uses = nullptr);

}  // namespace quarvel::tessellation::kernel
