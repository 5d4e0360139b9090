/*
 * Checks the geometry on which wedge cutting rests: the local box of a shape, that box under a
 * transform, the angles it covers about the z axis, and the inverse and rounded planes used for
 * the cuts. Expected numbers are written out in closed form next to each case. Shapes are looked
 * up by id in small scenes, where sceneOf numbers them from 1 and boolean shapes name their
 * operands by those ids. Box comparisons allow an error of 1e-12.
 */
#include "tessellation/wedge_geometry.hpp"

#include "support/semantic_scene_testing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace quarvel::tessellation {
namespace {

namespace sem = ir::semantic;
using test::rotatedZ;
using test::translated;

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The ASSERT leaves only this helper, so an invalid box skips the six comparisons while the
// calling test goes on to its next case.
void expectBox(const Bounds& b, std::array<double, 3> lo, std::array<double, 3> hi, const std::string& what) {
    ASSERT_TRUE(b.valid) << what;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(b.min[i], lo[i], 1e-12) << what << " min " << i;
        EXPECT_NEAR(b.max[i], hi[i], 1e-12) << what << " max " << i;
    }
}

// Besides being marked invalid, the box must hold zeros, so no NaN or half-computed limit is left
// in it.
void expectInvalid(const Bounds& b, const std::string& what) {
    EXPECT_FALSE(b.valid) << what;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b.min[i], 0) << what;
        EXPECT_EQ(b.max[i], 0) << what;
    }
}

// Ids are index plus one: a single shape gets id 1, and an empty list gives a scene in which id 1
// is missing.
sem::Scene sceneOf(const std::vector<sem::ShapeParams>& shapes) {
    sem::Scene s;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const std::uint64_t id = i + 1;
        s.shapes.insert_or_assign(id, sem::Shape{id, shapes[i]});
    }
    return s;
}

TEST(WedgeGeometry, ShapeBoxesByKind) {
    struct Case {
        std::string name;
        sem::ShapeParams shape;
        std::array<double, 3> lo, hi;
    };
    // The half-width of a skewed box is its own half-length plus the shift from each slant: 1 +
    // 0.619 + 0.575, about 2.194 in x. In y just the second slant adds, giving about 3.130.
    const double para = 1 + std::abs(2 * std::tan(0.3)) + std::abs(3 * std::tan(0.4) * std::cos(1.1));
    const double paraY = 2 + std::abs(3 * std::tan(0.4) * std::sin(1.1));
    // The section radius is measured to the flat sides, so the corners stick out further: 4 /
    // cos(30 degrees) is about 4.619 for six sides.
    const double hexagon = 4 / std::cos(kPi / 6);
    // A side count below 3 is treated as 3, which puts the corners at 4 / cos(60 degrees) = 8.
    const double triangle = 4 / std::cos(kPi / 3);
    // The boxes ignore angular limits and inner radii, so they may be larger than the shape but
    // not smaller. The first pcon lists its sections out of z order, so the limits have to come
    // from all of them and not from the first and last.
    const std::vector<Case> cases{
        {"box", sem::Box{1, 2, 3}, {-1, -2, -3}, {1, 2, 3}},
        {"tube ignores phi and rMin", sem::Tube{1, 2, 3, 0.5, 1}, {-2, -2, -3}, {2, 2, 3}},
        {"cone takes the wider end", sem::Cone{0, 1, 0, 5, 2, 0, 1}, {-5, -5, -2}, {5, 5, 2}},
        {"trd", sem::Trd{1, 4, 3, 2, 5}, {-4, -3, -5}, {4, 3, 5}},
        {"para", sem::Para{1, 2, 3, 0.3, 0.4, 1.1}, {-para, -paraY, -3}, {para, paraY, 3}},
        {"pcon", sem::Pcon{0, 1, {{-1, 0, 2}, {4, 1, 3}, {2, 0, 1}}}, {-3, -3, -1}, {3, 3, 4}},
        {"pcon radius at least 0", sem::Pcon{0, 1, {{-1, 0, -2}, {1, 0, -3}}}, {0, 0, -1}, {0, 0, 1}},
        {"pgon corners", sem::Pgon{0, 1, 6, {{0, 0, 4}, {1, 0, 4}}}, {-hexagon, -hexagon, 0}, {hexagon, hexagon, 1}},
        {"pgon of fewer than 3 sides", sem::Pgon{0, 1, 1, {{0, 0, 4}, {1, 0, 4}}}, {-triangle, -triangle, 0}, {triangle, triangle, 1}},
        {"torus", sem::Torus{0, 1, 10, 0, 1}, {-11, -11, -1}, {11, 11, 1}},
        {"tessellated", sem::Tessellated{{sem::Triangle{{0, 0, 0, 1, -2, 0, 0, 1, 3}}}}, {0, -2, 0}, {1, 1, 3}},
    };
    for (const auto& c : cases) {
        const auto scene = sceneOf({c.shape});
        expectBox(shapeBounds(scene, 1), c.lo, c.hi, c.name);
    }
}

