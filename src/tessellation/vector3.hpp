#pragma once

// Single-precision 3-vectors for mesh building, stored as the arrays of ir::render::Vertex.

#include <array>
#include <optional>

namespace quarvel::tessellation {

using Vec3 = std::array<float, 3>;

inline Vec3 sub(const Vec3& a, const Vec3& b) noexcept { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

inline Vec3 cross(const Vec3& a, const Vec3& b) noexcept {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline float dot(const Vec3& a, const Vec3& b) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// normalize((u1 - u0) x (v1 - v0)) in single precision. Where that has no direction in single precision
// (a zero or underflowing length, or an overflowing one) it is retried in double precision, and when the
// vectors really are parallel or not finite there is no normal: never a NaN.
std::optional<Vec3> unitCross(const Vec3& u0, const Vec3& u1, const Vec3& v0, const Vec3& v1) noexcept;

// The flat normal of the face c0 c1 c2 c3 (c3 = c2 for a triangle): normalize((c1 - c0) x (c2 - c0));
// when the first corner triangle is degenerate, the cross product of the diagonals; `fallback` for a
// face without area.
Vec3 faceNormal(const Vec3& c0, const Vec3& c1, const Vec3& c2, const Vec3& c3, const Vec3& fallback) noexcept;

}  // namespace quarvel::tessellation
