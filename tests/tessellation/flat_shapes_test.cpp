/*
 * Checks the meshes of flat-faced shapes (boxes, trapezoids, parallelepipeds and loose facets)
 * against exact corners, volumes and normals. Each test builds its shape through one helper that
 * tessellates with default options, then inspects the vertex and index lists directly or passes
 * the mesh to the shared closedness, normal, volume and bounds checks. Tests share no state, so
 * they can run in any order.
 */
#include "tessellation/mesh_checks.hpp"
#include "tessellation/primitive_tessellator.hpp"
#include "tessellation/vector3.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace quarvel::tessellation {
namespace {

namespace sem = ir::semantic;
using test::hasUnitOutwardNormals;
using test::isClosedAndConsistent;
using test::signedVolume;

Mesh mesh(const sem::ShapeParams& shape) { return PrimitiveTessellator{}.tessellate(shape, {}); }

TEST(FlatShapes, BoxFacesAndTheirSplit) {
    const Mesh box = mesh(sem::Box{1, 2, 3});
    // Six faces with four corners each: corners are repeated per face so that each copy can carry
    // its own flat normal. Two triangles per face give the 36 indices.
    ASSERT_EQ(box.vertices.size(), 24u);
    ASSERT_EQ(box.indices.size(), 36u);
    EXPECT_TRUE(box.ok);
    EXPECT_EQ(box.diagnostics.size(), 0u);
    // the +X face comes first, split along (1, -2, -3) - (1, 2, 3)
    const std::vector<Vec3> firstTwo{{1, -2, -3}, {1, 2, -3}, {1, 2, 3}, {1, -2, -3}, {1, 2, 3}, {1, -2, 3}};
    // Reading through the indices pins triangle order, starting corner and winding, but not how
    // the four corners are laid out in the vertex list.
    for (std::size_t k = 0; k < firstTwo.size(); ++k) {
        EXPECT_EQ(box.vertices[box.indices[k]].position, firstTwo[k]) << k;
        EXPECT_EQ(box.vertices[box.indices[k]].normal, (Vec3{1, 0, 0})) << k;
    }
    const auto bounds = test::boundsOf(box);
    EXPECT_EQ(bounds.min, (test::Position{-1, -2, -3}));
    EXPECT_EQ(bounds.max, (test::Position{1, 2, 3}));
}

struct SolidCase {
    std::string name;
    sem::ShapeParams shape;
    // Must be positive, as the tolerance is a fraction of it.
    double volume;
};

// The eight-cornered solids: closed, wound outward, every face normal outward, volume exact.
TEST(FlatShapes, SixSidedSolidsAreClosedAndOutward) {
    // Arguments are half-lengths. For the wedge, the bottom area is 24, the middle 12 and the top
    // 0, so 2 / 6 * (24 + 4 * 12 + 0) = 24. Shearing keeps the volume, so each para matches the
    // box.
    const std::vector<SolidCase> cases{
        {"box", sem::Box{1, 2, 3}, 48},
        // prismatoid: h / 6 (bottom + 4 middle + top)
        {"trd frustum", sem::Trd{2, 1, 3, 0.5, 4}, 8.0 / 6 * (24 + 4 * 10.5 + 2)},
        {"trd wedge", sem::Trd{2, 0, 3, 3, 1}, 24},
        {"trd with a zero bottom edge", sem::Trd{2, 2, 0, 3, 1}, 24},
        {"para upright", sem::Para{1, 2, 3, 0, 0, 0}, 48},
        {"para sheared", sem::Para{1, 2, 3, 0.3, 0.4, 1.1}, 48},
        {"para sheared backwards", sem::Para{1, 2, 3, -0.3, 0.4, 2.5}, 48},
    };
    for (const auto& c : cases) {
        const Mesh m = mesh(c.shape);
        // Holds for the wedges too, where one face has collapsed to an edge.
        ASSERT_EQ(m.vertices.size(), 24u) << c.name;
        EXPECT_TRUE(isClosedAndConsistent(m)) << c.name;
        EXPECT_TRUE(hasUnitOutwardNormals(m)) << c.name;
        EXPECT_NEAR(signedVolume(m), c.volume, 1e-5 * c.volume) << c.name;
    }
}

TEST(FlatShapes, UprightParaHasTheBoxCorners) {
    const Mesh para = mesh(sem::Para{1, 2, 3, 0, 0, 0});
    const Mesh box = mesh(sem::Box{1, 2, 3});
    std::vector<Vec3> a, b;
    for (const auto& v : para.vertices) a.push_back(v.position);
    for (const auto& v : box.vertices) b.push_back(v.position);
    // Corner order may differ between the two shapes; sorting compares positions with their
    // repeats, exactly.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}

TEST(FlatShapes, ParaTopIsShiftedByItsAngles) {
    const double theta = 0.4, phi = 1.1;
    const Mesh para = mesh(sem::Para{1, 2, 3, 0, theta, phi});
    const auto bounds = test::boundsOf(para);
    // The top face lies at z = 3, so tx is about 0.575 and max x about 1.575; the bottom moves
    // equally the other way.
    const double tx = std::tan(theta) * std::cos(phi) * 3, ty = std::tan(theta) * std::sin(phi) * 3;
    EXPECT_NEAR(bounds.max[0], 1 + tx, 1e-5);
    EXPECT_NEAR(bounds.max[1], 2 + ty, 1e-5);
    EXPECT_NEAR(bounds.min[0], -1 - tx, 1e-5);
}

TEST(FlatShapes, FacetsKeepTheirWindingAndGetFlatNormals) {
    // a tetrahedron wound outward, one facet given the wrong way round
    const sem::Triangle a{{0, 0, 0, 0, 1, 0, 1, 0, 0}}, b{{0, 0, 0, 1, 0, 0, 0, 0, 1}}, c{{0, 0, 0, 0, 0, 1, 0, 1, 0}},
        d{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    const Mesh tetra = mesh(sem::Tessellated{{a, b, c, d}});
    ASSERT_EQ(tetra.vertices.size(), 12u);
    EXPECT_TRUE(isClosedAndConsistent(tetra));
    EXPECT_TRUE(hasUnitOutwardNormals(tetra));
    EXPECT_NEAR(signedVolume(tetra), 1.0 / 6, 1e-7);
    // Facet a runs (0,0,0), (0,1,0), (1,0,0), whose cross product points down.
    EXPECT_EQ(tetra.vertices[0].normal, (Vec3{0, 0, -1}));

    // Facet d with its last two corners swapped. Vertices 9 to 11 belong to this fourth facet and
    // must keep the given order, not be rewound.
    const sem::Triangle flipped{{1, 0, 0, 0, 0, 1, 0, 1, 0}};
    const Mesh wrong = mesh(sem::Tessellated{{a, b, c, flipped}});
    EXPECT_FALSE(isClosedAndConsistent(wrong));
    EXPECT_EQ(wrong.vertices[9].position, (Vec3{1, 0, 0}));
    EXPECT_EQ(wrong.vertices[10].position, (Vec3{0, 0, 1}));
}

TEST(FlatShapes, FacetEdgeCases) {
    const Mesh none = mesh(sem::Tessellated{});
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.vertices.empty());
    EXPECT_TRUE(none.indices.empty());
    EXPECT_EQ(none.diagnostics.size(), 0u);

    // a facet without area is left out
    const Mesh sliver = mesh(sem::Tessellated{{sem::Triangle{{0, 0, 0, 1, 1, 1, 2, 2, 2}}}});
    // The three corners lie on one line, so their cross product is zero and gives no normal.
    EXPECT_TRUE(sliver.vertices.empty());
    EXPECT_EQ(sliver.diagnostics.size(), 0u);
}

}  // namespace
}  // namespace quarvel::tessellation
