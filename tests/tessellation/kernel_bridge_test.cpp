// Boolean shapes through the geometry kernel: operand resolution, native primitives, tessellated
// operands and their checks, depth and cycles, and the diagnostics of every failure.
#include "tessellation/kernel_bridge.hpp"

#include "support/semantic_scene_testing.hpp"
#include "tessellation/boolean_scene_fixture.hpp"
#include "tessellation/mesh_checks.hpp"
#include "tessellation/primitive_tessellator.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace quarvel::tessellation {
namespace {

using namespace ir::semantic;
using test::polygonArea;
using test::translated;

constexpr double kPi = std::numbers::pi;

// Meshes Tessellated shapes facet by facet, each facet with its own vertices, and refuses everything
// else the way the primitive tessellator refuses booleans: enough to feed the bridge exact fixtures.
class FacetTessellator : public ITessellator {
public:
    bool supports(const ShapeParams&) const override { return true; }
    Mesh tessellate(const ShapeParams& shape, const TessellationOptions&) const override {
        Mesh mesh;
        mesh.ok = true;
        if (const auto* t = std::get_if<Tessellated>(&shape)) {
            for (const auto& tri : t->triangles) {
                for (int k = 0; k < 3; ++k) {
                    const auto base = static_cast<std::size_t>(3 * k);
                    mesh.indices.push_back(static_cast<std::uint32_t>(mesh.vertices.size()));
                    mesh.vertices.push_back({{float(tri.vertices[base]), float(tri.vertices[base + 1]),
                                              float(tri.vertices[base + 2])},
                                             {0, 0, 1}});
                }
            }
        } else {
            mesh.diagnostics.error("QV0500", "boolean shape passed to PrimitiveTessellator", "boolean");
        }
        return mesh;
    }
};

// The facets of an axis-aligned box with corners lo and hi, wound outward.
Tessellated boxFacets(std::array<double, 3> lo, std::array<double, 3> hi) {
    auto corner = [&](int i) {
        return std::array<double, 3>{(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]};
    };
    static constexpr int kTriangles[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                              {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    Tessellated t;
    for (const auto& tri : kTriangles) {
        Triangle facet;
        for (int k = 0; k < 3; ++k) {
            const auto p = corner(tri[k]);
            for (int c = 0; c < 3; ++c) facet.vertices[static_cast<std::size_t>(3 * k + c)] = p[static_cast<std::size_t>(c)];
        }
        t.triangles.push_back(facet);
    }
    return t;
}

double volume(const Mesh& m) { return test::signedVolume(m); }

std::vector<std::string> messages(const Mesh& m) {
    std::vector<std::string> out;
    for (const auto& d : m.diagnostics.items()) out.push_back(d.code + " " + d.message + " @" + d.context);
    return out;
}

class KernelBridgeTest : public test::BooleanSceneFixture<FacetTessellator> {
protected:
    // The volume of a shape alone, cut out of a box far larger than it.
    Mesh alone(std::uint64_t shapeId, std::int32_t segments) {
        return mesh(Intersection{shapeId, add(Box{100, 100, 100})}, segments);
    }
};

TEST_F(KernelBridgeTest, UnionOfOverlappingBoxesIsFlatShadedAndOutward) {
    const auto box = add(Box{0.5, 0.5, 0.5});
    const Mesh m = mesh(Union{box, box, translated(0.5, 0, 0)});
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.diagnostics.size(), 0u);
    EXPECT_NEAR(volume(m), 1.5, 1e-5);
    EXPECT_TRUE(test::isClosedAndConsistent(m));
    EXPECT_TRUE(test::hasUnitOutwardNormals(m));
    ASSERT_EQ(m.vertices.size(), m.indices.size());
    for (std::uint32_t i = 0; i < m.indices.size(); ++i) EXPECT_EQ(m.indices[i], i);
    // The union is the box [-0.5, 1] x [-0.5, 0.5]^2: each normal points away from its centre.
    const std::array<float, 3> centre{0.25f, 0, 0};
    for (std::size_t t = 0; t < m.vertices.size(); t += 3) {
        const auto& v = m.vertices[t];
        float outward = 0;
        for (int k = 0; k < 3; ++k) outward += (v.position[k] - centre[k]) * v.normal[k];
        EXPECT_GT(outward, 0);
        EXPECT_EQ(v.normal, m.vertices[t + 1].normal);
    }
}

TEST_F(KernelBridgeTest, CombinationsAndPlacements) {
    const auto box = add(Box{0.5, 0.5, 0.5});
    ir::Transform bottomRowOnly = ir::identityTransform();
    bottomRowOnly[3] = 7;  // row 3 of column 0: ignored
    ir::Transform scaled = translated(0.5, 0, 0);
    scaled[0] = 2;
    struct Case {
        const char* name;
        ShapeParams shape;
        double volume;
    };
    const Case cases[] = {
        {"disjoint intersection is a valid empty result", Intersection{box, box, translated(3, 0, 0)}, 0},
        {"subtraction", Subtraction{box, box, translated(0.25, 0, 0)}, 0.25},
        {"identity placement", Union{box, box, ir::identityTransform()}, 1},
        {"bottom row of the placement ignored", Union{box, box, bottomRowOnly}, 1},
        {"scaled placement", Union{box, box, scaled}, 2},
    };
    for (const auto& c : cases) {
        const Mesh m = mesh(c.shape);
        EXPECT_TRUE(m.ok) << c.name;
        EXPECT_THAT(messages(m), ::testing::IsEmpty()) << c.name;
        EXPECT_NEAR(volume(m), c.volume, 1e-5) << c.name;
    }
}

TEST_F(KernelBridgeTest, NativeTubesConesAndTrds) {
    const int n = 16;  // a multiple of four: the quarter and half cuts fall on ring vertices
    struct Case {
        const char* name;
        ShapeParams shape;
        double volume;
    };
    const double full = 2 * polygonArea(1, n), hole = 2 * polygonArea(0.5, n);
    const Case cases[] = {
        {"solid tube", Tube{0, 1, 1, 0, 2 * kPi}, full},
        {"hollow tube", Tube{0.5, 1, 1, 0, 2 * kPi}, full - hole},
        {"quarter tube", Tube{0, 1, 1, 0, kPi / 2}, full / 4},
        {"three-quarter tube", Tube{0, 1, 1, 0, 3 * kPi / 2}, 3 * full / 4},
        {"rotated hollow half tube", Tube{0.5, 1, 1, kPi / 2, kPi}, (full - hole) / 2},
        {"full solid cone", Cone{0, 1, 0, 0, 1.5, 0, 2 * kPi}, polygonArea(1, n)},
        {"trd", Trd{1, 0.5, 1, 0.5, 1}, 2.0 / 3 * (4 + 1 + 2)},
    };
    for (const auto& c : cases) {
        const Mesh m = alone(add(c.shape), n);
        EXPECT_TRUE(m.ok) << c.name;
        EXPECT_TRUE(test::isClosedAndConsistent(m)) << c.name;
        EXPECT_THAT(messages(m), ::testing::IsEmpty()) << c.name;
        EXPECT_NEAR(volume(m), c.volume, 1e-4) << c.name;
    }
}

TEST_F(KernelBridgeTest, TessellatedOperandsAreWeldedAndChecked) {
    const auto box = add(Box{0.5, 0.5, 0.5});
    Tessellated open = boxFacets({0, 0, 0}, {1, 1, 1});
    open.triangles.pop_back();
    Tessellated crossing = boxFacets({0, 0, 0}, {1, 1, 1});
    const Tessellated other = boxFacets({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5});
    crossing.triangles.insert(crossing.triangles.end(), other.triangles.begin(), other.triangles.end());
    Tessellated withNan = boxFacets({0, 0, 0}, {1, 1, 1});
    withNan.triangles[3].vertices[0] = std::numeric_limits<double>::quiet_NaN();
    Tessellated insideOut = boxFacets({0, 0, 0}, {1, 1, 1});
    for (auto& t : insideOut.triangles) std::swap_ranges(t.vertices.begin(), t.vertices.begin() + 3, t.vertices.begin() + 3);
    Tessellated nearlyWelded = boxFacets({0, 0, 0}, {1, 1, 1});
    nearlyWelded.triangles[0].vertices[0] += 1e-8;  // off by less than the 1e-7 grid

    struct Case {
        const char* name;
        Tessellated facets;
        int status;  // -1: accepted
        double volume = 2;
    };
    const Case cases[] = {
        {"closed", boxFacets({0, 0, 0}, {1, 1, 1}), -1},
        {"corners within the weld grid", nearlyWelded, -1},
        {"inside out", insideOut, -1},
        {"open", open, 7},
        {"self-intersecting", crossing, 8},
        {"non-finite", withNan, 1},
        {"flat: encloses nothing", boxFacets({0, 0, 0}, {1, 1, 0}), -1, 1},
    };
    for (const auto& c : cases) {
        const auto operand = add(c.facets);
        const Mesh m = mesh(Union{operand, box, translated(10, 0, 0)});
        if (c.status < 0) {
            EXPECT_TRUE(m.ok) << c.name;
            EXPECT_THAT(messages(m), ::testing::IsEmpty()) << c.name;
            EXPECT_NEAR(volume(m), c.volume, 1e-5) << c.name;
        } else {
            EXPECT_FALSE(m.ok) << c.name;
            EXPECT_TRUE(m.vertices.empty()) << c.name;
            const std::string name = "shape/" + std::to_string(operand);
            EXPECT_THAT(messages(m), ::testing::ElementsAre("QV0506 non-manifold input mesh for '" + name + "' (status " +
                                                            std::to_string(c.status) + ") @" + name))
                << c.name;
        }
    }
    // An operand without facets is missing without a word from the bridge.
    const Mesh empty = mesh(Union{add(Tessellated{}), box, ir::identityTransform()});
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.diagnostics.size(), 0u);
}

TEST_F(KernelBridgeTest, OperandsFromThePrimitiveTessellator) {
    const PrimitiveTessellator primitives;
    const auto box = add(Box{0.5, 0.5, 0.5});
    // Not native: tessellated, welded and accepted as a closed solid (of volume 8 dx dy dz).
    const auto para = add(Para{1, 0.5, 0.25, 0.3, 0.2, 0.4});
    const Mesh m = meshBooleanShape(Union{para, box, translated(10, 0, 0)}, scene, primitives, TessellationOptions{16});
    EXPECT_TRUE(m.ok);
    EXPECT_THAT(messages(m), ::testing::IsEmpty());
    EXPECT_NEAR(volume(m), 1 + 1, 1e-5);
    // A half cone is not native either; the tessellator closes it with end walls.
    const auto cone = add(Cone{0, 1, 0, 0.5, 1, 0, kPi});
    const Mesh half = meshBooleanShape(Union{box, cone, translated(10, 0, 0)}, scene, primitives, TessellationOptions{16});
    EXPECT_TRUE(half.ok);
    EXPECT_THAT(messages(half), ::testing::IsEmpty());
    EXPECT_NEAR(volume(half) - 1, kPi * (1 + 0.25 + 0.5) / 3, 0.03);  // half a frustum, to the sampling
}

TEST_F(KernelBridgeTest, SliversFlattenedBySinglePrecisionKeepUnitNormals) {
    // An endcap plate with a bore: the cut leaves triangles that rounding to float makes degenerate,
    // and a zero normal is invalid output.
    const PrimitiveTessellator primitives;
    const auto plate = add(Box{250, 250, 20});
    const auto bore = add(Tube{0, 30, 25});
    const Mesh m = meshBooleanShape(Subtraction{plate, bore, ir::identityTransform()}, scene, primitives,
                                    TessellationOptions{64});
    EXPECT_TRUE(m.ok);
    EXPECT_TRUE(test::hasUnitOutwardNormals(m));
    EXPECT_NEAR(volume(m), 500.0 * 500 * 40 - polygonArea(30, 64) * 40, 1.0);
    EXPECT_TRUE(test::isSolidAfterWelding(m));

    // A result thinner than single precision can hold is nothing: an empty mesh, not a sliver.
    const auto box = add(Box{0.5, 0.5, 0.5});
    const Mesh slab = meshBooleanShape(Subtraction{box, box, translated(1e-9, 0, 0)}, scene, primitives, TessellationOptions{64});
    EXPECT_TRUE(slab.ok);
    EXPECT_TRUE(slab.vertices.empty());
    EXPECT_THAT(messages(slab), ::testing::IsEmpty());
}

TEST_F(KernelBridgeTest, NormalsOfTinyTrianglesHaveUnitLength) {
    // Cross products of triangles this small have a squared length below the smallest normal float: in
    // single precision their lengths come out several percent off, and the glTF validator rejects them.
    const auto box = add(Box{5e-12, 5e-12, 5e-12});
    const Mesh m = mesh(Union{box, box, translated(2.5e-12, 2.5e-12, 0)});
    ASSERT_TRUE(m.ok);
    ASSERT_FALSE(m.indices.empty());
    EXPECT_TRUE(test::hasUnitOutwardNormals(m));
}

TEST_F(KernelBridgeTest, MissingOperandsStopTheBuildAtTheFirstFailure) {
    const auto box = add(Box{1, 1, 1});
    const Mesh right = mesh(Subtraction{box, 99, ir::identityTransform()});
    EXPECT_FALSE(right.ok);
    EXPECT_THAT(messages(right), ::testing::ElementsAre("QV0506 shape ID 99 not found in scene @"));
    // Left first; the right operand is then not built at all.
    const Mesh both = mesh(Union{98, 99, ir::identityTransform()});
    EXPECT_THAT(messages(both), ::testing::ElementsAre("QV0506 shape ID 98 not found in scene @"));
    // Nested: reported once, where it failed, and every boolean above it fails with it.
    std::uint64_t nested = add(Union{box, 97, ir::identityTransform()});
    for (int i = 0; i < 40; ++i) nested = add(Subtraction{nested, box, translated(0.5, 0, 0)});
    const Mesh m = meshBooleanShape(Intersection{nested, box, ir::identityTransform()}, scene, tessellator,
                                    TessellationOptions{16}, "node");
    EXPECT_FALSE(m.ok);
    EXPECT_THAT(messages(m), ::testing::ElementsAre("QV0506 shape ID 97 not found in scene @node"));
}

TEST_F(KernelBridgeTest, NestingIsBuiltToTheDepthLimitAndRefusedOnceBeyond) {
    // Boxes placed apart, so the kernel has little to do at any depth.
    const auto box = add(Box{0.5, 0.5, 0.5});
    std::uint64_t chain = box;
    for (int i = 1; i <= kMaxBooleanDepth; ++i) chain = add(Union{chain, box, translated(2.0 * i, 0, 0)});
    // kMaxBooleanDepth booleans below the top one: the innermost box sits at the deepest level built.
    const Mesh deepest = meshBooleanShape(Union{chain, box, translated(-2, 0, 0)}, scene, tessellator,
                                          TessellationOptions{16}, "deep");
    EXPECT_TRUE(deepest.ok);
    EXPECT_THAT(messages(deepest), ::testing::IsEmpty());
    EXPECT_NEAR(volume(deepest), kMaxBooleanDepth + 2, 1e-3);

    // One level more is refused before anything is built: one diagnostic, naming what it was given.
    const auto tooDeep = add(Union{chain, box, translated(-2, 0, 0)});
    const Mesh m = meshBooleanShape(Union{tooDeep, box, translated(-4, 0, 0)}, scene, tessellator,
                                    TessellationOptions{16}, "deep");
    EXPECT_FALSE(m.ok);
    EXPECT_THAT(messages(m), ::testing::ElementsAre(fmt::format("QV0506 boolean recursion depth exceeded (max {}) @deep",
                                                                kMaxBooleanDepth)));
}

TEST_F(KernelBridgeTest, CyclesAndSharedOperandsTerminate) {
    // A boolean whose operand is itself, and two that refer to each other: refused as too deep.
    const auto box = add(Box{1, 1, 1});
    const std::uint64_t self = scene.nextShapeId;
    add(Union{self, box, ir::identityTransform()});
    const std::uint64_t a = scene.nextShapeId, b = a + 1;
    add(Subtraction{b, box, ir::identityTransform()});
    add(Intersection{a, box, ir::identityTransform()});
    for (auto top : {self, a}) {
        const Mesh m = mesh(Union{top, box, ir::identityTransform()});
        EXPECT_FALSE(m.ok);
        EXPECT_THAT(messages(m), ::testing::ElementsAre(fmt::format("QV0506 boolean recursion depth exceeded (max {}) @",
                                                                    kMaxBooleanDepth)));
    }
    // Each level uses the level below twice: 2^30 operand builds unless shared operands are built once.
    std::uint64_t level = box;
    for (int i = 0; i < 30; ++i) level = add(Union{level, level, ir::identityTransform()});
    const Mesh shared = mesh(Union{level, level, ir::identityTransform()});
    EXPECT_TRUE(shared.ok);
    EXPECT_NEAR(volume(shared), 8, 1e-5);
}

TEST_F(KernelBridgeTest, UnusableParametersFailTheCombination) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto box = add(Box{1, 1, 1});
    struct Case {
        const char* name;
        ShapeParams shape;
        std::int32_t segments;
    };
    ir::Transform singular = ir::identityTransform();
    singular[10] = 0;
    const Case cases[] = {
        {"box with NaN size", Union{add(Box{nan, 1, 1}), box, ir::identityTransform()}, 64},
        {"tube with NaN radius", Union{box, add(Tube{0, nan, 1, 0, 2 * kPi}), ir::identityTransform()}, 64},
        {"absurd segment count", Union{box, add(Tube{0, 1, 1, 0, 2 * kPi}), ir::identityTransform()}, 1 << 30},
        {"NaN placement", Union{box, box, translated(nan, 0, 0)}, 64},
        {"singular placement", Union{box, box, singular}, 64},
        {"nested NaN placement", Union{add(Union{box, box, translated(nan, 0, 0)}), box, ir::identityTransform()}, 64},
    };
    for (const auto& c : cases) {
        const Mesh m = mesh(c.shape, c.segments);
        EXPECT_FALSE(m.ok) << c.name;
        EXPECT_THAT(messages(m), ::testing::ElementsAre("QV0506 boolean operation failed (status 9) @")) << c.name;
    }
    // Zero sizes are an empty solid, not a failure.
    const Mesh zero = mesh(Union{add(Box{0, 1, 1}), box, ir::identityTransform()});
    EXPECT_TRUE(zero.ok);
    EXPECT_NEAR(volume(zero), 8, 1e-5);
}

