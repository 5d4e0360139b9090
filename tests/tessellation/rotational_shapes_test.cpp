/*
 * Checks the meshes of tubes, cones, polycones, polygonal solids and tori against values worked
 * out by hand. One table pairs shapes with the exact volume of their faceted form and runs them
 * through the closedness, winding and normal checks; a second feeds in shapes with vanishing
 * sizes. The later tests fix vertex counts, the closing of full turns, normals and section
 * handling. Several of them index straight into the vertex array, so they depend on the order in
 * which the tessellator emits its parts: side walls first, then caps, then the end walls of a
 * partial sweep.
 */
#include "tessellation/mesh_checks.hpp"
#include "tessellation/primitive_tessellator.hpp"
#include "tessellation/vector3.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace quarvel::tessellation {
namespace {

namespace sem = ir::semantic;
using test::hasUnitOutwardNormals;
using test::isClosedAndConsistent;
using test::signedVolume;

constexpr double kPi = std::numbers::pi;

Mesh mesh(const sem::ShapeParams& shape, std::int32_t segments = 64) {
    return PrimitiveTessellator{}.tessellate(shape, TessellationOptions{segments});
}

// Area of the polygon of n segments over `delta` inscribed in the unit circle, with its corner on the axis
// for a partial sweep: every segment is a triangle with the axis.
double polygonArea(int n, double delta) { return n / 2.0 * std::sin(delta / n); }

// A frustum over similar cross-sections of area factor k: h / 3 (A1 + A2 + sqrt(A1 A2)).
double frustum(double h, double r1, double r2, double k) { return h / 3 * k * (r1 * r1 + r2 * r2 + r1 * r2); }

struct SolidCase {
    std::string name;
    sem::ShapeParams shape;
    // Volume of the faceted solid, not of the ideal round one. With 48 segments the unit circle
    // becomes a polygon of area 24 * sin(7.5 deg) = 3.1326 instead of 3.1416, about 0.3 percent
    // less, which is far outside the tolerance used below.
    double volume;
};

// The expected volumes are computed for this count, so the meshes must be built with the same one.
// It is even, which gives the torus cross-section exactly 24 segments.
constexpr int kSegments = 48;

std::vector<SolidCase> solidCases() {
    const int n = kSegments;
    const double full = polygonArea(n, 2 * kPi);
    const double c30 = std::cos(kPi / 6);  // a hexagon's corners stand 1 / cos 30 deg out
    // Polygonal radii measure to the middle of a side, while polygonArea assumes corners on the
    // unit circle, so the area grows by 1 / cos^2(30 deg). That gives 2.598 / 0.75 = 3.464, the
    // area of a hexagon whose sides lie at distance 1.
    const double hexagon = polygonArea(6, 2 * kPi) / (c30 * c30);
    const double triangleHalf = polygonArea(3, kPi) / (c30 * c30);  // three sides over half a turn: 30 deg too
    // Every sweep segment between two planar cross-sections encloses sin(step) times the section's area
    // times its centroid's distance from the axis.
    const auto torus = [](int n, double delta, double r, double rTor) {
        // The tube's cross-section gets half as many segments as the sweep, rounded down.
        const int m = n / 2;
        // As n grows this tends to delta * pi * r^2 * rTor, the familiar volume of a swept disc. A
        // hollow torus is the difference of two such terms, because both surfaces share the same
        // sweep steps.
        return n * std::sin(delta / n) * polygonArea(m, 2 * kPi) * r * r * rTor;
    };
    // Tube and cone lengths are given as half heights, so a 3 in the shape appears as a height of
    // 6 in the volume: the solid tube is full * 2^2 * 6. Backward sweeps use the size of the
    // angle, as volume has no direction. Polycones sum one frustum per section pair and subtract
    // one for the bore; pairs at equal height add nothing. In the stepping cases, 3 and 8 are 2^2
    // - 1^2 and 3^2 - 1^2, each over a height of 1.
    return {
        {"solid tube", sem::Tube{0, 2, 3, 0, sem::kFullTurn}, full * 4 * 6},
        {"hollow tube", sem::Tube{1, 2, 3, 0.25, sem::kFullTurn}, full * 3 * 6},
        {"solid quarter tube", sem::Tube{0, 2, 3, 1, kPi / 2}, polygonArea(n, kPi / 2) * 4 * 6},
        {"hollow tube over more than half a turn", sem::Tube{1, 2, 3, -1, 4}, polygonArea(n, 4) * 3 * 6},
        {"tube swept backwards", sem::Tube{1, 2, 3, 0.5, -1.5}, polygonArea(n, 1.5) * 3 * 6},
        {"cone frustum", sem::Cone{0, 2, 0, 1, 3, 0, sem::kFullTurn}, frustum(6, 2, 1, full)},
        {"cone with apex at the top", sem::Cone{0, 2, 0, 0, 3, 0, sem::kFullTurn}, frustum(6, 2, 0, full)},
        {"cone with apex at the bottom", sem::Cone{0, 0, 0, 2, 3, 0, sem::kFullTurn}, frustum(6, 0, 2, full)},
        {"hollow sloped cone", sem::Cone{0.5, 2, 1, 1.5, 3, 0, sem::kFullTurn},
         frustum(6, 2, 1.5, full) - frustum(6, 0.5, 1, full)},
        {"cone hollow at the top only", sem::Cone{0, 2, 1, 1.5, 3, 0, sem::kFullTurn},
         frustum(6, 2, 1.5, full) - frustum(6, 0, 1, full)},
        {"partial hollow cone", sem::Cone{0.5, 2, 1, 1.5, 3, 0.3, 2},
         frustum(6, 2, 1.5, polygonArea(n, 2)) - frustum(6, 0.5, 1, polygonArea(n, 2))},
        {"half cone with apex", sem::Cone{0, 2, 0, 0, 3, 0, kPi}, frustum(6, 2, 0, polygonArea(n, kPi))},
        {"polycone with a step", sem::Pcon{0, sem::kFullTurn, {{-2, 0, 1}, {0, 0, 2}, {0, 0, 1.5}, {2, 0, 1.5}}},
         frustum(2, 1, 2, full) + frustum(2, 1.5, 1.5, full)},
        {"polycone given top down", sem::Pcon{0, sem::kFullTurn, {{2, 0, 1.5}, {0, 0, 1.5}, {0, 0, 2}, {-2, 0, 1}}},
         frustum(2, 1, 2, full) + frustum(2, 1.5, 1.5, full)},
        {"hollow polycone with steps",
         sem::Pcon{0, sem::kFullTurn, {{0, 0.5, 1}, {1, 0.5, 1}, {1, 0.8, 2}, {3, 0.3, 2}, {3, 0, 2}, {4, 0, 2}}},
         frustum(1, 1, 1, full) - frustum(1, 0.5, 0.5, full) + frustum(2, 2, 2, full) - frustum(2, 0.8, 0.3, full) +
             frustum(1, 2, 2, full)},
        {"partial hollow polycone", sem::Pcon{0.2, 1, {{0, 0.5, 1}, {1, 0.5, 1}, {1, 0.8, 2}, {3, 0.3, 2}}},
         frustum(1, 1, 1, polygonArea(n, 1)) - frustum(1, 0.5, 0.5, polygonArea(n, 1)) +
             frustum(2, 2, 2, polygonArea(n, 1)) - frustum(2, 0.8, 0.3, polygonArea(n, 1))},
        {"polycone closing to a point", sem::Pcon{0, sem::kFullTurn, {{0, 0, 1}, {2, 0, 0}}}, frustum(2, 1, 0, full)},
        {"hexagonal prism", sem::Pgon{0, sem::kFullTurn, 6, {{-1, 0, 2}, {1, 0, 2}}}, hexagon * 4 * 2},
        {"hollow sloped hexagon", sem::Pgon{0.1, sem::kFullTurn, 6, {{-1, 1, 2}, {1, 1, 3}, {1, 0.5, 3}, {2, 0.5, 2}}},
         frustum(2, 2, 3, hexagon) - frustum(2, 1, 1, hexagon) + frustum(1, 3, 2, hexagon) -
             frustum(1, 0.5, 0.5, hexagon)},
        {"three sides over half a turn", sem::Pgon{0, kPi, 3, {{0, 0, 1}, {2, 0, 1}}}, triangleHalf * 2},
        {"solid torus", sem::Torus{0, 1, 5, 0, sem::kFullTurn}, torus(n, 2 * kPi, 1, 5)},
        {"hollow torus", sem::Torus{0.5, 1, 5, 0, sem::kFullTurn}, torus(n, 2 * kPi, 1, 5) - torus(n, 2 * kPi, 0.5, 5)},
        {"partial solid torus", sem::Torus{0, 1, 5, 0.5, 2}, torus(n, 2, 1, 5)},
        {"partial hollow torus swept backwards", sem::Torus{0.5, 1, 5, 0.5, -2},
         torus(n, 2, 1, 5) - torus(n, 2, 0.5, 5)},
        // Two sections at one height put corners of the closing walls on one line.
        {"half polycone stepping out at one height", sem::Pcon{0, kPi, {{0, 1, 2}, {1, 1, 2}, {1, 1, 3}, {2, 1, 3}}},
         (3 + 8) * polygonArea(n, kPi)},
        {"half polygonal polycone stepping out at one height", sem::Pgon{0, kPi, 3, {{0, 1, 2}, {1, 1, 2}, {1, 1, 3}, {2, 1, 3}}},
         (3 + 8) * triangleHalf},
        {"half polycone along the axis", sem::Pcon{0, kPi, {{0, 0, 1}, {1, 0, 2}, {2, 0, 1}}},
         frustum(1, 1, 2, polygonArea(n, kPi)) + frustum(1, 2, 1, polygonArea(n, kPi))},
        // A bore closing in a point on a cap: the surface touches itself there.
        {"cone pinched at its top", sem::Cone{1, 2, 0, 2, 1, 0, sem::kFullTurn}, frustum(2, 2, 2, full) - frustum(2, 1, 0, full)},
        {"half cone pinched at its top", sem::Cone{1, 2, 0, 2, 1, 0, kPi},
         frustum(2, 2, 2, polygonArea(n, kPi)) - frustum(2, 1, 0, polygonArea(n, kPi))},
        {"polycone pinched at its bottom", sem::Pcon{0, sem::kFullTurn, {{-1, 0, 2}, {1, 1, 2}}},
         frustum(2, 2, 2, full) - frustum(2, 0, 1, full)},
    };
}

TEST(RotationalShapes, SolidsAreClosedOutwardAndHoldTheirVolume) {
    for (const auto& c : solidCases()) {
        const Mesh m = mesh(c.shape, kSegments);
        EXPECT_TRUE(m.ok) << c.name;
        EXPECT_EQ(m.diagnostics.size(), 0u) << c.name;
        // An empty mesh could pass the surface checks without any triangle being looked at, so
        // emptiness is ruled out separately.
        EXPECT_FALSE(m.indices.empty()) << c.name;
        EXPECT_TRUE(isClosedAndConsistent(m)) << c.name;
        EXPECT_TRUE(test::hasNoFlatTriangles(m)) << c.name;
        EXPECT_TRUE(hasUnitOutwardNormals(m)) << c.name;
        // The tolerance is relative, as the volumes differ widely in size. It leaves room for
        // single precision positions but not for a missing cap or a wall built with the wrong
        // segment count.
        EXPECT_NEAR(signedVolume(m), c.volume, 1e-5 * c.volume) << c.name;
    }
}

// Parts that collapse to a line or a point must be left out rather than emitted as triangles
// without area. What remains still has to close, which is tested here with the welding check
// instead of the stricter one used for ordinary solids. An empty result is allowed, so neither
// volume nor triangle count is tested.
TEST(RotationalShapes, SizesThatVanishLeaveNoTriangleWithoutArea) {
    const sem::ShapeParams shapes[] = {
        sem::Tube{2, 2, 1, 0, kPi},                                // no wall thickness
        sem::Tube{1, 2, 0, 0, sem::kFullTurn},                     // no height
        sem::Cone{0, 0, 0, 0, 1, 0, kPi},                          // no radius at all
        sem::Cone{1, 1, 1, 1, 1, 0, sem::kFullTurn},               // a bore as wide as the cone
        sem::Pcon{0, 2, {{0, 1, 2}, {1, 2, 2}, {2, 1, 2}}},        // a section without thickness
        sem::Pcon{0, 2, {{0, 1, 2}, {0, 1, 2}, {1, 1, 2}}},        // a section given twice
        sem::Pgon{0, 2, 4, {{0, 0, 2}, {1, 0, 0}, {1, 0, 1}, {2, 0, 1}}},  // closing to the axis and out again
        sem::Torus{1, 1, 3, 0, 2},                                 // an inner surface on the outer one
        sem::Box{1, 1, 0},
        sem::Trd{1, 0, 1, 0, 1},                                   // a pyramid
    };
    for (const auto& shape : shapes) {
        const Mesh m = mesh(shape, 8);
        const std::string what = "shape kind " + std::to_string(shape.index());
        EXPECT_TRUE(test::hasNoFlatTriangles(m)) << what;
        EXPECT_TRUE(test::isClosedAfterWelding(m)) << what;
        EXPECT_TRUE(hasUnitOutwardNormals(m)) << what;
    }
}

std::size_t triangles(const Mesh& m) { return m.indices.size() / 3; }

TEST(RotationalShapes, SegmentCountsBelowFourMeanThree) {
    for (const std::int32_t segments : {-7, 0, 1, 2, 3}) {
        // A full solid tube takes ten vertices per segment: four for the side quad and three for
        // each of the two cap fans. Three segments give 30, so negative and zero counts must be
        // raised to three; 4 is the first count used as given, with 40.
        EXPECT_EQ(mesh(sem::Tube{0, 1, 1, 0, sem::kFullTurn}, segments).vertices.size(), 30u) << segments;
    }
    EXPECT_EQ(mesh(sem::Tube{0, 1, 1, 0, sem::kFullTurn}, 4).vertices.size(), 40u);
}

TEST(RotationalShapes, VertexAndTriangleCounts) {
    struct Case {
        const char* name;
        sem::ShapeParams shape;
        std::size_t vertices, triangles;
        std::int32_t segments = 16;
    };
    // n must equal the default segment count in Case, and m is the half of it that goes around a
    // torus tube.
    const std::size_t n = 16, m = 8;
    // Each quad counts four vertices and two triangles, each fan triangle three vertices, as
    // nothing is shared between faces. A full hollow tube is four bands of n quads, hence 16n and
    // 8n. Cutting it open adds one quad per end, 8 vertices in all; a solid tube adds two
    // triangles per end, 12 in all. With 7 segments the torus tube gets 7 / 2 = 3, so 4 * 7 * 3 =
    // 84 vertices.
    const std::vector<Case> cases{
        {"tube, full, solid", sem::Tube{0, 2, 1, 0, sem::kFullTurn}, 10 * n, 4 * n},
        {"tube, full, hollow", sem::Tube{1, 2, 1, 0, sem::kFullTurn}, 16 * n, 8 * n},
        {"tube, partial, solid", sem::Tube{0, 2, 1, 0, 1}, 10 * n + 12, 4 * n + 4},
        {"tube, partial, hollow", sem::Tube{1, 2, 1, 0, 1}, 16 * n + 8, 8 * n + 4},
        {"torus, solid", sem::Torus{0, 1, 3, 0, sem::kFullTurn}, 4 * n * m, 2 * n * m},
        {"torus, hollow", sem::Torus{0.5, 1, 3, 0, sem::kFullTurn}, 8 * n * m, 4 * n * m},
        // a partial torus is closed by its two cross-sections: fans, or rings when hollow
        {"torus, partial, solid", sem::Torus{0, 1, 3, 0, 1}, 4 * n * m + 6 * m, 2 * n * m + 2 * m},
        {"torus, partial, hollow", sem::Torus{0.5, 1, 3, 0, 1}, 8 * n * m + 8 * m, 4 * n * m + 4 * m},
        {"torus, 7 segments", sem::Torus{0, 1, 3, 0, sem::kFullTurn}, 4 * 7 * 3, 2 * 7 * 3, 7},
        {"torus, 64 segments", sem::Torus{0, 1, 3, 0, sem::kFullTurn}, 4 * 64 * 32, 2 * 64 * 32, 64},
    };
    for (const auto& c : cases) {
        const Mesh built = mesh(c.shape, c.segments);
        EXPECT_EQ(built.vertices.size(), c.vertices) << c.name;
        EXPECT_EQ(triangles(built), c.triangles) << c.name;
    }
}

TEST(RotationalShapes, FullTurnClosesBitForBit) {
    const std::size_t n = 24;
    // The start angle 0.7 matters: the cosine of 0.7 plus a full turn can round differently from
    // the cosine of 0.7. The ring must therefore end on its first corner itself instead of
    // computing it again, or a hairline gap would open.
    const Mesh tube = mesh(sem::Tube{0, 3.7, 1.3, 0.7, sem::kFullTurn}, n);
    // the outer wall comes first: quad i holds a_i, a_{i+1} at the bottom, then a_{i+1}, a_i at the top
    const auto& v = tube.vertices;
    // Quad 23 starts at vertex 92. Its far corners, 93 at the bottom and 94 at the top, have to
    // coincide with corners 0 and 3 of the first quad.
    const std::size_t last = 4 * (n - 1);
    EXPECT_EQ(std::memcmp(&v[last + 1].position, &v[0].position, sizeof(Vec3)), 0);
    EXPECT_EQ(std::memcmp(&v[last + 2].position, &v[3].position, sizeof(Vec3)), 0);
}

TEST(RotationalShapes, FullTurnThresholds) {
    const std::size_t n = 16;
    struct Case {
        // 6.2831 falls short of a full turn by about 0.00009 and still closes, while 6.28 is short
        // by about 0.003 and gets end walls. Those walls account for the 12 extra vertices.
        double delta;
        bool closedRing;
        std::size_t vertices;
    };
    // within 1e-4 of a full turn the ring closes on itself and needs no end walls; any other sweep is
    // closed by them, also one that overlaps itself
    for (const Case c : {Case{6.283185, true, 10 * n}, Case{6.2831, true, 10 * n}, Case{6.28, false, 10 * n + 12},
                         Case{7, false, 10 * n + 12}}) {
        const Mesh tube = mesh(sem::Tube{0, 1, 1, 0, c.delta}, n);
        EXPECT_EQ(tube.vertices.size(), c.vertices) << c.delta;
        // The last side quad starts at vertex 60, so 61 is its far bottom corner. It equals the
        // very first corner only when the ring was closed.
        EXPECT_EQ(tube.vertices[4 * (n - 1) + 1].position == tube.vertices[0].position, c.closedRing) << c.delta;
        EXPECT_TRUE(isClosedAndConsistent(tube)) << c.delta;
    }
}

TEST(RotationalShapes, HalfTubeStandsOnItsEndWalls) {
    const std::size_t n = 16;
    const Mesh half = mesh(sem::Tube{0, 1, 1, 0, kPi}, n);
    // The half turn from angle 0 puts the whole solid at y >= 0. The small allowance covers the
    // sine of pi, which does not round to exactly zero.
    for (const auto& v : half.vertices) EXPECT_GE(v.position[1], -1e-6f);
    ASSERT_EQ(half.vertices.size(), 10 * n + 12);
    // The end walls are the last 12 vertices, behind the 4n of the side and 6n of the caps. At
    // angles 0 and pi both walls lie in the plane y = 0 with the solid above them, so both face
    // towards -y.
    for (std::size_t k = 10 * n; k < half.vertices.size(); ++k) {
        EXPECT_NEAR(half.vertices[k].position[1], 0, 1e-6) << k;
        EXPECT_NEAR(half.vertices[k].normal[0], 0, 1e-6) << k;
        EXPECT_NEAR(half.vertices[k].normal[1], -1, 1e-6) << k;
    }
}

TEST(RotationalShapes, ConeSideNormals) {
    const std::size_t n = 12;
    const Mesh cylinder = mesh(sem::Cone{0, 1, 0, 1, 1, 0, sem::kFullTurn}, n);
    // Side normals follow the angle of each vertex rather than the middle of its facet, so
    // neighbouring quads shade smoothly across their shared edge. With equal radii they have no z
    // part at all.
    for (std::size_t k = 0; k < 4 * n; ++k) {
        const auto& v = cylinder.vertices[k];
        const float angle = std::atan2(v.position[1], v.position[0]);
        EXPECT_NEAR(v.normal[0], std::cos(angle), 1e-6);
        EXPECT_NEAR(v.normal[1], std::sin(angle), 1e-6);
        EXPECT_EQ(v.normal[2], 0);
    }

    const Mesh pointed = mesh(sem::Cone{0, 1, 0, 0, 1, 0, sem::kFullTurn}, n);
    ASSERT_EQ(pointed.vertices.size(), 3 * n + 3 * n);  // side triangles and the bottom fan, no top cap
    // The radius drops by 1 over a height of 2, so the outward normal is (2, 1) / sqrt(5) in the
    // radial and z directions.
    const float s5 = 1 / std::sqrt(5.0f);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < 2; ++k) {
            const auto& v = pointed.vertices[3 * i + k];
            const float angle = std::atan2(v.position[1], v.position[0]);
            EXPECT_NEAR(v.normal[0], 2 * s5 * std::cos(angle), 1e-6);
            EXPECT_NEAR(v.normal[1], 2 * s5 * std::sin(angle), 1e-6);
            EXPECT_NEAR(v.normal[2], s5, 1e-6);
        }
        // The apex belongs to every side triangle and has no single radial direction, so its
        // normal points straight along the axis.
        EXPECT_EQ(pointed.vertices[3 * i + 2].position, (Vec3{0, 0, 1}));
        EXPECT_EQ(pointed.vertices[3 * i + 2].normal, (Vec3{0, 0, 1}));
    }
    for (std::size_t k = 3 * n; k < pointed.vertices.size(); ++k)
        EXPECT_EQ(pointed.vertices[k].normal, (Vec3{0, 0, -1}));
}

