#include "ir/scene_operations.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quarvel::ir::semantic {
namespace {

Transform translation(double x, double y, double z) {
    Transform t = identityTransform();
    t[12] = x;
    t[13] = y;
    t[14] = z;
    return t;
}

void addNode(Scene& s, std::uint64_t id, std::string name, std::vector<std::uint64_t> children,
             Transform local = identityTransform()) {
    Node n;
    n.id = id;
    n.name = std::move(name);
    n.children = std::move(children);
    n.localTransform = local;
    s.nodes.insert_or_assign(id, n);
}

TEST(ComposeTransformsTest, IdentityAndTranslations) {
    const Transform child = translation(10, 0, 0);
    EXPECT_EQ(composeTransforms(identityTransform(), child), child);
    const Transform t = composeTransforms(translation(1, 2, 3), child);
    EXPECT_EQ(t[12], 11);
    EXPECT_EQ(t[13], 2);
    EXPECT_EQ(t[14], 3);
    // A rotation of 90 degrees about z applied to a child translated along x moves it along y.
    Transform rot = identityTransform();
    rot[0] = 0, rot[1] = 1, rot[4] = -1, rot[5] = 0;
    const Transform r = composeTransforms(rot, child);
    EXPECT_DOUBLE_EQ(r[12], 0);
    EXPECT_DOUBLE_EQ(r[13], 10);
}

struct WalkCase {
    const char* name;
    std::uint64_t rootId;
    // (id, name, children, x-translation)
    std::vector<std::tuple<std::uint64_t, std::string, std::vector<std::uint64_t>, double>> nodes;
    // (id, expected path, expected world x)
    std::vector<std::tuple<std::uint64_t, std::string, double>> expected;
};

class WalkTest : public ::testing::TestWithParam<WalkCase> {};

// The two walks one after the other, and both in one walk, as the importers do.
TEST_P(WalkTest, PathsAndWorldTransforms) {
    const auto& c = GetParam();
    for (const bool together : {false, true}) {
        SCOPED_TRACE(together ? "one walk" : "two walks");
        Scene s;
        s.rootId = c.rootId;
        for (const auto& [id, name, children, x] : c.nodes) addNode(s, id, name, children, translation(x, 0, 0));
        for (auto& [id, node] : s.nodes) node.worldTransform = translation(-1, 0, 0);
        if (together) {
            computeWorldTransformsAndPaths(s);
        } else {
            computeWorldTransforms(s);
            computeNodePaths(s);
        }
        for (const auto& [id, path, x] : c.expected) {
            EXPECT_EQ(s.nodes.at(id).path, path) << "node " << id;
            EXPECT_EQ(s.nodes.at(id).worldTransform[12], x) << "node " << id;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WalkTest,
    ::testing::Values(
        WalkCase{"RootAndChild", 1, {{1, "world", {2}, 1}, {2, "inner", {}, 10}},
                 {{1, "/world", 1}, {2, "/world/inner", 11}}},
        WalkCase{"EmptyRootName", 1, {{1, "", {2}, 0}, {2, "tube", {}, 0}}, {{1, "/", 0}, {2, "//tube", 0}}},
        WalkCase{"MissingRoot", 9, {{1, "world", {2}, 1}, {2, "inner", {}, 10}}, {{1, "", -1}, {2, "", -1}}},
        WalkCase{"MissingChildSkipped", 1, {{1, "w", {7, 2}, 0}, {2, "a", {}, 3}}, {{2, "/w/a", 3}}},
        WalkCase{"Unreachable", 1, {{1, "w", {}, 0}, {2, "lost", {}, 3}}, {{2, "", -1}}},
        // Node 4 is a child of 2 and of 3; 3 is expanded last, so its values win; 4's own child is
        // expanded once, from 4's first turn in the queue (after 2's expansion).
        WalkCase{"SharedChildLastParentWins", 1,
                 {{1, "w", {2, 3}, 0}, {2, "a", {4}, 1}, {3, "b", {4}, 2}, {4, "s", {5}, 10}, {5, "leaf", {}, 100}},
                 {{4, "/w/b/s", 12}, {5, "/w/b/s/leaf", 112}}},
        // 3 lists the root: the walk ends, the root is recomputed from 3 but not expanded again.
        WalkCase{"Cycle", 1, {{1, "w", {2}, 1}, {2, "a", {3}, 1}, {3, "b", {1, 3}, 1}},
                 {{1, "/w/a/b/w", 4}, {2, "/w/a", 2}, {3, "/w/a/b/b", 4}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Paths repeat their ancestors' names; scenes whose paths would dwarf the scene itself are refused
// before any path is written.
TEST(ComputeNodePathsTest, RefusesPathsFarBeyondTheSceneSize) {
    const std::string longName(1 << 20, 'x');
    std::vector<std::pair<const char*, std::function<void(Scene&)>>> hostile{
        {"long root name above many children",
         [&](Scene& s) {
             std::vector<std::uint64_t> children;
             for (std::uint64_t id = 2; id < 102; ++id) {
                 addNode(s, id, "c", {});
                 children.push_back(id);
             }
             addNode(s, 1, longName, children);
         }},
        {"one child listed many times", [&](Scene& s) {
             addNode(s, 1, longName, std::vector<std::uint64_t>(100, 2));
             addNode(s, 2, "c", {});
         }},
        {"deep chain", [](Scene& s) {
             for (std::uint64_t id = 1; id <= 20000; ++id) addNode(s, id, "n", {id + 1});
         }}};
    for (const auto& [name, build] : hostile) {
        SCOPED_TRACE(name);
        Scene s;
        s.rootId = 1;
        build(s);
        for (auto& [id, node] : s.nodes) node.path = "old";
        EXPECT_THROW(computeNodePaths(s), std::length_error);
        for (const auto& [id, node] : s.nodes) ASSERT_EQ(node.path, "old");
    }
}

TEST(RecomputeNextIdsTest, RaisesNeverLowers) {
    Scene s;
    addNode(s, 3, "a", {});
    addNode(s, 9, "b", {});
    s.nextNodeId = 5;
    s.nextShapeId = 7;
    recomputeNextIds(s);
    EXPECT_EQ(s.nextNodeId, 10u);
    EXPECT_EQ(s.nextShapeId, 7u);  // empty map keeps its counter
    s.nextNodeId = 20;
    recomputeNextIds(s);
    EXPECT_EQ(s.nextNodeId, 20u);
}

TEST(RecomputeNextIdsTest, LargestIdOverflowsInsteadOfWrapping) {
    Scene s;
    Material m;
    m.id = std::numeric_limits<std::uint64_t>::max();
    s.materials.emplace(m.id, m);
    EXPECT_THROW(recomputeNextIds(s), std::overflow_error);
    s.materials.erase(m.id);
    m.id = std::numeric_limits<std::uint64_t>::max() - 1;
    s.materials.emplace(m.id, m);
    recomputeNextIds(s);
    EXPECT_EQ(s.nextMaterialId, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace quarvel::ir::semantic
