#include "tessellation/revolved_faces.hpp"

#include <cmath>

namespace quarvel::tessellation {

namespace {

constexpr Vec3 kUp{0, 0, 1};
constexpr Vec3 kDown{0, 0, -1};

float onAxisIfNotPositive(float r) noexcept { return r > 0 ? r : 0.0f; }

}  // namespace

SlopeNormal slopeNormal(float r0, float z0, float r1, float z1) noexcept {
    const float dz = z1 - z0;
    const float dr = r1 - r0;
    const float length = std::sqrt(dr * dr + dz * dz);
    if (!(length > 0)) return {};
    return {dz / length, (r0 - r1) / length};
}

void countCap(MeshSize& size, std::int32_t segments, float rMin) {
    if (rMin > 0) {
        size.addQuads(static_cast<std::uint64_t>(segments));
    } else {
        size.addTriangles(static_cast<std::uint64_t>(segments));
    }
}

void addCap(Mesh& mesh, const RingSamples& ring, float rMin, float rMax, float z, bool top) {
    // Walking from a_i to a_{i+1} runs counter-clockwise seen from above.
    const auto point = [&ring, z](std::size_t k, float r) { return ring.point(k, r, z); };
    addFlatCap(mesh, ring.segments(), point, Vec3{0, 0, z}, rMin, rMax, top ? kUp : kDown, top);
}

void countEndWalls(MeshSize& size, std::size_t planes) {
    if (planes > 1) size.addQuads(2 * (planes - 1));
}

void addEndWalls(Mesh& mesh, const RingSamples& ring, std::span<const ProfilePlane> profile) {
    const std::size_t last = ring.segments();
    const Vec3 startNormal{ring.sin[0], -ring.cos[0], 0};
    const Vec3 endNormal{-ring.sin[last], ring.cos[last], 0};
    for (std::size_t k = 1; k < profile.size(); ++k) {
        const ProfilePlane& p = profile[k - 1];
        const ProfilePlane& c = profile[k];
        const float pIn = onAxisIfNotPositive(p.rMin), cIn = onAxisIfNotPositive(c.rMin);
        addQuad(mesh, vertex(ring.point(0, p.rMax, p.z), startNormal), vertex(ring.point(0, c.rMax, c.z), startNormal),
                vertex(ring.point(0, cIn, c.z), startNormal), vertex(ring.point(0, pIn, p.z), startNormal));
    }
    for (std::size_t k = 1; k < profile.size(); ++k) {
        const ProfilePlane& p = profile[k - 1];
        const ProfilePlane& c = profile[k];
        const float pIn = onAxisIfNotPositive(p.rMin), cIn = onAxisIfNotPositive(c.rMin);
        addQuad(mesh, vertex(ring.point(last, pIn, p.z), endNormal), vertex(ring.point(last, cIn, c.z), endNormal),
                vertex(ring.point(last, c.rMax, c.z), endNormal), vertex(ring.point(last, p.rMax, p.z), endNormal));
    }
}

}  // namespace quarvel::tessellation
