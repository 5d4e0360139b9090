#pragma once

// Faces shared by the shapes whose profile is swept around the z axis: flat caps (rings and fans), the
// walls that close a partial sweep, and the normal of a sloped surface of revolution.

#include "tessellation/angular_sampling.hpp"
#include "tessellation/mesh.hpp"
#include "tessellation/mesh_emitters.hpp"
#include "tessellation/mesh_size.hpp"

#include <span>

namespace quarvel::tessellation {

inline constexpr float kNoRadius = 1e-9f;  // radii below this close to a point on the axis

// One plane of a profile: inner and outer radius at height z.
struct ProfilePlane {
    float z = 0;
    float rMin = 0;
    float rMax = 0;
};

// The outward normal of the surface from radius r0 at z0 to radius r1 at z1 (z1 above z0), as a radial
// part and a z part: (z1 - z0, r0 - r1) normalized; a purely radial 1, 0 for a surface without extent.
// Walls that stand straight get exactly the radial unit normal.
struct SlopeNormal {
    float radial = 1;
    float axial = 0;
};
SlopeNormal slopeNormal(float r0, float z0, float r1, float z1) noexcept;

// A flat cap over `count` steps of a closed or open loop: a ring of quadrilaterals between the loops at
// rMin and rMax when rMin > 0, otherwise a fan of triangles around `centre`. `point(k, r)` is sample k of
// the loop at radius r; `forward` keeps the samples' order (counter-clockwise seen from the side the
// cap faces), otherwise it is reversed. Every vertex takes `normal`.
template <class PointAt>
void addFlatCap(Mesh& mesh, std::size_t count, const PointAt& point, const Vec3& centre, float rMin, float rMax,
                const Vec3& normal, bool forward) {
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t a = forward ? k : k + 1;
        const std::size_t b = forward ? k + 1 : k;
        if (rMin > 0) {
            addQuad(mesh, vertex(point(a, rMin), normal), vertex(point(a, rMax), normal),
                    vertex(point(b, rMax), normal), vertex(point(b, rMin), normal));
        } else {
            addTriangle(mesh, vertex(centre, normal), vertex(point(a, rMax), normal), vertex(point(b, rMax), normal));
        }
    }
}

// A cap at height z, facing up (`top`) or down, around the z axis.
void countCap(MeshSize& size, std::int32_t segments, float rMin);
void addCap(Mesh& mesh, const RingSamples& ring, float rMin, float rMax, float z, bool top);

// The bottom cap at the first plane of a profile and the top cap at its last, each left out when its
// plane's rMax is below kNoRadius (the surface closes on the axis there).
void countProfileCaps(MeshSize& size, std::int32_t segments, std::span<const ProfilePlane> profile);
void addProfileCaps(Mesh& mesh, const RingSamples& ring, std::span<const ProfilePlane> profile);

// Walls at the first and the last sample angle of a partial sweep, one quadrilateral per pair of
// consecutive profile planes at different heights on each (split into triangles where planes sharing a
// height put more corners on its edges): the start wall faces towards decreasing angle, the end wall
// towards increasing angle. Radii not above 0 lie on the axis.
void countEndWalls(MeshSize& size, std::span<const ProfilePlane> profile);
void addEndWalls(Mesh& mesh, const RingSamples& ring, std::span<const ProfilePlane> profile);

}  // namespace quarvel::tessellation
