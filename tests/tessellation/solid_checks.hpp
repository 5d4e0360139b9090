#pragma once

// Measures of the geometry kernel's solids for its tests: the volume a mesh record encloses, and the
// placements and polygon areas the expected values are made of.

#include "tessellation/kernel/solid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quarvel::tessellation::kernel::test {

// Signed enclosed volume: positive when the triangles are wound outward.
inline double volume(const MeshRecord& m) {
    double v = 0;
    for (std::size_t t = 0; t + 2 < m.triVerts.size(); t += 3) {
        const float* a = &m.vertProperties[m.triVerts[t] * m.numProp];
        const float* b = &m.vertProperties[m.triVerts[t + 1] * m.numProp];
        const float* c = &m.vertProperties[m.triVerts[t + 2] * m.numProp];
        v += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
              double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
              double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) /
             6;
    }
    return v;
}

inline Matrix3x4 translation(double x, double y, double z) { return {1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, z}; }

// Whether two solids are the same solid: equal volumes, and neither has anything outside the other.
inline testing::AssertionResult sameSolid(const Solid& a, const Solid& b, double tolerance) {
    const double va = volume(a.toMesh()), vb = volume(b.toMesh());
    const double outside = volume((a - b).toMesh()), inside = volume((b - a).toMesh());
    if (std::abs(va - vb) <= tolerance && std::abs(outside) <= tolerance && std::abs(inside) <= tolerance) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "volumes " << va << " and " << vb << ", differences " << outside << " and " << inside;
}

// Area of the regular polygon of n corners on a circle of radius r.
inline double polygonArea(double r, int n) { return 0.5 * n * r * r * std::sin(2 * std::numbers::pi / n); }

}  // namespace quarvel::tessellation::kernel::test
