/*
 * Checks the built-in scenes, both through the importer registry and through the builders that
 * make them. The builders draw ids from counters in the scene, starting at 1, and later calls
 * refer to earlier results by id: a logical volume names its shape and material, a node names its
 * logical volume and parent. Volumes and parents therefore have to be added before the nodes that
 * use them.
 */
#include "ir/importer_registry.hpp"
#include "ir/synthetic_scenes.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quarvel::ir {
namespace {

using namespace semantic;

TEST(SyntheticImporterTest, AnyPathGivesTheDefaultScene) {
    const ImporterList importers = defaultImporters();
    // The importer is asked for by name, and loading succeeds although the path names no real
    // file.
    const ISemanticImporter* importer = chooseImporter(importers, "does/not/exist.json", "synthetic");
    ASSERT_NE(importer, nullptr);
    const ImportResult r = importer->load("does/not/exist.json");
    EXPECT_EQ(r.diagnostics.size(), 0u);
    const Scene& s = r.scene;
    // These size checks end the test on failure, before the lookups below could throw.
    ASSERT_EQ(s.nodes.size(), 1u);
    ASSERT_EQ(s.logVols.size(), 1u);
    ASSERT_EQ(s.shapes.size(), 1u);
    ASSERT_EQ(s.materials.size(), 1u);
    EXPECT_EQ(s.rootId, 1u);
    const Node& world = s.nodes.at(1);
    EXPECT_EQ(world.name, "world");
    EXPECT_EQ(world.path, "/world");
    EXPECT_EQ(world.sourceSystem, "synthetic");
    EXPECT_EQ(world.logVolId, 1u);
    EXPECT_EQ(s.logVols.at(1).name, "boxLV");
    EXPECT_TRUE(shapeParamsEqual(s.shapes.at(1).params, Box{10, 10, 10}));
    const Material& m = s.materials.at(1);
    EXPECT_EQ(m.name, "aluminum");
    EXPECT_EQ(m.density, 2.7);
    ASSERT_TRUE(m.color);
    EXPECT_EQ(m.color->b, 0.85f);
    EXPECT_TRUE(s.sourceFile.empty());
    // Each counter stands one past the highest id in use, so a further insertion cannot collide
    // with an existing entry.
    EXPECT_EQ(s.nextNodeId, 2u);
    EXPECT_EQ(s.nextLogVolId, 2u);
    EXPECT_EQ(s.nextShapeId, 2u);
    EXPECT_EQ(s.nextMaterialId, 2u);
}

TEST(SyntheticScenesTest, BuildersTakeIdsFromTheCounters) {
    Scene s;
    EXPECT_EQ(addSyntheticLogicalVolume(s, "a", Box{1, 1, 1}, "air", 1, 1, 1, 0.001), 1u);
    EXPECT_EQ(s.nextShapeId, 2u);
    EXPECT_EQ(s.nextMaterialId, 2u);
    EXPECT_EQ(s.nextLogVolId, 2u);
    EXPECT_EQ(addSyntheticLogicalVolume(s, "b", Box{2, 2, 2}, "air", 1, 1, 1, 0.001), 2u);
    EXPECT_EQ(s.materials.size(), 2u);  // a new material each time, even with the same name
    EXPECT_EQ(s.logVols.at(2).materialId, 2u);

    // A node without a parent is a root; naming a parent also enters the new id in that parent's
    // child list, so the link can be followed both ways.
    const auto root = addSyntheticNode(s, "root", 1, std::nullopt, identityTransform());
    const auto child = addSyntheticNode(s, "child", 2, root, identityTransform());
    EXPECT_EQ(s.nodes.at(root).children, std::vector<std::uint64_t>{child});
    EXPECT_EQ(s.nodes.at(child).parentId, root);
    EXPECT_THROW(addSyntheticNode(s, "orphan", 2, 99, identityTransform()), std::out_of_range);
    EXPECT_TRUE(s.nodes.find(3) != s.nodes.end());  // stored before the parent lookup failed
}

TEST(SyntheticScenesTest, FurtherBuiltInScenes) {
    const Scene nested = makeSyntheticNestedScene();
    ASSERT_EQ(nested.nodes.size(), 2u);
    const Node& inner = nested.nodes.at(2);
    EXPECT_EQ(inner.path, "/world/inner");
    // Element 14 is the z translation of a column-by-column matrix.
    EXPECT_EQ(inner.worldTransform[14], 100);
    EXPECT_EQ(nested.materials.at(1).name, "air");

    const Scene tube = makeSyntheticTubeScene();
    EXPECT_TRUE(shapeParamsEqual(tube.shapes.at(2).params, Tube{0, 5, 10, 0, kFullTurn}));
    EXPECT_EQ(tube.nodes.at(2).path, "/world/tube");

    // The operands hold shape ids 1 and 2, so the subtraction that refers to them gets 3 and the
    // counter moves to 4.
    const Scene boolean = makeSyntheticBooleanScene();
    EXPECT_TRUE(shapeParamsEqual(boolean.shapes.at(3).params, Subtraction{1, 2, identityTransform()}));
    EXPECT_EQ(boolean.logVols.at(1).shapeId, 3u);
    EXPECT_EQ(boolean.nextShapeId, 4u);

    // This builder returns a whole import result because its scene comes with a warning; the node
    // is marked too, with the lowest degradation bit.
    const ImportResult unknown = makeSyntheticUnknownShapeScene();
    const Node& world = unknown.scene.nodes.at(unknown.scene.rootId);
    EXPECT_EQ(world.degradation.to_ulong(), 1u);
    EXPECT_EQ(world.path, "/world");
    ASSERT_EQ(unknown.diagnostics.size(), 1u);
    const Diagnostic& d = unknown.diagnostics.items()[0];
    EXPECT_EQ(d.severity, Diagnostic::Severity::Warning);
    EXPECT_EQ(d.code, "QV0102");
    EXPECT_EQ(d.message, "Unknown shape type: SyntheticUnknown");
    EXPECT_EQ(d.context, "world");
}

}  // namespace
}  // namespace quarvel::ir
