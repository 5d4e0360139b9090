#pragma once

// Convex hulls of point sets, for the kernel's own use. Every decision on which side of a plane a point
// lies is exact, so the hull is a closed, outward, convex surface on the input points themselves: no
// triangle has collinear corners and no rounding tolerance drops or admits a point. Needs no CGAL.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quarvel::tessellation::kernel {

struct HullTriangles {
    // The input points the hull passes through, as indices into the input, ascending.
    std::vector<std::uint32_t> vertices;
    // Corners as indices into `vertices`, counter-clockwise seen from outside.
    std::vector<std::array<std::uint32_t, 3>> triangles;
};

// The convex hull of finite points (fewer than 2^32 of them). Nothing for fewer than four points or
// points that span no volume (all coplanar, collinear or equal).
HullTriangles convexHull(std::span<const std::array<double, 3>> points);

}  // namespace quarvel::tessellation::kernel
