/*
 * Turns edge differences into unit normals: faceNormal tries unitCross on the corner at c0, then
 * on the diagonals, and takes the caller's vector when both come back empty.
 */
#include "tessellation/vector3.hpp"

#include <cfloat>
#include <cmath>

namespace quarvel::tessellation {

std::optional<Vec3> unitCross(const Vec3& u0, const Vec3& u1, const Vec3& v0, const Vec3& v1) noexcept {
    const Vec3 c = cross(sub(u1, u0), sub(v1, v0));
    const float length2 = dot(c, c);
    // The lower bound also turns away subnormal squares, which have lost digits, and a NaN fails
    // the comparisons, so these go on to double precision too.
    if (length2 >= FLT_MIN && length2 <= FLT_MAX) {
        const float length = std::sqrt(length2);
        return Vec3{c[0] / length, c[1] / length, c[2] / length};
    }
    // Coordinates are floats, so their differences and products cannot overflow a double.
    const double ux = double(u1[0]) - u0[0], uy = double(u1[1]) - u0[1], uz = double(u1[2]) - u0[2];
    const double vx = double(v1[0]) - v0[0], vy = double(v1[1]) - v0[1], vz = double(v1[2]) - v0[2];
    const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 0) || !std::isfinite(length)) return std::nullopt;
    return Vec3{static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length)};
}

Vec3 faceNormal(const Vec3& c0, const Vec3& c1, const Vec3& c2, const Vec3& c3, const Vec3& fallback) noexcept {
    if (auto n = unitCross(c0, c1, c0, c2)) return *n;
    // With c0 = c1 = (0,0,0), c2 = (1,0,0) and c3 = (0,1,0) the first try has zero length, while
    // the diagonals give (0,0,1).
    if (auto n = unitCross(c0, c2, c1, c3)) return *n;
    return fallback;
}

}  // namespace quarvel::tessellation