TEST(RotationalShapes, PolyconeSectionPairs) {
    // One section forms no pair and hence no wall. That yields an empty mesh without a diagnostic,
    // unlike a refusal, which reports an error.
    const Mesh single = mesh(sem::Pcon{0, sem::kFullTurn, {{0, 1, 2}}});
    EXPECT_TRUE(single.ok);
    EXPECT_TRUE(single.vertices.empty());
    EXPECT_EQ(single.diagnostics.size(), 0u);

    // the middle pair lies in one plane with one inner radius: its outer quads make a flat ring facing
    // down (the solid above is the wider one), and it has no inner quads
    const std::size_t n = 8;
    const Mesh stepped = mesh(sem::Pcon{0, sem::kFullTurn, {{0, 0.5, 1}, {1, 0.5, 1}, {1, 0.5, 2}, {2, 0.5, 2}}}, n);
    // The first and last pairs give outer and inner quads, the middle one only outer quads, which
    // makes five bands; the two end caps are rings of n quads each. For n = 8 that is 160 + 64 =
    // 224 vertices.
    EXPECT_EQ(stepped.vertices.size(), 4 * n * (2 + 1 + 2) + 2 * 4 * n);
    // The first pair fills vertices 0 to 63, so the flat ring occupies 64 to 95.
    const std::size_t flatRing = 4 * 2 * n;  // after the first pair's interleaved outer and inner quads
    for (std::size_t k = flatRing; k < flatRing + 4 * n; ++k) {
        EXPECT_EQ(stepped.vertices[k].position[2], 1) << k;
        EXPECT_EQ(stepped.vertices[k].normal, (Vec3{0, 0, -1})) << k;
    }
}

