/*
 * Turns shape parameters into triangle meshes with one flat normal per face. Box, trd and para
 * each compute eight corners, numbered by the signs of their coordinates, and share one routine
 * that walks a table of six faces; they differ in corner formulas, table and source of normals.
 * Facet lists bypass the corners and emit one triangle per facet. Both paths reserve from the same
 * size functions the header offers to callers, so a change in what is emitted must be matched
 * there.
 */
#include "tessellation/flat_shapes.hpp"

#include "tessellation/mesh_emitters.hpp"
#include "tessellation/mesh_size.hpp"
#include "tessellation/single_precision.hpp"

#include <array>
#include <cmath>

namespace quarvel::tessellation {

namespace {

// Eight corners indexed by their sign triple: bit 0 set for +x, bit 1 for +y, bit 2 for +z.
using Corners = std::array<Vec3, 8>;

// corner(+1, -1, +1) is 1 + 0 + 4 = 5. The builders test the same bits of their loop counter, so
// this numbering and their `i & 1`, `i & 2`, `i & 4` must change together.
constexpr int corner(int sx, int sy, int sz) { return (sx > 0 ? 1 : 0) | (sy > 0 ? 2 : 0) | (sz > 0 ? 4 : 0); }

// The corner order fixes the winding, and the first corner fixes where the walk around the face
// starts.
struct FaceSpec {
    std::array<int, 4> corners;
    Vec3 axis;  // the outward direction of the face on an undistorted box
};

// The faces of every six-sided shape, wound counter-clockwise seen from outside.
constexpr std::array<FaceSpec, 6> kBoxFaces{{
    {{corner(+1, -1, -1), corner(+1, +1, -1), corner(+1, +1, +1), corner(+1, -1, +1)}, {1, 0, 0}},
    {{corner(-1, +1, -1), corner(-1, -1, -1), corner(-1, -1, +1), corner(-1, +1, +1)}, {-1, 0, 0}},
    {{corner(-1, +1, -1), corner(-1, +1, +1), corner(+1, +1, +1), corner(+1, +1, -1)}, {0, 1, 0}},
    {{corner(+1, -1, -1), corner(+1, -1, +1), corner(-1, -1, +1), corner(-1, -1, -1)}, {0, -1, 0}},
    {{corner(-1, -1, +1), corner(+1, -1, +1), corner(+1, +1, +1), corner(-1, +1, +1)}, {0, 0, 1}},
    {{corner(+1, -1, -1), corner(-1, -1, -1), corner(-1, +1, -1), corner(+1, +1, -1)}, {0, 0, -1}},
}};

// The trd walks its side faces from the other end of the bottom edge for +Y and -Y.
constexpr std::array<FaceSpec, 6> kTrdFaces{{
    kBoxFaces[0],
    kBoxFaces[1],
    {{corner(+1, +1, -1), corner(-1, +1, -1), corner(-1, +1, +1), corner(+1, +1, +1)}, {0, 1, 0}},
    {{corner(-1, -1, -1), corner(+1, -1, -1), corner(+1, -1, +1), corner(-1, -1, +1)}, {0, -1, 0}},
    kBoxFaces[4],
    kBoxFaces[5],
}};

// The para's faces: the trd's sides and a bottom that starts at the (-, +, -) corner.
constexpr std::array<FaceSpec, 6> kParaFaces{{
    kTrdFaces[0],
    kTrdFaces[1],
    kTrdFaces[2],
    kTrdFaces[3],
    kTrdFaces[4],
    {{corner(-1, +1, -1), corner(+1, +1, -1), corner(+1, -1, -1), corner(-1, -1, -1)}, {0, 0, -1}},
}};

// Axis takes the table's direction for all six faces, Computed derives each from the actual
// corners, and ComputedSides does so for the four sides only, keeping the table's direction for
// top and bottom.
enum class FaceNormals { Axis, Computed, ComputedSides };

Mesh buildHexahedron(const Corners& c, const std::array<FaceSpec, 6>& faces, FaceNormals normals, const char* kind) {
    Mesh mesh;
    mesh.ok = true;
    reserveWithinLimit(mesh, hexahedronMeshSize(), kind);
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const auto& [k, axis] = faces[f];
        // Relies on every table listing the +z and -z faces last, at places 4 and 5.
        const bool capFace = f >= 4;
        const Vec3 n = normals == FaceNormals::Axis || (normals == FaceNormals::ComputedSides && capFace)
                           ? axis
                           : faceNormal(c[k[0]], c[k[1]], c[k[2]], c[k[3]], axis);
        // Vertices are made anew for each face with that face's normal, so a corner appears three
        // times, once per adjoining face, and the edges stay sharp.
        addQuad(mesh, vertex(c[k[0]], n), vertex(c[k[1]], n), vertex(c[k[2]], n), vertex(c[k[3]], n));
    }
    return mesh;
}

}  // namespace

