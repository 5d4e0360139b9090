// Booleans whose solids meet in the degenerate ways real detector geometry is full of: faces, edges and
// points that touch exactly, operands whose surface touches itself, and tessellated operands whose
// formulas meet themselves. Each must come out as a solid in single precision with the right volume.
#include "tessellation/kernel_bridge.hpp"

#include "support/semantic_scene_testing.hpp"
#include "tessellation/boolean_scene_fixture.hpp"
#include "tessellation/mesh_checks.hpp"
#include "tessellation/primitive_tessellator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

namespace quarvel::tessellation {
namespace {

using namespace ir::semantic;
using test::polygonArea;
using test::translated;

constexpr double kPi = std::numbers::pi;

// Area of the regular polygon of n corners on a circle of radius r, and of the band of n steps over the
// angle `sweep` between the radii r and rr.
double bandArea(double r, double rr, int n, double sweep) { return 0.5 * n * (rr * rr - r * r) * std::sin(sweep / n); }

// The placement that turns the z axis onto the y axis, centred at (0, y, 0).
ir::Transform alongY(double y) {
    ir::Transform t = translated(0, y, 0);
    t[5] = 0;
    t[6] = 1;
    t[9] = -1;
    t[10] = 0;
    return t;
}

// The diagnostics of a mesh, for failure messages.
std::string said(const Mesh& m) {
    std::string out;
    for (const auto& d : m.diagnostics.items()) out += d.code + " " + d.message + "; ";
    return out;
}

class DegenerateBooleansTest : public test::BooleanSceneFixture<PrimitiveTessellator> {
protected:
    // A solid volume, or -1 with a failure when the result is none.
    double solidVolume(const ShapeParams& shape, std::int32_t segments, const std::string& what) {
        const Mesh m = mesh(shape, segments);
        EXPECT_TRUE(m.ok) << what << ": " << said(m);
        EXPECT_EQ(m.diagnostics.size(), 0u) << what << ": " << said(m);
        if (m.indices.empty()) return 0;
        EXPECT_TRUE(test::isSolidAfterWelding(m)) << what;
        return test::signedVolume(m);
    }
};

TEST_F(DegenerateBooleansTest, TouchingSolidsAndSelfTouchingOperandsGiveSolidsOfTheRightVolume) {
    constexpr int n = 16;
    const auto box = add(Box{1, 1, 1});
    const auto rod = add(Tube{0, 0.5, 1});           // along z, as tall as the box
    const auto longRod = add(Tube{0, 0.5, 2});
    // A cone whose bore closes in a point on its top cap, and a polycone whose bore opens from a point
    // on its bottom cap: each touches itself there.
    const double pinchedVolume = 2 * polygonArea(2, n) - 2 * polygonArea(1, n) / 3;
    const auto pinchedCone = add(Cone{1, 2, 0, 2, 1});
    const auto pinchedPcon = add(Pcon{0, kFullTurn, {{-1, 0, 2}, {1, 1, 2}}});
    // Half turns with two sections at one height: the walls closing the sweep have corners on one line.
    const std::vector<ZSection> stepped{{0, 1, 2}, {1, 1, 2}, {1, 1, 3}, {2, 1, 3}};
    const auto halfPcon = add(Pcon{0, kPi, stepped});
    const auto halfPgon = add(Pgon{0, kPi, 3, stepped});
    const double corner = 1 / std::cos(kPi / 6);  // Pgon radii measure to the middle of each side
    const auto far = translated(10, 0, 0);

    struct Case {
        const char* name;
        ShapeParams shape;
        double volume;
    };
    const Case cases[] = {
        {"boxes sharing an edge", Union{box, box, translated(2, 2, 0)}, 16},
        {"boxes sharing a corner", Union{box, box, translated(2, 2, 2)}, 16},
        {"boxes sharing a face", Union{box, box, translated(2, 0, 0)}, 16},
        {"boxes sharing a face meet in no volume", Intersection{box, box, translated(2, 0, 0)}, 0},
        {"cylinder lying against a box face along a line", Union{box, rod, translated(1.5, 0, 0)}, 8 + 2 * polygonArea(0.5, n)},
        {"box minus a cylinder touching a face from inside", Subtraction{box, longRod, translated(0.5, 0, 0)},
         8 - 2 * polygonArea(0.5, n)},
        {"pinched cone", Union{pinchedCone, box, far}, pinchedVolume + 8},
        {"pinched cone cut at its pinch", Subtraction{pinchedCone, add(Box{0.5, 0.5, 0.25}), translated(0, 0, 0.75)},
         pinchedVolume - 0.5 + polygonArea(0.25, n) / 6},
        {"pinched polycone", Union{pinchedPcon, box, far}, pinchedVolume + 8},
        {"half polycone with repeated heights", Union{halfPcon, box, far}, bandArea(1, 2, n, kPi) + bandArea(1, 3, n, kPi) + 8},
        {"half polygonal polycone with repeated heights", Union{halfPgon, box, far},
         bandArea(corner, 2 * corner, 3, kPi) + bandArea(corner, 3 * corner, 3, kPi) + 8},
    };
    for (const auto& c : cases) EXPECT_NEAR(solidVolume(c.shape, n, c.name), c.volume, 1e-4 * (1 + c.volume)) << c.name;
}

TEST_F(DegenerateBooleansTest, ThinShellsBoredExactlyToTheirEdgesAddUp) {
    // As in a real target cover: a shell 0.2 mm thick with a bore whose sides land exactly on the
    // shell's end planes, and a ring joined to a rod that touches its end planes along lines. The
    // touching pieces must add up: A - B and A ^ B make A, A + B and A ^ B make A and B.
    const auto shell = add(Tube{15, 15.02, 5});
    const auto bore = add(Tube{0, 5, 4.7});
    const auto ring = add(Tube{5.01, 15, 5});
    const auto rod = add(Tube{0, 5, 3.7});
    for (const int n : {16, 64}) {
        const std::string at = " at " + std::to_string(n) + " segments";
        const double shellVolume = 10 * (polygonArea(15.02, n) - polygonArea(15, n));
        const double cut = solidVolume(Subtraction{shell, bore, alongY(17.7)}, n, "shell - bore" + at);
        const double kept = solidVolume(Intersection{shell, bore, alongY(17.7)}, n, "shell ^ bore" + at);
        EXPECT_GT(kept, 0) << at;
        EXPECT_NEAR(cut + kept, shellVolume, 1e-3) << at;

        const double ringVolume = 10 * (polygonArea(15, n) - polygonArea(5.01, n));
        const double rodVolume = 7.4 * polygonArea(5, n);
        const double joined = solidVolume(Union{ring, rod, alongY(15.8)}, n, "ring + rod" + at);
        const double common = solidVolume(Intersection{ring, rod, alongY(15.8)}, n, "ring ^ rod" + at);
        EXPECT_NEAR(joined + common, ringVolume + rodVolume, 1e-3) << at;
    }
}

TEST_F(DegenerateBooleansTest, LeavesBuiltByTheKernelAndByTheTessellatorMeetAtOnePrecision) {
    // A torus whose top (1.7 as a float: 1.7000000477) meets tube caps at 1.7, cut and joined again, as
    // in a beam plug's E-ring: leaves at two precisions left a slab 4.8e-8 thick between them, written
    // as crossing triangles and edges of four triangles.
    const auto torus = add(Torus{0, 1.7, 10.1});
    const auto ring = add(Tube{9.72, 10.48, 1.7});
    const auto flange = add(Tube{9.72, 10.48, 0.25});
    const auto eRing = add(Subtraction{torus, ring, ir::identityTransform()});
    const Mesh joined = mesh(Union{eRing, flange, ir::identityTransform()});
    EXPECT_TRUE(joined.ok && joined.diagnostics.size() == 0) << said(joined);
    EXPECT_EQ(test::writtenMeshStatus(joined.vertices, joined.indices), kernel::SolidStatus::NoError);

    // A wall tube minus a cylinder whose top lies 2.8e-14 above the tube's (449.58000000000004 against
    // 379.73 + 69.85): the slab between them was written as a two-sided sheet, 128 triangles up and 128
    // down over the cut annulus. Now the top keeps one layer, over the annulus left standing.
    constexpr int n = 64;
    const auto wall = add(Tube{741.68, 787.4, 449.58000000000004});
    const auto cut = add(Tube{0, 772.16, 69.85});
    const Mesh cutWall = mesh(Subtraction{wall, cut, translated(0, 0, 379.73)}, n);
    EXPECT_TRUE(cutWall.ok && cutWall.diagnostics.size() == 0) << said(cutWall);
    EXPECT_EQ(test::writtenMeshStatus(cutWall.vertices, cutWall.indices), kernel::SolidStatus::NoError);
    const float top = static_cast<float>(449.58000000000004);
    double up = 0, down = 0;
    for (std::size_t t = 0; t < cutWall.indices.size(); t += 3) {
        const auto& a = cutWall.vertices[cutWall.indices[t]];
        const auto& b = cutWall.vertices[cutWall.indices[t + 1]];
        const auto& c = cutWall.vertices[cutWall.indices[t + 2]];
        if (a.position[2] != top || b.position[2] != top || c.position[2] != top) continue;
        const double area = 0.5 * std::abs((double(b.position[0]) - a.position[0]) * (double(c.position[1]) - a.position[1]) -
                                           (double(c.position[0]) - a.position[0]) * (double(b.position[1]) - a.position[1]));
        (a.normal[2] > 0 ? up : down) += area;
    }
    EXPECT_EQ(down, 0);
    EXPECT_NEAR(up, polygonArea(787.4, n) - polygonArea(772.16, n), 1.0);
}

TEST_F(DegenerateBooleansTest, ResultsThatTouchThemselvesCanBeCombinedAgain) {
    constexpr int n = 12;
    const auto box = add(Box{1, 1, 1});
    const auto edgePair = add(Union{box, box, translated(2, 2, 0)});  // touches itself along an edge
    const auto slab = add(Box{3, 3, 0.25});
    // Cut through the touching edge, and added to what touches it: both need the operand as it is.
    EXPECT_NEAR(solidVolume(Subtraction{edgePair, slab, ir::identityTransform()}, n, "edge pair - slab"), 12, 1e-4);
    EXPECT_NEAR(solidVolume(Union{edgePair, box, translated(2, 0, 0)}, n, "edge pair + box"), 24, 1e-4);
    EXPECT_NEAR(solidVolume(Intersection{edgePair, box, translated(1, 1, 0)}, n, "edge pair ^ box"), 4, 1e-4);
}

}  // namespace
}  // namespace quarvel::tessellation