// An operand whose parameters describe no solid (it would be inside out) is named in one warning, and
// the boolean has no mesh (its node takes its fallback) instead of a result built from it.
TEST_F(KernelBridgeTest, OperandsThatDescribeNoSolidAreReportedOnce) {
    const auto box = add(Box{1, 1, 1});
    struct Case {
        const char* name;
        ShapeParams operand;
        const char* reason;
    };
    const Case cases[] = {
        {"tube with rMin above rMax", Tube{2, 1, 1}, "rMin"},
        {"box with a negative half-length", Box{1, -1, 1}, "dy"},
        {"cone turned inside out at one end", Cone{0, 1, 2, 1, 1}, "rMin2"},
    };
    for (const auto& c : cases) {
        const auto operand = add(c.operand);
        const Mesh m = mesh(Union{box, add(Union{box, operand, translated(0.5, 0, 0)}), ir::identityTransform()});
        EXPECT_FALSE(m.ok) << c.name;
        ASSERT_EQ(m.diagnostics.items().size(), 1u) << c.name;
        const auto& d = m.diagnostics.items().front();
        EXPECT_EQ(d.code, "QV0511") << c.name;
        EXPECT_THAT(d.message, ::testing::HasSubstr(fmt::format("operand shape/{} describes no solid", operand))) << c.name;
        EXPECT_THAT(d.message, ::testing::HasSubstr(c.reason)) << c.name;
    }
}