Mesh buildBox(const ir::semantic::Box& box) {
    const float dx = toFloat(box.dx), dy = toFloat(box.dy), dz = toFloat(box.dz);
    Corners c;
    // The parameters are half lengths: dx = 10 spans -10 to +10. Corner 5 comes out as (dx, -dy,
    // dz).
    for (int i = 0; i < 8; ++i) c[i] = {i & 1 ? dx : -dx, i & 2 ? dy : -dy, i & 4 ? dz : -dz};
    return buildHexahedron(c, kBoxFaces, FaceNormals::Axis, "box");
}

// dx1 and dy1 are the half lengths at -dz, dx2 and dy2 those at +dz. With unequal ends the sides
// lean, so their normals are computed, while the ends stay level in z and keep the axis.
Mesh buildTrd(const ir::semantic::Trd& trd) {
    const float dx1 = toFloat(trd.dx1), dx2 = toFloat(trd.dx2), dy1 = toFloat(trd.dy1), dy2 = toFloat(trd.dy2);
    const float dz = toFloat(trd.dz);
    Corners c;
    for (int i = 0; i < 8; ++i) {
        const bool top = i & 4;
        const float hx = top ? dx2 : dx1, hy = top ? dy2 : dy1;
        c[i] = {i & 1 ? hx : -hx, i & 2 ? hy : -hy, top ? dz : -dz};
    }
    return buildHexahedron(c, kTrdFaces, FaceNormals::ComputedSides, "trd");
}

Mesh buildPara(const ir::semantic::Para& para) {
    const float dx = toFloat(para.dx), dy = toFloat(para.dy), dz = toFloat(para.dz);
    const float alpha = toFloat(para.alpha), theta = toFloat(para.theta), phi = toFloat(para.phi);
    // The angles are in radians. ta moves the +y edges along x and the -y edges back by as much;
    // tx and ty do the same to the top and bottom faces as a whole.
    const float ta = std::tan(alpha) * dy;
    const float tx = std::tan(theta) * std::cos(phi) * dz;
    const float ty = std::tan(theta) * std::sin(phi) * dz;
    Corners c;
    for (int i = 0; i < 8; ++i) {
        const float sx = i & 1 ? 1.0f : -1.0f, sy = i & 2 ? 1.0f : -1.0f, sz = i & 4 ? 1.0f : -1.0f;
        // With dx = dy = dz = 1, alpha = pi/4 and theta = 0, ta is 1 and tx and ty are 0: corner 3
        // gets x = 1 + 1 = 2 and corner 1 gets x = 1 - 1 = 0, a slant along y.
        c[i] = {sx * dx + sy * ta + sz * tx, sy * dy + sz * ty, sz * dz};
    }
    return buildHexahedron(c, kParaFaces, FaceNormals::Computed, "para");
}

MeshSize hexahedronMeshSize() {
    MeshSize size;
    size.addQuads(6);
    return size;
}

MeshSize tessellatedMeshSize(const ir::semantic::Tessellated& solid) {
    MeshSize size;
    size.addTriangles(solid.triangles.size());
    return size;
}

Mesh buildTessellated(const ir::semantic::Tessellated& solid) {
    Mesh mesh;
    mesh.ok = true;
    // On refusal the mesh goes back before any facet has been added.
    if (!reserveWithinLimit(mesh, tessellatedMeshSize(solid), "tessellated", kMaxIndexedVertices)) return mesh;
    for (const auto& facet : solid.triangles) {
        const auto& v = facet.vertices;
        // Corners are converted first and the normal is taken from the converted values, so it
        // fits the positions that are stored. A facet may thus have lost its area in the
        // conversion.
        const Vec3 p0{toFloat(v[0]), toFloat(v[1]), toFloat(v[2])};
        const Vec3 p1{toFloat(v[3]), toFloat(v[4]), toFloat(v[5])};
        const Vec3 p2{toFloat(v[6]), toFloat(v[7]), toFloat(v[8])};
        // A facet without area has no direction of its own; any unit normal serves.
        const Vec3 n = unitCross(p0, p1, p0, p2).value_or(Vec3{0, 0, 1});
        addTriangle(mesh, vertex(p0, n), vertex(p1, n), vertex(p2, n));
    }
    return mesh;
}

}  // namespace quarvel::tessellation