TEST(WedgeGeometry, ShapesWithoutABoxAreInvalid) {
    // One NaN section or vertex spoils the whole box, even when the others are fine; skipping it
    // would give a box that looks valid but may be too small. The subtraction has id 1, so its
    // right operand is itself, but the missing left operand decides the result.
    const std::vector<std::pair<std::string, sem::ShapeParams>> cases{
        {"pcon without sections", sem::Pcon{}},
        {"pgon without sections", sem::Pgon{}},
        {"no triangles", sem::Tessellated{}},
        {"unknown", sem::Unknown{"G4Ellipsoid"}},
        {"NaN length", sem::Box{1, kNaN, 1}},
        {"infinite radius", sem::Tube{0, std::numeric_limits<double>::infinity(), 1, 0, 1}},
        {"NaN section", sem::Pcon{0, 1, {{0, 0, 1}, {kNaN, 0, 1}}}},
        {"NaN vertex", sem::Tessellated{{sem::Triangle{{0, 0, 0, 1, 0, 0, 0, kNaN, 0}}}}},
        {"subtraction of a missing shape", sem::Subtraction{99, 1, ir::identityTransform()}},
    };
    for (const auto& [name, shape] : cases) {
        const auto scene = sceneOf({shape});
        expectInvalid(shapeBounds(scene, 1), name);
    }
    expectInvalid(shapeBounds(sceneOf({}), 1), "missing id");
}

TEST(WedgeGeometry, BooleanBoxes) {
    // 1: box, 2: tube, 3: unknown
    auto scene = sceneOf({sem::Box{1, 1, 1}, sem::Tube{0, 2, 2, 0, 1}, sem::Unknown{"x"}});
    const auto add = [&](std::uint64_t id, sem::ShapeParams p) { scene.shapes.insert_or_assign(id, sem::Shape{id, p}); };
    // The transform moves the right operand: the tube of radius 2 shifted by 5 covers 3 to 7 in x,
    // and joined with the box from -1 to 1 that gives -1 to 7.
    add(10, sem::Union{1, 2, translated(5, 0, 0)});
    add(11, sem::Union{1, 3, translated(5, 0, 0)});
    add(12, sem::Union{3, 2, translated(5, 0, 0)});
    add(13, sem::Union{3, 3, translated(5, 0, 0)});
    // Intersecting and subtracting cannot make the left operand larger, so its box serves for both
    // and the right one is not needed.
    add(14, sem::Intersection{1, 2, translated(5, 0, 0)});
    add(15, sem::Subtraction{2, 1, translated(5, 0, 0)});
    add(16, sem::Union{1, 1, rotatedZ(kPi / 4, 0, 0, 0)});
    expectBox(shapeBounds(scene, 10), {-1, -2, -2}, {7, 2, 2}, "union of two");
    expectBox(shapeBounds(scene, 11), {-1, -1, -1}, {1, 1, 1}, "union, right invalid: the left");
    expectBox(shapeBounds(scene, 12), {3, -2, -2}, {7, 2, 2}, "union, left invalid: the moved right");
    expectInvalid(shapeBounds(scene, 13), "union of two invalid");
    expectBox(shapeBounds(scene, 14), {-1, -1, -1}, {1, 1, 1}, "intersection: the left");
    expectBox(shapeBounds(scene, 15), {-2, -2, -2}, {2, 2, 2}, "subtraction: the left");
    // A square of half-length 1 turned by 45 degrees reaches its corner distance, sqrt(2), along x
    // and y.
    const double r = std::sqrt(2.0);
    expectBox(shapeBounds(scene, 16), {-r, -r, -1}, {r, r, 1}, "rotated right operand");
}

// Shape k is a subtraction from shape k - 1; shape 0 is a box.
sem::Scene subtractionChain(int length) {
    sem::Scene s;
    s.shapes.insert_or_assign(0, sem::Shape{0, sem::Box{1, 1, 1}});
    for (int k = 1; k <= length; ++k) {
        const auto id = static_cast<std::uint64_t>(k);
        // The right operand is the plain box each time, so the depth grows along the left side
        // alone.
        s.shapes.insert_or_assign(id, sem::Shape{id, sem::Subtraction{id - 1, 0, ir::identityTransform()}});
    }
    return s;
}

