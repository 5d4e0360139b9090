#include "selection/scene_pruning.hpp"

#include "ir/json_importer.hpp"
#include "selection/affine_inverse.hpp"
#include "selection/selection_test_scene.hpp"
#include "support/semantic_scene_testing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace quarvel::selection {
namespace {

using namespace test;
using namespace ir::semantic;
using quarvel::test::expectSameRecords;
using quarvel::test::rotatedZ;
using quarvel::test::translated;

void expectNearTransform(const ir::Transform& a, const ir::Transform& b, const std::string& what) {
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], 1e-9) << what << " element " << i;
}

// root(1) -> a(2) -> b(3) -> c(4), root -> d(5), unreachable u(9); every level rotated and moved.
// Volumes: 1 (root) places 4 as a daughter; 2 (a, b, c); 3 (d); 6 (u). Shapes: 10 = 11 u 12,
// 12 = 13 - 14, 20 (volume 2), 30, 40, 60, 50 unused. Materials: 1, 2 (volume 2 only), 3, 4, 5 unused.
Scene layeredScene() {
    Scene s;
    s.rootId = 1;
    addNode(s, 1, "root", std::nullopt, 1, rotatedZ(0.3, 1, 2, 3));
    addNode(s, 2, "a", 1, 2, rotatedZ(1.1, 10, 0, 0));
    addNode(s, 3, "b", 2, 2, rotatedZ(-0.4, 0, 5, 1));
    addNode(s, 4, "c", 3, 2, translated(0, 0, 7));
    addNode(s, 5, "d", 1, 3, translated(-3, 0, 0));
    addNode(s, 9, "u", std::nullopt, 6);
    addVolume(s, 1, 10, 1, {4, 88});
    addVolume(s, 2, 20, 2);
    addVolume(s, 3, 30, 3);
    addVolume(s, 4, 40, 4);
    addVolume(s, 6, 60, 1);
    for (std::uint64_t id : {11, 13, 14, 20, 30, 40, 60, 50}) addShape(s, id, Box{1, 1, 1});
    addShape(s, 10, Union{11, 12, ir::identityTransform()});
    addShape(s, 12, Subtraction{13, 14, ir::identityTransform()});
    for (std::uint64_t id = 1; id <= 5; ++id) addMaterial(s, id, "m" + std::to_string(id));
    return finished(std::move(s));
}

