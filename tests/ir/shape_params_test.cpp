/*
 * Checks that shape parameters compare and hash by the exact bits of their numbers, and that a
 * scene copies deeply. A table of shape pairs runs through one parameterized test, which asks for
 * equality in both directions and for matching hashes. A second test rebuilds expected hashes by
 * hand with a local combining step, so a change of field order, seed or kind number shows as a
 * failure.
 */
#include "ir/semantic_scene.hpp"
#include "ir/shape_params.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

namespace quarvel::ir::semantic {
namespace {

struct EqualityCase {
    const char* name;
    ShapeParams a;
    ShapeParams b;
    bool equal;
};

// The payload goes into the low bits of a quiet NaN, so payloads 1 and 2 give two NaNs that differ
// in their bits, while == calls even a NaN and itself unequal.
double nanWithPayload(std::uint64_t payload) {
    return std::bit_cast<double>(0x7ff8000000000000ULL | payload);
}

Transform shifted(int element, double value) {
    Transform t = identityTransform();
    t[static_cast<std::size_t>(element)] = value;
    return t;
}

class ShapeEqualityTest : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(ShapeEqualityTest, BitExactAndHashConsistent) {
    const auto& c = GetParam();
    EXPECT_EQ(shapeParamsEqual(c.a, c.b), c.equal);
    EXPECT_EQ(shapeParamsEqual(c.b, c.a), c.equal);
    // Unequal shapes may still share a hash, so hashes are compared just for equal pairs.
    if (c.equal) {
        EXPECT_EQ(hashShapeParams(c.a), hashShapeParams(c.b));
    }
}

// The bitwise rule departs from == twice here: 0.0 and -0.0 differ, and two NaNs with the same
// bits match. Case names become test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, ShapeEqualityTest,
    ::testing::Values(
        EqualityCase{"SameBoxes", Box{10, 10, 10}, Box{10, 10, 10}, true},
        EqualityCase{"KindMismatch", Box{10, 10, 10}, Tube{10, 10, 10, 0, kFullTurn}, false},
        EqualityCase{"SignedZero", Box{0.0, 1, 1}, Box{-0.0, 1, 1}, false},
        EqualityCase{"SameNanBits", Box{nanWithPayload(1), 1, 1}, Box{nanWithPayload(1), 1, 1}, true},
        EqualityCase{"OtherNanBits", Box{nanWithPayload(1), 1, 1}, Box{nanWithPayload(2), 1, 1}, false},
        EqualityCase{"PconSectionOrder", Pcon{0, kFullTurn, {{0, 1, 2}, {5, 1, 3}}},
                     Pcon{0, kFullTurn, {{5, 1, 3}, {0, 1, 2}}}, false},
        EqualityCase{"PgonSides", Pgon{0, kFullTurn, 6, {{0, 1, 2}}}, Pgon{0, kFullTurn, 8, {{0, 1, 2}}}, false},
        EqualityCase{"UnknownSameText", Unknown{"G4Sphere"}, Unknown{"G4Sphere"}, true},
        EqualityCase{"UnknownCase", Unknown{"G4Sphere"}, Unknown{"g4sphere"}, false},
        EqualityCase{"UnionTransformElement", Union{1, 2, shifted(12, 1.0)}, Union{1, 2, shifted(12, 1.5)}, false},
        EqualityCase{"UnionSame", Union{1, 2, shifted(13, 4.0)}, Union{1, 2, shifted(13, 4.0)}, true},
        EqualityCase{"UnionVsSubtraction", Union{1, 2}, Subtraction{1, 2}, false},
        EqualityCase{"TessellatedCoordinate", Tessellated{{Triangle{{0, 0, 0, 1, 0, 0, 0, 1, 0}}}},
                     Tessellated{{Triangle{{0, 0, 0, 1, 0, 0, 0, 1, -0.0}}}}, false},
        EqualityCase{"EmptyTessellated", Tessellated{}, Tessellated{}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The sum wraps modulo 2^64 and the seed is treated differently from the value, so order counts.
// With seed 8 and value 0 the shifts add 512 and 2, giving 8 ^ 0x9e377bbb = 0x9e377bb3.
std::uint64_t combine(std::uint64_t seed, std::uint64_t v) {
    return seed ^ (v + 0x9e3779b9ULL + (seed << 6) + (seed >> 2));
}

TEST(ShapeHashTest, FollowsTheDocumentedCombination) {
    const std::uint64_t ten = std::bit_cast<std::uint64_t>(10.0);
    // The first field is itself the seed here; the outer step then mixes in the kind number, 0 for
    // a box.
    const std::uint64_t boxHash = combine(combine(ten, ten), ten);
    EXPECT_EQ(hashShapeParams(Box{10, 10, 10}), combine(0, boxHash));
    EXPECT_EQ(hashShapeParams(Tessellated{}), combine(8, 0));
    EXPECT_EQ(hashShapeParams(Unknown{"x"}), combine(12, std::hash<std::string>{}("x")));
    // Unlike the box fields, the transform's elements are folded from a seed of 0.
    std::uint64_t transformHash = 0;
    for (double v : identityTransform()) transformHash = combine(transformHash, std::bit_cast<std::uint64_t>(v));
    EXPECT_EQ(hashShapeParams(Subtraction{3, 4}), combine(11, combine(combine(3, 4), transformHash)));
    // A side count of -1 widens to 64 bits with its sign, so all bits are set.
    const std::uint64_t minusOne = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t pgon = combine(combine(combine(0, std::bit_cast<std::uint64_t>(kFullTurn)), minusOne), 0);
    EXPECT_EQ(hashShapeParams(Pgon{0, kFullTurn, -1, {}}), combine(6, pgon));
}

TEST(SemanticSceneTest, NewSceneAndDeepCopies) {
    Scene scene;
    EXPECT_EQ(scene.rootId, 0u);
    EXPECT_EQ(scene.nextNodeId, 1u);
    EXPECT_EQ(scene.nextMaterialId, 1u);
    EXPECT_TRUE(scene.nodes.empty());

    Node node;
    node.id = 1;
    node.tags.insert_or_assign("k", "v");
    // 17 is binary 10001; the fifth bit is dropped and 1 remains, while 15 below fits whole.
    node.degradation = Degradation(17);
    EXPECT_EQ(node.degradation.to_ulong(), 1u);
    node.degradation = Degradation(15);
    scene.nodes.emplace(1, node);
    scene.shapes.emplace(1, Shape{1, Pcon{0, kFullTurn, {{0, 1, 2}}}});

    Scene copy(scene);
    copy.nodes.at(1).tags.insert_or_assign("k", "changed");
    std::get<Pcon>(copy.shapes.at(1).params).sections[0].z = 9;
    EXPECT_EQ(scene.nodes.at(1).tags.at("k"), "v");
    EXPECT_EQ(std::get<Pcon>(scene.shapes.at(1).params).sections[0].z, 0);
    EXPECT_EQ(copy.nodes.at(1).degradation.to_ulong(), 15u);
}

}  // namespace
}  // namespace quarvel::ir::semantic