TEST(RotationalShapes, HexagonNormalsAndCorners) {
    // The segment count of 3 must have no effect, because a polygonal solid takes its number of
    // sides from the shape.
    const Mesh hexagon = mesh(sem::Pgon{0, sem::kFullTurn, 6, {{-1, 0, 2}, {1, 0, 2}}}, 3);
    for (std::size_t i = 0; i < 6; ++i) {
        // Faces are flat here, so all four corners share the normal at the middle of their side:
        // 30, 90, 150 degrees and so on.
        const double middle = (30 + 60 * i) * kPi / 180;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto& v = hexagon.vertices[4 * i + k];
            EXPECT_NEAR(v.normal[0], std::cos(middle), 1e-6) << i;
            EXPECT_NEAR(v.normal[1], std::sin(middle), 1e-6) << i;
            EXPECT_NEAR(std::hypot(v.position[0], v.position[1]), 2 / std::cos(kPi / 6), 1e-6) << i;
        }
    }
    const auto bounds = test::boundsOf(hexagon);
    // A corner lies on the x axis at 2 / cos(30 deg) = 2.309. The highest corners stand at 60 and
    // 120 degrees, where 2.309 * sin(60 deg) = 2, the distance of the sides themselves.
    EXPECT_NEAR(bounds.max[0], 2 / std::cos(kPi / 6), 1e-6);
    EXPECT_NEAR(bounds.max[1], 2, 1e-6);

    // Two sides enclose no area and one section has no height, so both give an empty mesh.
    EXPECT_TRUE(mesh(sem::Pgon{0, sem::kFullTurn, 2, {{-1, 0, 2}, {1, 0, 2}}}).vertices.empty());
    EXPECT_TRUE(mesh(sem::Pgon{0, sem::kFullTurn, 6, {{-1, 0, 2}}}).vertices.empty());
}

}  // namespace
}  // namespace quarvel::tessellation