template <class Map>
std::vector<std::uint64_t> sortedKeys(const Map& map) {
    std::vector<std::uint64_t> keys;
    for (const auto& [id, record] : map) keys.push_back(id);
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(PruneSceneTest, DropsSubtreeAndWhatItAloneUsed) {
    Scene s = layeredScene();
    const DiagnosticList d = pruneScene(SelectionSettings({drop(named("a"))}, false), s);
    EXPECT_EQ(d.size(), 2u);
    EXPECT_EQ(sortedKeys(s.nodes), (std::vector<std::uint64_t>{1, 5, 9}));
    EXPECT_EQ(s.nodes.at(1).children, (std::vector<std::uint64_t>{5}));
    EXPECT_EQ(sortedKeys(s.logVols), (std::vector<std::uint64_t>{1, 3, 4, 6}));
    EXPECT_EQ(sortedKeys(s.shapes), (std::vector<std::uint64_t>{10, 11, 12, 13, 14, 30, 40, 60}));
    EXPECT_EQ(sortedKeys(s.materials), (std::vector<std::uint64_t>{1, 3, 4}));
    EXPECT_EQ(s.rootId, 1u);
    EXPECT_EQ(s.nextNodeId, 1u);  // counters are left alone
}

TEST(PruneSceneTest, UnusedRecordsGoWithoutAnyDrop) {
    Scene s = layeredScene();
    s.nodes.at(5).children.push_back(123);  // a child id that names no node stays
    const DiagnosticList d = pruneScene(SelectionSettings({keep(named("**"))}, false), s);
    EXPECT_EQ(d.size(), 0u);
    EXPECT_EQ(s.nodes.size(), 6u);
    EXPECT_EQ(s.nodes.at(5).children, (std::vector<std::uint64_t>{123}));
    EXPECT_EQ(sortedKeys(s.logVols), (std::vector<std::uint64_t>{1, 2, 3, 4, 6}));
    EXPECT_FALSE(s.shapes.contains(50));
    EXPECT_EQ(sortedKeys(s.materials), (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

// Every kept node keeps its world transform: recomputing from the new local transforms gives it back.
void expectWorldTransformsKept(const Scene& before, Scene after) {
    computeWorldTransforms(after);
    for (const auto& [id, node] : after.nodes) {
        expectNearTransform(node.worldTransform, before.nodes.at(id).worldTransform, node.name);
    }
}

TEST(PruneSceneTest, HoistingReattachesToNearestKeptAncestor) {
    const Scene original = layeredScene();
    Scene s = original;
    const DiagnosticList d = pruneScene(SelectionSettings({drop(named("a"))}, true), s);
    EXPECT_EQ(d.size(), 0u);
    EXPECT_EQ(sortedKeys(s.nodes), (std::vector<std::uint64_t>{1, 3, 4, 5, 9}));
    EXPECT_EQ(s.nodes.at(1).children, (std::vector<std::uint64_t>{5, 3}));
    EXPECT_EQ(s.nodes.at(3).parentId, 1u);
    EXPECT_EQ(s.nodes.at(3).path, "/root/a/b");  // paths are not recomputed
    EXPECT_EQ(s.nodes.at(3).children, (std::vector<std::uint64_t>{4}));
    EXPECT_EQ(s.nodes.at(4).parentId, 3u);
    expectWorldTransformsKept(original, s);

    // Below a kept grandparent rather than the root.
    Scene t = original;
    pruneScene(SelectionSettings({drop(named("b"))}, true), t);
    EXPECT_EQ(t.nodes.at(2).children, (std::vector<std::uint64_t>{4}));
    EXPECT_EQ(t.nodes.at(4).parentId, 2u);
    expectWorldTransformsKept(original, t);
}

TEST(PruneSceneTest, OrphansBelowADroppedChainKeepTheirOrder) {
    Scene s;
    s.rootId = 1;
    addNode(s, 1, "root", std::nullopt);
    addNode(s, 2, "keep_first", 1);
    std::uint64_t parent = 1;
    for (std::uint64_t i = 0; i < 3; ++i) {
        addNode(s, 10 + i, "gone", parent);
        addNode(s, 20 + i, "leaf", 10 + i);
        parent = 10 + i;
    }
    s = finished(std::move(s));
    pruneScene(SelectionSettings({drop(named("gone"))}, true), s);
    EXPECT_EQ(s.nodes.at(1).children, (std::vector<std::uint64_t>{2, 20, 21, 22}));
    for (std::uint64_t id : {20, 21, 22}) EXPECT_EQ(s.nodes.at(id).parentId, 1u);
}

TEST(PruneSceneTest, DroppedRootThrowsAndLeavesSceneIntact) {
    const Scene original = layeredScene();
    Scene s = original;
    try {
        pruneScene(SelectionSettings({drop(named("root"))}, false), s);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), "QV0401");
        EXPECT_STREQ(e.what(), "root node is in the dropped set; pruning is a no-op");
        EXPECT_EQ(e.context(), "root");
        ASSERT_EQ(e.observed().size(), 4u);
        EXPECT_EQ(e.observed()[0].code, "QV0400");
    }
    expectSameRecords(s, original);

    // With hoisting the root stays and so does everything else.
    pruneScene(SelectionSettings({drop(named("root"))}, true), s);
    EXPECT_EQ(s.nodes.size(), original.nodes.size());
    EXPECT_EQ(s.nodes.at(1).children, original.nodes.at(1).children);
}

// Links to nodes that do not exist are no failure: a scene without a root node has nothing to hoist,
// and a walk up that meets a missing parent ends at the root.
TEST(PruneSceneTest, HoistingPastMissingNodes) {
    for (const bool hoist : {true, false}) {
        Scene empty;
        EXPECT_TRUE(pruneScene(SelectionSettings({drop(named("x"))}, hoist), empty).items().empty());
        EXPECT_TRUE(empty.nodes.empty());

        Scene rootless = layeredScene();
        rootless.rootId = 77;
        pruneScene(SelectionSettings({drop(named("a"))}, hoist), rootless);
        EXPECT_EQ(sortedKeys(rootless.nodes), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 9})) << "nothing reached";
    }

    const Scene original = layeredScene();
    for (const std::uint64_t linkedUp : {2, 3}) {  // the dropped a, or the kept b below it, links to node 42
        Scene s = original;
        s.nodes.at(linkedUp).parentId = 42;
        pruneScene(SelectionSettings({drop(named("a"))}, true), s);
        EXPECT_EQ(s.nodes.at(3).parentId, 1u) << linkedUp;
        EXPECT_EQ(s.nodes.at(1).children, (std::vector<std::uint64_t>{5, 3})) << linkedUp;
        expectWorldTransformsKept(original, s);
    }
}