TEST_F(KernelBridgeTest, OnlyBooleanShapesAreMeshed) {
    const Mesh m = mesh(Box{1, 1, 1});
    EXPECT_FALSE(m.ok);
    EXPECT_TRUE(m.vertices.empty());
    EXPECT_EQ(m.diagnostics.size(), 0u);
}

TEST(ConvexHullMeshTest, HullsOfPointSets) {
    std::vector<std::array<float, 3>> cube;
    for (int i = 0; i < 8; ++i) cube.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
    cube.push_back({std::numeric_limits<float>::quiet_NaN(), 0, 0});  // left out
    const Mesh hull = convexHullMesh(cube);
    EXPECT_TRUE(hull.ok);
    ASSERT_EQ(hull.indices.size(), 36u);
    EXPECT_EQ(hull.vertices.size(), 36u);
    EXPECT_NEAR(volume(hull), 1, 1e-6);
    for (const auto& v : hull.vertices) {
        const float axis = std::abs(v.normal[0]) + std::abs(v.normal[1]) + std::abs(v.normal[2]);
        EXPECT_FLOAT_EQ(axis, 1);
    }

    const Mesh tetra = convexHullMesh(std::vector<std::array<float, 3>>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    EXPECT_EQ(tetra.indices.size(), 12u);
    EXPECT_NEAR(volume(tetra), 1.0 / 6, 1e-6);

    for (const auto& points : {std::vector<std::array<float, 3>>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                               std::vector<std::array<float, 3>>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}}) {
        const Mesh flat = convexHullMesh(points);
        EXPECT_TRUE(flat.ok);
        EXPECT_TRUE(flat.vertices.empty());
        EXPECT_EQ(flat.diagnostics.size(), 0u);
    }
}

