/*
 * Appends faces to a mesh as fresh vertices followed by indices counted from the vertex total
 * before the append, which is why both emitters read that base first. A quadrilateral's corner
 * positions go through a diagonal test that picks one of two index patterns.
 */
#include "tessellation/mesh_emitters.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace quarvel::tessellation {

namespace {

std::uint32_t nextIndex(const Mesh& mesh) noexcept { return static_cast<std::uint32_t>(mesh.vertices.size()); }

float squaredDistance(const Vec3& a, const Vec3& b) noexcept {
    const Vec3 d = sub(a, b);
    return dot(d, d);
}

// The diagonal's endpoints as (smaller, larger) in lexicographic x, y, z order.
std::pair<Vec3, Vec3> orderedEndpoints(const Vec3& a, const Vec3& b) {
    return b < a ? std::pair{b, a} : std::pair{a, b};
}

bool splitAlong02(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3) {
    const float d02 = squaredDistance(p0, p2);
    const float d13 = squaredDistance(p1, p3);
    // The tolerance is on squared lengths: 4 against 5 differ by 1, far above 5e-6, so the shorter
    // wins. The 1e-12 floor keeps the tolerance above zero when both diagonals collapse to points.
    if (std::fabs(d02 - d13) > std::max(std::max(d02, d13), 1e-12f) * 1e-6f) return d02 < d13;
    return orderedEndpoints(p0, p2) < orderedEndpoints(p1, p3);
}

}  // namespace

void addTriangle(Mesh& mesh, const Vertex& a, const Vertex& b, const Vertex& c) {
    const std::uint32_t base = nextIndex(mesh);
    mesh.vertices.insert(mesh.vertices.end(), {a, b, c});
    mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2});
}

void addQuad(Mesh& mesh, const Vertex& c0, const Vertex& c1, const Vertex& c2, const Vertex& c3) {
    const std::uint32_t base = nextIndex(mesh);
    mesh.vertices.insert(mesh.vertices.end(), {c0, c1, c2, c3});
    if (splitAlong02(c0.position, c1.position, c2.position, c3.position)) {
        mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    } else {
        // With base 8 this gives 8 9 11 and 9 10 11, both turning the same way as c0 to c3.
        mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 3, base + 1, base + 2, base + 3});
    }
}

}  // namespace quarvel::tessellation
