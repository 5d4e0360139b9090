// Coincident, opposite-wound triangle pairs in merged geometry: found on the 1e-4 grid across
// material groups, counted, and removed when asked.

#include "tessellation/coincident_faces.hpp"
#include "tessellation/primitive_tessellator.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quarvel::tessellation {
namespace {

using Position = std::array<float, 3>;

// Appends a box of half size 0.5 centred at (x, 0, 0).
void addUnitBox(MergedGroup& g, float x) {
    const Mesh box = PrimitiveTessellator{}.tessellate(ir::semantic::Box{0.5, 0.5, 0.5}, {});
    const auto base = static_cast<std::uint32_t>(g.vertices.size());
    for (auto v : box.vertices) {
        v.position[0] += x;
        g.vertices.push_back(v);
    }
    for (const auto i : box.indices) g.indices.push_back(base + i);
}

void addTriangle(MergedGroup& g, const Position& a, const Position& b, const Position& c) {
    const auto base = static_cast<std::uint32_t>(g.vertices.size());
    for (const auto& p : {a, b, c}) g.vertices.push_back({p, {0, 0, 1}});
    for (std::uint32_t k = 0; k < 3; ++k) g.indices.push_back(base + k);
}

// Triangles of the group that lie in the plane x = 0.5.
int trianglesOnWall(const MergedGroup& g) {
    int n = 0;
    for (std::size_t t = 0; t + 3 <= g.indices.size(); t += 3) {
        bool onWall = true;
        for (int k = 0; k < 3; ++k) onWall = onWall && g.vertices[g.indices[t + k]].position[0] == 0.5f;
        n += onWall;
    }
    return n;
}

TEST(CoincidentFacesTest, SharedWallOfTwoBoxesIsFoundAndRemoved) {
    std::map<std::uint64_t, MergedGroup> groups;
    addUnitBox(groups[7], 0);
    addUnitBox(groups[7], 1);
    const auto before = groups;

    EXPECT_EQ(findCoincidentFaces(groups, false), 4u);
    EXPECT_EQ(groups.at(7).indices, before.at(7).indices) << "counting alone changes nothing";

    EXPECT_EQ(findCoincidentFaces(groups, true), 4u);
    const MergedGroup& g = groups.at(7);
    EXPECT_EQ(g.indices.size(), 20u * 3);
    EXPECT_EQ(trianglesOnWall(g), 0);
    EXPECT_EQ(g.vertices.size(), 48u) << "vertices are never removed";
    EXPECT_EQ(findCoincidentFaces(groups, true), 0u);
}

TEST(CoincidentFacesTest, PairsAreFoundAcrossMaterialGroups) {
    std::map<std::uint64_t, MergedGroup> groups;
    addUnitBox(groups[2], 0);
    addUnitBox(groups[1], 1);
    EXPECT_EQ(findCoincidentFaces(groups, true), 4u);
    EXPECT_EQ(groups.at(1).indices.size(), 10u * 3);
    EXPECT_EQ(groups.at(2).indices.size(), 10u * 3);
}

TEST(CoincidentFacesTest, OnlyExactlyTwoOppositeTrianglesOnOneGridKeyCount) {
    const float q = static_cast<float>(kCoincidenceQuantum);
    const Position o{0, 0, 0}, x{q, 0, 0}, y{0, q, 0};
    const float half = static_cast<float>(kCoincidenceQuantum / 2);  // rounds away from zero: grid point 1
    struct Case {
        const char* what;
        std::vector<std::array<Position, 3>> triangles;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"opposite winding", {{o, x, y}, {o, y, x}}, 2},
        {"same winding", {{o, x, y}, {x, y, o}}, 0},
        {"three on one key", {{o, x, y}, {o, y, x}, {o, y, x}}, 0},
        {"lone triangle", {{o, x, y}}, 0},
        // a corner moved inside its grid cell tilts the normal: dot product about -0.912 is a pair
        {"tilt below -0.9", {{o, x, y}, {o, {0, q, 0.45f * q}, x}}, 2},
        // about -0.898 is spared
        {"tilt above -0.9", {{o, x, y}, {o, {0, q, 0.49f * q}, x}}, 0},
        // the halfway point rounds away from zero, the float just below it does not
        {"halfway", {{o, {half, 0, 0}, y}, {o, y, {half, 0, 0}}}, 2},
        {"either side of halfway", {{o, {half, 0, 0}, y}, {o, y, {std::nextafter(half, 0.0f), 0, 0}}}, 0},
        // no area: no normal, so nothing spares the pair
        {"degenerate pair", {{o, x, x}, {x, o, x}}, 2},
    };
    for (const auto& c : cases) {
        std::map<std::uint64_t, MergedGroup> groups;
        for (const auto& t : c.triangles) addTriangle(groups[1], t[0], t[1], t[2]);
        EXPECT_EQ(findCoincidentFaces(groups, true), c.expected) << c.what;
        EXPECT_EQ(groups[1].indices.size(), 3 * (c.triangles.size() - c.expected)) << c.what;
    }
}

TEST(CoincidentFacesTest, IncompleteTrianglesAndEmptyInputCountNothing) {
    std::map<std::uint64_t, MergedGroup> groups;
    EXPECT_EQ(findCoincidentFaces(groups, true), 0u);
    addTriangle(groups[1], {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    addTriangle(groups[1], {0, 0, 0}, {0, 1, 0}, {1, 0, 0});
    groups[1].indices.pop_back();  // the second triangle is incomplete
    EXPECT_EQ(findCoincidentFaces(groups, true), 0u);
    EXPECT_EQ(groups[1].indices.size(), 5u);
}

}  // namespace
}  // namespace quarvel::tessellation
