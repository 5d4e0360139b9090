#pragma once

// Reference solids for the kernel's differential test: CGAL's Nef polyhedra over exact rationals, built
// from the same single-precision triangle meshes the kernel holds, placed by the same matrices and
// combined exactly. Nothing of CGAL shows here: only reference_solid.cpp includes its (heavy) headers.
//
// A mesh may touch itself along edges or at points, and may hold shells inside shells: the solid it
// bounds is taken by parity (a point lies inside when a ray from it crosses the surface an odd number of
// times), which is what a closed, consistently wound surface bounds.

#include "tessellation/kernel/solid.hpp"

#include <array>
#include <memory>
#include <vector>

namespace quarvel::tessellation::kernel::test {

class ReferenceSolid {
public:
    ReferenceSolid();  // the empty solid

    // The mesh with its points moved by the matrix (mirrors included), each placed coordinate rounded to
    // a multiple of `step` (a power of two; exact numbers on turned points would grow without need, the
    // kernel itself snapping to a grid far coarser). Nothing when the mesh is not closed (an edge met an
    // odd number of times).
    static std::unique_ptr<ReferenceSolid> fromMesh(const MeshRecord& mesh, const Matrix3x4& placement, double step);

    friend ReferenceSolid operator+(const ReferenceSolid& a, const ReferenceSolid& b);
    friend ReferenceSolid operator^(const ReferenceSolid& a, const ReferenceSolid& b);
    friend ReferenceSolid operator-(const ReferenceSolid& a, const ReferenceSolid& b);

    [[nodiscard]] double volume() const;
    [[nodiscard]] double surfaceArea() const;
    // 1 inside, 0 outside, -1 on the boundary; exact.
    [[nodiscard]] int locate(const std::array<double, 3>& point) const;
    // The boundary as triangles, coordinates rounded to doubles (for distances).
    [[nodiscard]] std::vector<std::array<std::array<double, 3>, 3>> boundary() const;

    struct Impl;

private:
    explicit ReferenceSolid(std::shared_ptr<const Impl> impl);
    std::shared_ptr<const Impl> impl_;
};

// The sign of the determinant of (a - d, b - d, c - d), exactly on the doubles given: positive when d
// lies below the plane through a, b and c, seen turning counter-clockwise.
int orientation(const std::array<double, 3>& a, const std::array<double, 3>& b, const std::array<double, 3>& c, const std::array<double, 3>& d);

}  // namespace quarvel::tessellation::kernel::test
