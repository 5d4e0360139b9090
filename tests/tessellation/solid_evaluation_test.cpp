// Trees of boolean operations and placements, evaluated together when their result is asked for:
// batched chains and sums give the solid that the operations one at a time give, failures surface where
// they would, shared operands are evaluated once, and neither deep chains nor concurrent readers break.
#include "tessellation/kernel/solid.hpp"

#include "tessellation/solid_checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

namespace quarvel::tessellation::kernel {
namespace {

using test::polygonArea;
using test::translation;
using test::volume;

// The result of a chain, once batched and once with every step evaluated before the next.
struct Chain {
    Solid batched;
    Solid stepByStep;
};

template <typename Op>
Chain chain(const Solid& first, const std::vector<Solid>& rest, Op op) {
    Chain c{first, first};
    for (const auto& next : rest) {
        c.batched = op(c.batched, next);
        c.stepByStep = op(c.stepByStep, next);
        (void)c.stepByStep.status();
    }
    return c;
}

// Both the same solid, and valid ones as written.
void expectSameSolid(const Chain& c) {
    ASSERT_EQ(c.batched.status(), SolidStatus::NoError);
    ASSERT_EQ(c.stepByStep.status(), SolidStatus::NoError);
    EXPECT_EQ(c.batched.toCheckedMesh().status, SolidStatus::NoError);
    EXPECT_EQ(c.stepByStep.toCheckedMesh().status, SolidStatus::NoError);
    EXPECT_TRUE(test::sameSolid(c.batched, c.stepByStep, 1e-5));
}

TEST(SolidEvaluationTest, ChainsOfDifferencesAndUnionsGiveTheSolidOfTheirSteps) {
    // A plate drilled by holes that lie apart, overlap each other, share a hole and miss the plate.
    const Solid plate = Solid::cube(10, 10, 1);
    const Solid drill = Solid::cylinder(3, 0.4, 0.4, 16);
    std::vector<Solid> tools;
    for (int i = 0; i < 4; ++i) tools.push_back(drill.transformed(translation(-3 + 2.0 * i, -3, 0)));  // apart
    tools.push_back(drill.transformed(translation(-3, 2, 0)));
    tools.push_back(drill.transformed(translation(-2.6, 2, 0)));  // overlapping the one before
    tools.push_back(drill.transformed(translation(-3, -3, 0)));   // the first hole again
    tools.push_back(drill.transformed(translation(20, 0, 0)));    // missing the plate
    const Chain drilled = chain(plate, tools, [](const Solid& a, const Solid& b) { return a - b; });
    expectSameSolid(drilled);
    // The plate less six holes, two of which overlap in a lens.
    const double lens = volume((tools[4] ^ tools[5] ^ plate).toMesh());
    EXPECT_NEAR(volume(drilled.batched.toMesh()), 100 - 6 * polygonArea(0.4, 16) + lens, 1e-4);

    // Cubes side by side, touching along faces and overlapping.
    const Solid cube = Solid::cube(1, 1, 1);
    std::vector<Solid> more;
    for (int i = 1; i < 6; ++i) more.push_back(cube.transformed(translation(1.5 * i, 0, 0)));  // apart
    more.push_back(cube.transformed(translation(0, 1, 0)));                                     // sharing a face
    more.push_back(cube.transformed(translation(0.5, 0.5, 0)));                                 // overlapping both
    const Chain joined = chain(cube, more, [](const Solid& a, const Solid& b) { return a + b; });
    expectSameSolid(joined);
    EXPECT_NEAR(volume(joined.batched.toMesh()), 6 + 1 + 0.5, 1e-5);

    // Intersections narrowing down to one corner.
    const std::vector<Solid> shifted{cube.transformed(translation(0.5, 0, 0)), cube.transformed(translation(0, 0.5, 0)),
                                     cube.transformed(translation(0, 0, 0.5))};
    const Chain narrowed = chain(cube, shifted, [](const Solid& a, const Solid& b) { return a ^ b; });
    expectSameSolid(narrowed);
    EXPECT_NEAR(volume(narrowed.batched.toMesh()), 0.125, 1e-6);
}

TEST(SolidEvaluationTest, BatchedResultsAreTheSameSolidWhateverTheOrderOfTheTools) {
    const Solid plate = Solid::cube(4, 4, 1);
    const Solid drill = Solid::cylinder(3, 0.5, 0.5, 12);
    std::vector<Solid> tools;
    for (int i = 0; i < 3; ++i) tools.push_back(drill.transformed(translation(-1 + i, 0.3 * i, 0)));
    Solid forward = plate, backward = plate;
    for (std::size_t i = 0; i < tools.size(); ++i) {
        forward = forward - tools[i];
        backward = backward - tools[tools.size() - 1 - i];
    }
    EXPECT_TRUE(test::sameSolid(forward, backward, 1e-5));
    EXPECT_NEAR(volume(forward.toMesh()), 16 - 3 * polygonArea(0.5, 12) + volume((tools[0] ^ tools[1] ^ plate).toMesh()) +
                                              volume((tools[1] ^ tools[2] ^ plate).toMesh()),
                1e-4);
}

TEST(SolidEvaluationTest, ASolidGivenAgainInOnePlaceCountsOnce) {
    // A scene that places every tool of a row where the first one is: each copy is its own placement of
    // one solid. The result is the one the solid given once makes, to the byte.
    const Solid frame = Solid::cube(4, 6, 1) - Solid::cube(3, 5, 1);
    const Solid bar = Solid::cube(0.5, 1, 3);
    const Solid other = bar.transformed(translation(0, 2.5, 0));
    const auto sameRecord = [](const Solid& a, const Solid& b) {
        const MeshRecord x = a.toMesh(), y = b.toMesh();
        ASSERT_EQ(a.status(), SolidStatus::NoError);
        EXPECT_EQ(x.vertProperties, y.vertProperties);
        EXPECT_EQ(x.triVerts, y.triVerts);
    };
    Solid drilled = frame - other, joined = frame + other, narrowed = frame;
    for (int i = 0; i < 6; ++i) {
        const Solid copy = bar.transformed(translation(1.75, 0, 0));
        drilled = drilled - copy;
        joined = joined + copy;
        narrowed = narrowed ^ copy;
    }
    const Solid once = bar.transformed(translation(1.75, 0, 0));
    sameRecord(drilled, frame - other - once);
    sameRecord(joined, frame + other + once);
    sameRecord(narrowed, frame ^ once);
    // The frame's walls less a notch in one and a gap through another.
    EXPECT_NEAR(volume(drilled.toMesh()), 4 * 6 - 3 * 5 - 0.25 - 0.5, 1e-5);
    EXPECT_NEAR(volume(narrowed.toMesh()), 0.5, 1e-5);
}

TEST(SolidEvaluationTest, FailuresInsideABatchSurfaceAsTheLeftmostOne) {
    const Solid good = Solid::cube(2, 2, 2);
    const Solid tool = Solid::cube(1, 1, 3);
    const Solid notANumber = Solid::cube(std::numeric_limits<double>::quiet_NaN(), 1, 1);
    MeshRecord open = Solid::cube(1, 1, 1).toMesh();
    open.triVerts.resize(open.triVerts.size() - 3);
    const Solid notClosed = Solid::fromMesh(open);
    ASSERT_EQ(notClosed.status(), SolidStatus::NotClosed);

    EXPECT_EQ((good - tool - notANumber - tool).status(), SolidStatus::InvalidConstruction);
    EXPECT_EQ((good - tool - notClosed - notANumber).status(), SolidStatus::NotClosed);
    EXPECT_EQ((good + notClosed + notANumber).status(), SolidStatus::NotClosed);
    EXPECT_EQ(((good - tool) + (notANumber ^ notClosed)).status(), SolidStatus::InvalidConstruction);
    // Empty operands do not hide a failure after them.
    EXPECT_EQ((Solid() - good - notClosed).status(), SolidStatus::NotClosed);
    EXPECT_EQ((good - tool).transformed({1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}).status(), SolidStatus::InvalidConstruction);
    EXPECT_EQ((notClosed - tool).transformed({1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}).status(), SolidStatus::NotClosed);
}

TEST(SolidEvaluationTest, PlacementsReachTheSolidsTheyMoveExactly) {
    // A quarter turn about z four times, and a mirror twice: the same box exactly, wound outward (the
    // box evaluated first, then taken over as it is).
    const Solid box = Solid::cube(1, 2, 3) - Solid::cube(0.5, 0.5, 5);
    const Matrix3x4 quarter{0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0};
    const Matrix3x4 mirror{-1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    Solid turned = box;
    for (int i = 0; i < 4; ++i) turned = turned.transformed(quarter);
    Solid mirrored = box.transformed(mirror).transformed(mirror);
    const MeshRecord original = box.toMesh();
    for (const Solid* s : {&turned, &mirrored}) {
        const MeshRecord moved = s->toMesh();
        EXPECT_EQ(moved.vertProperties, original.vertProperties);
        EXPECT_EQ(moved.triVerts, original.triVerts);
    }
    // A placed union and the union of the placed operands.
    const Solid a = Solid::cube(1, 1, 1), b = a.transformed(translation(0.5, 0.5, 0));
    const Matrix3x4 move{0, 1, 0, -1, 0, 0, 0, 0, 1, 3, 0, 1};
    EXPECT_NEAR(volume((a + b).transformed(move).toMesh()), 1.75, 1e-5);
    EXPECT_NEAR(volume(((a + b).transformed(move) - a.transformed(move)).toMesh()), 0.75, 1e-5);
}

TEST(SolidEvaluationTest, SharedOperandsAreEvaluatedOnce) {
    // Each level uses the one below twice: evaluated as a tree, forty levels would be 2^40 operations.
    Solid level = Solid::cube(1, 1, 1);
    for (int i = 0; i < 40; ++i) level = (i % 2 == 0) ? level + level : level ^ level;
    EXPECT_NEAR(volume(level.toMesh()), 1, 1e-6);
}

TEST(SolidEvaluationTest, LongChainsNeitherRecurseDeeplyNorCostMoreThanTheirOperations) {
    // Twenty thousand cubes apart, each placed, joined one by one and never evaluated: released without
    // recursion. Then evaluated: they are put side by side without any intersection work.
    const Solid cube = Solid::cube(0.5, 0.5, 0.5);
    {
        Solid abandoned;
        for (int i = 0; i < 20000; ++i) abandoned = abandoned + cube.transformed(translation(i, 0, 0));
    }
    Solid row;
    for (int i = 0; i < 1000; ++i) row = row + cube.transformed(translation(i, (i % 7) * 0.01, 0));
    EXPECT_EQ(row.triangleCount(), 1000u * 12);

    // Operations that cannot be batched into one another, nested deeper than evaluation recurses.
    Solid nested = cube;
    for (int i = 1; i < 300; ++i) nested = (nested + cube.transformed(translation(i, 0, 0))).transformed(translation(0, 0, 1e-3));
    EXPECT_NEAR(volume(nested.toMesh()), 300 * 0.125, 1e-6);
}

TEST(SolidEvaluationTest, ConcurrentReadersOfOneSolidGetOneResult) {
    const Solid drilled = Solid::cube(4, 4, 1) - Solid::cylinder(3, 1, 1, 24) - Solid::cylinder(3, 0.5, 0.5, 24).transformed(translation(1.5, 1.5, 0));
    std::vector<MeshRecord> records(4);
    std::vector<std::thread> readers;
    for (auto& record : records) readers.emplace_back([&] { record = drilled.toMesh(); });
    for (auto& reader : readers) reader.join();
    for (const auto& record : records) {
        EXPECT_EQ(record.vertProperties, records.front().vertProperties);
        EXPECT_EQ(record.triVerts, records.front().triVerts);
    }
    // The smaller bore touches the plate's side along a line: four triangles meet at the edges there,
    // wound against each other around them, which is a solid touching itself.
    EXPECT_EQ(drilled.toCheckedMesh().status, SolidStatus::NoError);
    EXPECT_EQ(singlePrecisionStatus(records.front()), SolidStatus::NoError);
}

TEST(SolidEvaluationTest, CoplanarCapsOfFannedCylinders) {
    // Fanned caps in one plane, concentric (the spokes of the bore overlap the cylinder's) and offset:
    // cut from their outlines, not from every pair of fan triangles (which took seconds).
    for (int segments : {48}) {
        const Solid ring = Solid::cylinder(2, 1, 1, segments) - Solid::cylinder(2, 0.5, 0.5, segments);
        EXPECT_NEAR(volume(ring.toMesh()), 2 * (polygonArea(1, segments) - polygonArea(0.5, segments)), 1e-4) << segments;
        const Solid cylinder = Solid::cylinder(2, 1, 1, segments);
        std::vector<Solid> more;
        for (int i = 1; i < 3; ++i) more.push_back(cylinder.transformed(translation(0.7 * i, 0, 0)));
        const Chain row = chain(cylinder, more, [](const Solid& a, const Solid& b) { return a + b; });
        expectSameSolid(row);
        // More than one cylinder and the half of the last one beyond the first; less than all three.
        const double v = volume(row.batched.toMesh());
        EXPECT_GT(v, 3 * polygonArea(1, segments));
        EXPECT_LT(v, 6 * polygonArea(1, segments));
    }
}

TEST(SolidEvaluationTest, SolidsTouchingAtAPointOfAFaceParallelToTheRayAreApart) {
    // A pyramid and a copy moved along its axis by its height: the copy's apex touches the pyramid's base
    // at its centre. Where that base stood upright, the classifying ray from the apex was moved off it
    // into the pyramid, and the copy was taken for inside: the intersection came out as the whole copy.
    const Solid pyramid = Solid::cylinder(0.5, 0, 1.25, 4);
    for (const Matrix3x4& turn : {Matrix3x4{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, Matrix3x4{0, 0, 1, 0, 1, 0, -1, 0, 0, 0, 0, 0}}) {
        const Solid a = pyramid.transformed(turn);
        const Matrix3x4 along{1, 0, 0, 0, 1, 0, 0, 0, 1, -0.5 * turn[2], 0, -0.5 * turn[8]};
        const Solid b = a.transformed(along);
        EXPECT_EQ((a ^ b).toMesh().triVerts.size(), 0u);
        EXPECT_NEAR(volume((a - b).toMesh()), volume(a.toMesh()), 1e-6);
        EXPECT_NEAR(volume((a + b).toMesh()), 2 * volume(a.toMesh()), 1e-6);
    }
}

TEST(SolidEvaluationTest, FacesInOnePlaneAreCutAlikeWhereAnOperandTouchesItselfOnThem) {
    // The intersection of two tubes touches itself along a line inside one of its faces; the same solid
    // turned has a face in that plane. Each face was cut by the other operand's lines only, so the pieces
    // in the plane did not match, and the difference failed (status 10).
    const Matrix3x4 across{0, 0, 1, 0, 1, 0, 1, 0, 0, -0.5, 0.5, -1.25}, turn{1, 0, 0, 0, 0, -1, 0, -1, 0, 0, 0, 0};
    const Solid a = Solid::tube(1, 0.25, 0.5, 6).transformed(translation(-1.25, 0.75, -0.5)) ^ Solid::tube(2, 0.25, 1.75, 6).transformed(across);
    const Solid b = a.transformed(turn);
    const Solid difference = a - b, common = a ^ b;
    ASSERT_EQ(difference.status(), SolidStatus::NoError);
    ASSERT_EQ(common.status(), SolidStatus::NoError);
    EXPECT_NEAR(volume(difference.toMesh()) + volume(common.toMesh()), volume(a.toMesh()), 1e-6);
}

TEST(SolidEvaluationTest, LeavesThatRoundFlatHoldNothing) {
    // Frustums one single-precision step thick, placed where their two caps round to one plane: they were
    // rebuilt from their faces' planes into a flat surface that enclosed everything, so an intersection
    // with one came out as the other operand whole, and a union with one lost the other operand.
    const Solid prism = Solid::cylinder(2000, 1000, 1000, 8).transformed(translation(0, 1000, -500));
    const Solid disc = Solid::cylinder(6.103515625e-05, 750, 500, 3).transformed(Matrix3x4{1, 0, 0, 0, 1, 0, 0, 0, -1, 1000, 0, -750});
    const Solid common = prism ^ disc;
    ASSERT_EQ(common.status(), SolidStatus::NoError);
    EXPECT_LT(volume(common.toMesh()), 2.0);  // the true volume is about 1.03
    const Solid tube = Solid::tube(125, 125, 150, 8).transformed(translation(-50, -150, 50));
    const Solid sum = (Solid::cylinder(7.62939453125e-06, 100, 150, 5).transformed(translation(125, -50, 50)) + tube).transformed(translation(-125, 125, 25));
    ASSERT_EQ(sum.status(), SolidStatus::NoError);
    EXPECT_NEAR(volume(sum.toMesh()), volume(tube.toMesh()), 1.0);
}

}  // namespace
}  // namespace quarvel::tessellation::kernel
