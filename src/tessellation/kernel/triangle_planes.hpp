#pragma once

// The side of a triangle's plane that a point lies on, exactly: CGAL::orientation(a, b, c, p) for the
// triangle's corners a, b, c, always. The crossing tests of a surface ask it of many points against each
// triangle; here the triangle's normal is worked out once, and each point's side is the sign of one dot
// product, trusted where it clears the bound on its rounding error (the bound of the fast filter of that
// orientation: the same determinant of differences, expanded along the point's row); where it does not,
// or where the values are too small or too large for that bound, CGAL's exact orientation decides. A
// point in the plane across an axis that holds the triangle is on it, as its coordinate tells. For the
// kernel's translation units that test surfaces (they include CGAL already).

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace quarvel::tessellation::kernel {

class TrianglePlane {
public:
    using Point = CGAL::Epick::Point_3;

    TrianglePlane(const Point& a, const Point& b, const Point& c) {
        const std::array<double, 3> u{b.x() - a.x(), b.y() - a.y(), b.z() - a.z()};
        const std::array<double, 3> v{c.x() - a.x(), c.y() - a.y(), c.z() - a.z()};
        normal_ = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        for (std::size_t k = 0; k < 3; ++k) {
            reach_[k] = std::max(std::abs(u[k]), std::abs(v[k]));
            if (u[k] == 0 && v[k] == 0 && across_ == kNone) across_ = static_cast<int>(k);
        }
    }

    // CGAL::orientation(a, b, c, p), given the corners the plane was made of.
    [[nodiscard]] CGAL::Orientation side(const Point& a, const Point& b, const Point& c, const Point& p) const {
        if (const std::optional<CGAL::Orientation> s = quickSide(a, p)) return *s;
        return CGAL::orientation(a, b, c, p);
    }

    // The same where it is told without exact arithmetic, or nothing: for a test that only passes by what
    // is surely so, and would pay for an exact zero twice.
    [[nodiscard]] std::optional<CGAL::Orientation> quickSide(const Point& a, const Point& p) const {
        const std::array<double, 3> w{p.x() - a.x(), p.y() - a.y(), p.z() - a.z()};
        // A point in the plane across an axis that holds the triangle (a cap, a face of a box): exactly
        // zero, which no bound can tell.
        if (across_ != kNone && w[static_cast<std::size_t>(across_)] == 0) return CGAL::COPLANAR;
        const double det = w[0] * normal_[0] + w[1] * normal_[1] + w[2] * normal_[2];
        std::array<double, 3> reach{};
        for (std::size_t k = 0; k < 3; ++k) reach[k] = std::max(reach_[k], std::abs(w[k]));
        const auto [least, most] = std::minmax({reach[0], reach[1], reach[2]});
        // Below, the bound itself could underflow; above, the products could overflow.
        if (least >= 1e-97 && most < 1e102) {
            const double bound = 5.1107127829973299e-15 * reach[0] * reach[1] * reach[2];
            if (det > bound) return CGAL::POSITIVE;
            if (det < -bound) return CGAL::NEGATIVE;
        }
        return std::nullopt;
    }

private:
    static constexpr int kNone = -1;
    std::array<double, 3> normal_{};  // (b - a) x (c - a)
    std::array<double, 3> reach_{};   // per axis, the larger of |b - a| and |c - a|
    int across_ = kNone;              // an axis along which the corners have one coordinate
};

}  // namespace quarvel::tessellation::kernel
