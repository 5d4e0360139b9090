/*
 * Rebuilds a mesh that contains triangles without area. Vertices at equal positions are first
 * joined into a soup, because faces with separate vertices show no common edges; the kernel then
 * repairs the soup, and the result is written back as separate triangles. Each repaired triangle
 * names the mesh triangle it came from, and that one supplies its normals. The old mesh must
 * therefore stay readable until the new one is complete.
 */
#include "tessellation/flat_triangles.hpp"

#include "tessellation/kernel/solid.hpp"
#include "tessellation/mesh_emitters.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace quarvel::tessellation {

namespace {

// `t` is the position of the triangle's first index, not the triangle's number.
bool flatAt(const Mesh& mesh, std::size_t t) {
    return kernel::collinear(mesh.vertices[mesh.indices[t]].position, mesh.vertices[mesh.indices[t + 1]].position,
                             mesh.vertices[mesh.indices[t + 2]].position);
}

// The normal at `p` inside the triangle of the three vertices, blended from theirs by barycentric
// weights; the first vertex's normal when the triangle has no area.
Vec3 normalInside(const Vertex& v0, const Vertex& v1, const Vertex& v2, const Vec3& p) {
    // Widened to double before subtracting, so that close positions lose less in the difference.
    const auto diff = [](const Vec3& a, const Vec3& b) {
        return std::array<double, 3>{double(a[0]) - b[0], double(a[1]) - b[1], double(a[2]) - b[2]};
    };
    const auto crossD = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const auto dotD = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    const auto n = crossD(diff(v1.position, v0.position), diff(v2.position, v0.position));
    // The squared length of the cross product, not the area itself; dividing by it scales the
    // weights to a sum of one.
    const double area = dotD(n, n);
    if (!(area > 0)) return v0.normal;
    // For corners (0,0,0), (2,0,0), (0,2,0) and p = (1,0,0), n is (0,0,4) and `area` 16; w0 = 2 *
    // 4 / 16 = 0.5, w1 is also 0.5 and w2 is 0, so the normal is blended from the first two
    // vertices alone.
    const double w0 = dotD(crossD(diff(v1.position, p), diff(v2.position, p)), n) / area;
    const double w1 = dotD(crossD(diff(v2.position, p), diff(v0.position, p)), n) / area;
    const double w2 = 1 - w0 - w1;
    std::array<double, 3> blend{};
    for (int k = 0; k < 3; ++k) blend[k] = w0 * v0.normal[k] + w1 * v1.normal[k] + w2 * v2.normal[k];
    const double length = std::sqrt(dotD(blend, blend));
    // Opposing normals can cancel to length zero, and bad input can give NaN or infinity; neither
    // may reach the division.
    if (!(length > 0) || !std::isfinite(length)) return v0.normal;
    return {static_cast<float>(blend[0] / length), static_cast<float>(blend[1] / length), static_cast<float>(blend[2] / length)};
}

}  // namespace

void foldFlatTriangles(Mesh& mesh) {
    bool any = false;
    // Stops at the first flat triangle. An empty index list finds none and returns with the mesh
    // untouched.
    for (std::size_t t = 0; t + 2 < mesh.indices.size() && !any; t += 3) any = flatAt(mesh, t);
    if (!any) return;

    // Faces carry their own vertices: join those at one position to see across edges.
    kernel::FloatSoup soup;
    std::map<Vec3, std::uint32_t> ids;
    // Maps each mesh vertex to its joined position. Positions must match exactly, without
    // tolerance: a box corner held by three faces becomes one id.
    std::vector<std::uint32_t> joined(mesh.vertices.size());
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
        const Vec3& p = mesh.vertices[v].position;
        const Vec3 key{p[0] + 0.0f, p[1] + 0.0f, p[2] + 0.0f};  // -0 and +0 are one point
        const auto [it, inserted] = ids.try_emplace(key, static_cast<std::uint32_t>(soup.positions.size()));
        if (inserted) soup.positions.push_back(key);
        joined[v] = it->second;
    }
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        soup.triangles.push_back({joined[mesh.indices[t]], joined[mesh.indices[t + 1]], joined[mesh.indices[t + 2]]});
        // The repair may change the list of triangles, so the original triangle's number travels
        // with each one; the loop below relies on it instead of the place in the list.
        soup.source.push_back(static_cast<std::uint32_t>(t / 3));
    }
    kernel::repairFlatTriangles(soup, false);

    Mesh out;
    out.ok = mesh.ok;
    out.diagnostics = std::move(mesh.diagnostics);
    // Three vertices per triangle: a quadrilateral that shared four vertices between two triangles
    // is written out with six.
    out.vertices.reserve(3 * soup.triangles.size());
    out.indices.reserve(3 * soup.triangles.size());
    for (std::size_t i = 0; i < soup.triangles.size(); ++i) {
        const auto& t = soup.triangles[i];
        if (kernel::collinear(soup.positions[t[0]], soup.positions[t[1]], soup.positions[t[2]])) continue;  // nothing to fold into
        const std::size_t s = 3 * std::size_t{soup.source[i]};
        const Vertex& v0 = mesh.vertices[mesh.indices[s]];
        const Vertex& v1 = mesh.vertices[mesh.indices[s + 1]];
        const Vertex& v2 = mesh.vertices[mesh.indices[s + 2]];
        std::array<Vertex, 3> corners;
        for (int k = 0; k < 3; ++k) {
            const Vec3& p = soup.positions[t[static_cast<std::size_t>(k)]];
            const std::uint32_t id = t[static_cast<std::size_t>(k)];
            // A corner the source triangle already had keeps its vertex, normal included. Ids are
            // compared rather than vertex indices, since the soup knows only joined positions.
            if (joined[mesh.indices[s]] == id) {
                corners[k] = v0;
            } else if (joined[mesh.indices[s + 1]] == id) {
                corners[k] = v1;
            } else if (joined[mesh.indices[s + 2]] == id) {
                corners[k] = v2;
            } else {
                // This corner came in through folding. If D lies on edge AB of triangle ABC,
                // folding the flat triangle splits ABC into ADC and DBC, and D takes a normal
                // blended across ABC.
                corners[k] = vertex(p, normalInside(v0, v1, v2, p));
            }
        }
        addTriangle(out, corners[0], corners[1], corners[2]);
    }
    // Only now may the old vertices go; the loop above reads them for every triangle.
    mesh = std::move(out);
}

}  // namespace quarvel::tessellation