// Whether the triangle's corners are collinear (or equal), exactly: a cross product component is zero
// only when its two products are, and a product is represented exactly by its rounded value and error.
bool hasNoArea(const Mesh& mesh, std::size_t t) {
    std::array<std::array<double, 3>, 2> e{};
    const auto& a = mesh.vertices[mesh.indices[t]].position;
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& b = mesh.vertices[mesh.indices[t + 1 + i]].position;
        for (std::size_t k = 0; k < 3; ++k) e[i][k] = double(b[k]) - double(a[k]);  // exact for these fixtures
    }
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t k1 = (k + 1) % 3, k2 = (k + 2) % 3;
        const double p = e[0][k1] * e[1][k2], q = e[0][k2] * e[1][k1];
        if (p != q || std::fma(e[0][k1], e[1][k2], -p) != std::fma(e[0][k2], e[1][k1], -q)) return false;
    }
    return true;
}

TEST(ConvexHullMeshTest, HullOfMeshVerticesIsASolidInSinglePrecision) {
    // Vertices as a merged subtree hands them over: each position once per face around it, and the caps
    // of three bored tubes in a row in two shared planes.
    std::vector<std::array<float, 3>> points;
    const Mesh tube = PrimitiveTessellator().tessellate(Tube{0.5, 1, 2, 0, 2 * kPi}, TessellationOptions{64});
    for (int i = 0; i < 3; ++i) {
        for (const auto& v : tube.vertices) {
            points.push_back({v.position[0] + 0.7f * float(i), v.position[1], v.position[2]});
        }
    }
    const Mesh hull = convexHullMesh(points);
    ASSERT_FALSE(hull.indices.empty());
    EXPECT_TRUE(test::isClosedAndConsistent(hull));
    for (std::size_t t = 0; t < hull.indices.size(); t += 3) EXPECT_FALSE(hasNoArea(hull, t)) << "triangle " << t / 3;
    // A stadium of two half 64-gons and the straight run between them, four high.
    const double polygon = 32 * std::sin(2 * kPi / 64);
    EXPECT_NEAR(test::signedVolume(hull), 4 * (polygon + 2 * 1.4), 1e-4);
    EXPECT_TRUE(test::hasUnitOutwardNormals(hull));
}

}  // namespace
}  // namespace quarvel::tessellation