// Bad parent links must not trap the walk up: a cycle of dropped nodes, and a kept node that is its
// own ancestor, both end at the root.
TEST(PruneSceneTest, HoistingEndsOnParentCycles) {
    Scene s;
    s.rootId = 1;
    addNode(s, 1, "root", std::nullopt);
    addNode(s, 2, "a", 1);
    addNode(s, 3, "b", 2);
    addNode(s, 6, "e", 2);
    s.nodes.at(1).children = {2};
    s.nodes.at(2).parentId = 6;  // a <-> e, both dropped
    addNode(s, 4, "x", 1);
    addNode(s, 5, "y", 4);
    s.nodes.at(4).parentId = 5;  // x <- y <- x, y dropped
    s = finished(std::move(s));
    pruneScene(SelectionSettings({drop(named("a")), drop(named("e")), drop(named("y"))}, true), s);
    EXPECT_EQ(s.nodes.at(3).parentId, 1u);
    EXPECT_EQ(s.nodes.at(4).parentId, 1u);
    EXPECT_FALSE(s.nodes.contains(2));
    EXPECT_FALSE(s.nodes.contains(5));
    const auto& top = s.nodes.at(1).children;
    EXPECT_EQ(std::count(top.begin(), top.end(), 3), 1);
}

TEST(PruneSceneTest, DeepChainWithoutRecursion) {
    constexpr std::uint64_t kDepth = 100'000;
    Scene s;
    s.rootId = 1;
    addNode(s, 1, "keep", std::nullopt);
    for (std::uint64_t id = 2; id <= kDepth; ++id) {
        addNode(s, id, id % 2 == 0 ? "drop" : "keep", id - 1, 1, translated(1, 0, 0));
    }
    computeWorldTransforms(s);  // full paths of a chain this deep would take gigabytes
    const Scene original = s;
    pruneScene(SelectionSettings({drop(named("drop"))}, true), s);
    ASSERT_EQ(s.nodes.size(), kDepth / 2);
    EXPECT_EQ(s.nodes.at(kDepth - 1).parentId, kDepth - 3);
    EXPECT_NEAR(s.nodes.at(kDepth - 1).localTransform[12], 2.0, 1e-9);

    Scene t = original;
    pruneScene(SelectionSettings({drop(named("drop"))}, false), t);
    EXPECT_EQ(t.nodes.size(), 1u);
    EXPECT_TRUE(t.nodes.at(1).children.empty());
}

TEST(PruneSceneTest, RealDetectorKeepsWorldTransforms) {
    const auto path = std::filesystem::path(QUARVEL_TEST_DATA_DIR) / "scenes" / "g4_xray_tesdetector.json";
    const Scene original = ir::JsonImporter{}.load(path).scene;
    const std::size_t below = original.nodes.at(2).children.size();
    ASSERT_EQ(original.nodes.at(2).name, "Detector");
    ASSERT_GT(below, 100u);

    Scene s = original;
    pruneScene(SelectionSettings({drop(named("Detector"))}, true), s);
    EXPECT_EQ(s.nodes.size(), original.nodes.size() - 1);
    EXPECT_EQ(s.nodes.at(1).children.size(), original.nodes.at(1).children.size() - 1 + below);
    expectWorldTransformsKept(original, s);
    // Every remaining reference resolves.
    for (const auto& [id, node] : s.nodes) EXPECT_TRUE(s.logVols.contains(node.logVolId)) << node.name;
    for (const auto& [id, volume] : s.logVols) {
        EXPECT_TRUE(s.shapes.contains(volume.shapeId)) << volume.name;
        EXPECT_TRUE(s.materials.contains(volume.materialId)) << volume.name;
    }
}

TEST(InvertAffineTest, UndoesRotationScaleAndTranslation) {
    ir::Transform m = rotatedZ(0.7, 3, -2, 5);
    m[10] = 2.5;  // scaled along z
    m[8] = 0.25;  // and sheared
    m[3] = m[7] = m[11] = 9;  // the bottom row is not read
    m[15] = 4;
    ir::Transform clean = m;
    clean[3] = clean[7] = clean[11] = 0;
    clean[15] = 1;
    expectNearTransform(ir::composeTransforms(invertAffine(m), clean), ir::identityTransform(), "inverse");
    const ir::Transform inv = invertAffine(m);
    EXPECT_EQ(inv[3], 0);
    EXPECT_EQ(inv[15], 1);
}

}  // namespace
}  // namespace quarvel::selection
