#include "tessellation/mesh_emitters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace quarvel::tessellation {
namespace {

using Triangle = std::array<Vec3, 3>;

Vertex at(float x, float y, float z) { return vertex({x, y, z}, {0, 0, 1}); }

// The triangles of a mesh as position triples, each rotated to start at its smallest corner, so that
// the same triangle in space compares equal whichever corner it was emitted from.
std::set<Triangle> trianglesInSpace(const Mesh& mesh) {
    std::set<Triangle> out;
    for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
        Triangle tri{mesh.vertices[mesh.indices[t]].position, mesh.vertices[mesh.indices[t + 1]].position,
                     mesh.vertices[mesh.indices[t + 2]].position};
        std::rotate(tri.begin(), std::min_element(tri.begin(), tri.end()), tri.end());
        out.insert(tri);
    }
    return out;
}

TEST(MeshEmitters, TriangleAppendsThreeFreshVertices) {
    Mesh mesh;
    addTriangle(mesh, at(0, 0, 0), at(1, 0, 0), at(0, 1, 0));
    addTriangle(mesh, at(0, 0, 0), at(1, 0, 0), at(0, 1, 0));
    EXPECT_EQ(mesh.vertices.size(), 6u);
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
}

struct QuadCase {
    const char* name;
    std::array<Vertex, 4> corners;
    std::vector<std::uint32_t> indices;  // after one triangle emitted first, so base is 3
};

TEST(MeshEmitters, QuadSplitsAlongTheChosenDiagonal) {
    const std::vector<QuadCase> cases{
        // c0-c2 is the shorter diagonal
        {"short 0-2", {at(0, 0, 0), at(2, -3, 0), at(4, 0, 0), at(2, 3, 0)}, {3, 4, 5, 3, 5, 6}},
        // c1-c3 is clearly shorter
        {"short 1-3", {at(0, 0, 0), at(3, -1, 0), at(6, 0, 0), at(3, 1, 0)}, {3, 4, 6, 4, 5, 6}},
        // equal diagonals: the box face (1, -2, -3) (1, 2, -3) (1, 2, 3) (1, -2, 3); the pair of c0-c2 comes
        // first because (1, -2, -3) < (1, -2, 3)
        {"equal, 0-2 first", {at(1, -2, -3), at(1, 2, -3), at(1, 2, 3), at(1, -2, 3)}, {3, 4, 5, 3, 5, 6}},
        // the same face started one corner later: now c1-c3 holds the smaller pair
        {"equal, 1-3 first", {at(1, 2, -3), at(1, 2, 3), at(1, -2, 3), at(1, -2, -3)}, {3, 4, 6, 4, 5, 6}},
        // lengths within the relative 1e-6 tolerance count as equal
        {"nearly equal", {at(0, 0, 0), at(1000, 0, 0), at(1000, 1000.0001f, 0), at(0, 1000, 0)}, {3, 4, 5, 3, 5, 6}},
    };
    for (const auto& c : cases) {
        Mesh mesh;
        addTriangle(mesh, at(9, 9, 9), at(9, 9, 9), at(9, 9, 9));
        addQuad(mesh, c.corners[0], c.corners[1], c.corners[2], c.corners[3]);
        ASSERT_EQ(mesh.vertices.size(), 7u) << c.name;
        EXPECT_EQ(std::vector<std::uint32_t>(mesh.indices.begin() + 3, mesh.indices.end()), c.indices) << c.name;
        for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(mesh.vertices[3 + k], c.corners[k]) << c.name;
    }
}

TEST(MeshEmitters, SquareGivesTheSameTrianglesWhicheverCornerStarts) {
    const std::array<Vertex, 4> square{at(0, 0, 0), at(2, 0, 0), at(2, 2, 0), at(0, 2, 0)};
    Mesh first;
    addQuad(first, square[0], square[1], square[2], square[3]);
    for (std::size_t shift = 1; shift < 4; ++shift) {
        Mesh rotated;
        addQuad(rotated, square[shift], square[(shift + 1) % 4], square[(shift + 2) % 4], square[(shift + 3) % 4]);
        EXPECT_EQ(trianglesInSpace(rotated), trianglesInSpace(first)) << "start at corner " << shift;
    }
}

TEST(FaceNormal, DegenerateCornersFallBackWithoutNaN) {
    // the first corner triangle is degenerate, the quadrilateral is not: the diagonals decide
    EXPECT_EQ(faceNormal({0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {9, 9, 9}), (Vec3{0, 0, 1}));
    // no area at all
    EXPECT_EQ(faceNormal({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {0, 1, 0}), (Vec3{0, 1, 0}));
    // products beyond single precision, and areas too small for it, still give a unit normal
    const float big = 1e30f, tiny = 1e-30f;
    EXPECT_EQ(unitCross({0, 0, 0}, {big, 0, 0}, {0, 0, 0}, {0, big, 0}), (Vec3{0, 0, 1}));
    EXPECT_EQ(unitCross({0, 0, 0}, {tiny, 0, 0}, {0, 0, 0}, {0, tiny, 0}), (Vec3{0, 0, 1}));
    EXPECT_FALSE(unitCross({0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {2, 2, 2}).has_value());
}

}  // namespace
}  // namespace quarvel::tessellation