TEST(WedgeGeometry, BooleansTheKernelRefusesGiveNoBox) {
    // Shape k nests k subtractions: its deepest operand is at depth k - 1.
    constexpr int kLimit = kMaxBooleanDepth;
    auto scene = subtractionChain(kLimit + 2);
    // Its deepest operand lies at depth kLimit, the last one allowed.
    expectBox(shapeBounds(scene, kLimit + 1), {-1, -1, -1}, {1, 1, 1}, "operands down to the limit");
    expectInvalid(shapeBounds(scene, kLimit + 2), "one level more");

    // A cache first asked for a chain that is too deep still boxes the shallower ones within it.
    ShapeBoundsCache cache;
    expectInvalid(cache.boundsOf(scene, kLimit + 2), "too deep first");
    // Shape 20 was reached inside the chain that failed. Storing it as invalid then would be
    // wrong, since its own nesting is well within the limit.
    expectBox(cache.boundsOf(scene, 20), {-1, -1, -1}, {1, 1, 1}, "20 after it");
    expectBox(cache.boundsOf(scene, kLimit + 1), {-1, -1, -1}, {1, 1, 1}, "the limit after it");

    // Operands that lead back to the boolean.
    scene.shapes.insert_or_assign(5000, sem::Shape{5000, sem::Union{5001, 0, ir::identityTransform()}});
    scene.shapes.insert_or_assign(5001, sem::Shape{5001, sem::Subtraction{5000, 0, ir::identityTransform()}});
    // 5000 leads to 5001 and back to 5000, so the walk must stop by itself and report no box.
    expectInvalid(shapeBounds(scene, 5000), "cycle");
}

TEST(WedgeGeometry, UnionUsingOneOperandTwiceAtEveryLevelEndsQuickly) {
    // Each level unites the level below with itself moved by 1 in x: 2^32 paths down to the box.
    sem::Scene s;
    s.shapes.insert_or_assign(0, sem::Shape{0, sem::Box{1, 1, 1}});
    // Level 1 covers -1 to 2 in x and each further level adds 1, so level 32 ends at 33. Finishing
    // in time depends on working out each shape's box once and using it for both operands.
    for (std::uint64_t k = 1; k <= 32; ++k) s.shapes.insert_or_assign(k, sem::Shape{k, sem::Union{k - 1, k - 1, translated(1, 0, 0)}});
    const auto started = std::chrono::steady_clock::now();
    expectBox(shapeBounds(s, 32), {-1, -1, -1}, {33, 1, 1}, "32 levels");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(WedgeGeometry, TransformedBoxes) {
    const Bounds box{{1, 0, -1}, {2, 1, 1}, true};
    // A quarter turn sends (x, y) to (-y, x), so x from 1 to 2 becomes y, and y from 0 to 1
    // becomes x from -1 to 0. The lift moves z to 9 to 11.
    expectBox(transformBounds(box, rotatedZ(kPi / 2, 0, 0, 10)), {-1, 1, 9}, {0, 2, 11}, "quarter turn and lift");
    ir::Transform squash = ir::identityTransform();
    squash[10] = 0;
    // A box without thickness is still valid; the flattened node of a scene is judged by such a
    // box.
    expectBox(transformBounds(box, squash), {1, 0, 0}, {2, 1, 0}, "flattened");
    ir::Transform bottomRow = translated(1, 0, 0);
    bottomRow[3] = kNaN;  // the bottom row is not read
    expectBox(transformBounds(box, bottomRow), {2, 0, -1}, {3, 1, 1}, "bottom row ignored");
    ir::Transform bad = ir::identityTransform();
    // Element 4 carries y into x, so unlike the bottom row it is read and the NaN reaches the
    // result.
    bad[4] = kNaN;
    expectInvalid(transformBounds(box, bad), "NaN element");
    expectInvalid(transformBounds(Bounds{}, translated(1, 2, 3)), "invalid stays invalid");
}

TEST(WedgeGeometry, AngularSpans) {
    struct Case {
        std::string name;
        std::array<double, 4> rect;  // min x, min y, max x, max y
        double start, width;
    };
    // The start is given from 0 up to a full turn and the width counts anticlockwise from it. {1,
    // -1, 2, 1} runs from -45 to 45 degrees, so it starts at 315 degrees with a width of 90
    // instead of wrapping to a negative start.
    const std::vector<Case> cases{
        {"first quadrant", {1, 0, 2, 1}, 0, kPi / 4},
        {"across the +x axis", {1, -1, 2, 1}, 2 * kPi - kPi / 4, kPi / 2},
        {"third quadrant", {-2, -2, -1, -1}, kPi + std::atan(0.5), std::atan(2.0) - std::atan(0.5)},
        {"across the -x axis", {-2, -1, -1, 1}, kPi - kPi / 4, kPi / 2},
        {"above the axis, wide", {-1, 1, 1, 2}, kPi / 4, kPi / 2},
    };
    for (const auto& c : cases) {
        const auto range = angularSpan(c.rect[0], c.rect[1], c.rect[2], c.rect[3]);
        // Must be an ASSERT, because the next lines read the optional.
        ASSERT_TRUE(range) << c.name;
        EXPECT_NEAR(range->start, c.start, 1e-12) << c.name;
        EXPECT_NEAR(range->width, c.width, 1e-12) << c.name;
    }
    // With the axis inside or on the edge of the rectangle no single range of angles describes it,
    // so there is no result.
    EXPECT_FALSE(angularSpan(-1, -1, 1, 1)) << "around the axis";
    EXPECT_FALSE(angularSpan(0, 0, 1, 1)) << "touching the axis";
    EXPECT_FALSE(angularSpan(-1, 0, 0, 0)) << "a segment ending on the axis";
}

TEST(WedgeGeometry, WrappedAngles) {
    EXPECT_DOUBLE_EQ(wrapAngle(-kPi / 2), 1.5 * kPi);
    // 5 pi is two full turns plus pi.
    EXPECT_DOUBLE_EQ(wrapAngle(5 * kPi), kPi);
    EXPECT_EQ(wrapAngle(0), 0);
}

TEST(WedgeGeometry, InverseUndoesTheTransform) {
    ir::Transform m = rotatedZ(0.7, 3, -4, 5);
    m[10] = 2.5;  // with a scale
    // With the turn, scale and shear combined, transposing the rotation part would not be enough;
    // a general inverse is needed.
    m[8] = 0.3;   // and a shear
    const ir::Transform product = ir::composeTransforms(m, invertTransform(m));
    const ir::Transform id = ir::identityTransform();
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(product[i], id[i], 1e-12) << i;

    ir::Transform singular = ir::identityTransform();
    singular[5] = 0;
    const ir::Transform inv = invertTransform(singular);
    // A matrix without an inverse is reported through non-finite elements, so a caller has to test
    // the result before using it.
    EXPECT_FALSE(std::all_of(inv.begin(), inv.end(), [](double v) { return std::isfinite(v); }));
}

TEST(WedgeGeometry, PlanesQuantisedInTheNodeFrame) {
    const std::array<double, 4> yPlane{0, 1, 0, 0};
    // Normal components are multiplied by a million and the offset by a thousand, then rounded to
    // integers, so planes that differ by rounding noise usually compare equal.
    EXPECT_EQ(quantizePlane(yPlane, ir::identityTransform()), (std::array<std::int64_t, 4>{0, 1000000, 0, 0}));
    // a node lifted by 5 in y sees the plane 5 units below its origin
    EXPECT_EQ(quantizePlane(yPlane, translated(0, 5, 7)), (std::array<std::int64_t, 4>{0, 1000000, 0, 5000}));
    // a node turned by 90 degrees sees the normal along its own x
    EXPECT_EQ(quantizePlane(yPlane, rotatedZ(kPi / 2, 0, 0, 0)), (std::array<std::int64_t, 4>{1000000, 0, 0, 0}));
    // scaling is normalised away; the offset is divided by the same factor
    ir::Transform scaled = translated(0, 6, 0);
    scaled[5] = 2;
    // The scale makes the normal 2 long. Dividing by that length gives 1 again and turns the
    // offset 6 into 3, stored as 3000.
    EXPECT_EQ(quantizePlane(yPlane, scaled), (std::array<std::int64_t, 4>{0, 1000000, 0, 3000}));
    // halves round away from zero
    EXPECT_EQ(quantizePlane(yPlane, translated(0, 0.0025, 0))[3], 3);
    // 0.0025 times 1000 is 2.5, which becomes 3, and -2.5 becomes -3.
    EXPECT_EQ(quantizePlane(yPlane, translated(0, -0.0025, 0))[3], -3);
    // far beyond the 64-bit range: saturates instead of overflowing
    EXPECT_EQ(quantizePlane(yPlane, translated(0, 1e300, 0))[3], std::numeric_limits<std::int64_t>::max());
    // Converting a double beyond the integer's range is undefined in C++, so the value has to be
    // clamped before the cast.
    EXPECT_EQ(quantizePlane(yPlane, translated(0, -1e300, 0))[3], std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace quarvel::tessellation
