/*
 * Checks the steps that turn a semantic scene into a render scene, called singly and through
 * build: selection, deduplication and tessellation. Most tests take one small scene with known
 * duplicates, run a step under a TOML config and compare counts, diagnostics or handle identity.
 * build is also held against the steps called by hand, so a change in their order, or in when one
 * is skipped, shows as a different render scene or diagnostic list. Several tests count the input
 * again afterwards, because a step must leave it as it was. The last one goes through a JSON file
 * to reach the limit on generated geometry.
 */
#include "api/api_test_support.hpp"
#include "api/handle_access.hpp"
#include "support/temp_dir.hpp"
#include "tessellation/pass_test_scene.hpp"

#include <quarvel/pipeline.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace quarvel {
namespace {

using test::caughtError;
using test::expectError;
using testing::ElementsAre;
namespace sem = ir::semantic;

// world (Air box) placing "a" and "b" (equal steel boxes in separate volumes), with the tube "c" below
// "a". Three equal steels, four equal boxes (one unused), and the volumes of "a" and "b" are equal
// once those merge.
SemanticScene duplicatedScene() {
    test::PassScene s;
    const auto air = s.material("Air");
    const auto steel1 = s.material("Steel");
    const auto steel2 = s.material("Steel");
    const auto steel3 = s.material("Steel");
    std::vector<std::uint64_t> boxes;
    // Boxes 0 to 2 go to World, A and B; box 3 gets no volume. Merging all four therefore removes
    // 4 - 1 = 3 shapes, and with the tube two of five remain.
    for (int i = 0; i < 4; ++i) boxes.push_back(s.shape(sem::Box{5, 5, 5}));
    const auto tube = s.shape(sem::Tube{1, 2, 3});
    const auto root = s.node("world", s.volume("World", boxes[0], air));
    const auto a = s.node("a", s.volume("A", boxes[1], steel1), root, test::at(10, 0, 0));
    s.node("b", s.volume("B", boxes[2], steel2), root, test::at(-10, 0, 0));
    s.node("c", s.volume("C", tube, steel3), a);
    return makeSemanticScene(sem::Scene(s.scene()));
}

SceneConfig sceneConfig(std::string_view toml) { return Config::parse(toml).config.scene(); }

TEST(PipelineTest, EmptySceneHandleIsRefusedByEveryStep) {
    const SemanticScene empty;
    const SceneConfig config;
    // The lambdas hold references to the two locals, which outlive the loop. The name beside each
    // call is also what the error must report, so an entry needs the exact name of its function.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"applySelection", [&] { (void)applySelection(empty, config); }},
        {"deduplicate", [&] { (void)deduplicate(empty, config); }},
        {"tessellate", [&] { (void)tessellate(empty, config); }},
        {"build", [&] { (void)build(empty, config); }},
    };
    for (const auto& [name, step] : steps) {
        expectError(caughtError(step), "QV0800", "the semantic scene handle refers to nothing", name);
    }
}

TEST(PipelineTest, StepsWithNothingToDoReturnTheirInput) {
    const SemanticScene scene = duplicatedScene();
    // A default config has no selection rules, so the step hands back the same implementation
    // instead of a copy.
    const SemanticResult selected = applySelection(scene, SceneConfig());
    EXPECT_TRUE(sameImplementation(selected.scene, scene));
    EXPECT_EQ(selected.diags.size(), 0u);
    // The scene does hold duplicates here; the switch alone makes the step a no-op.
    const SemanticResult kept = deduplicate(scene, sceneConfig("deduplicate_shapes = false"));
    EXPECT_TRUE(sameImplementation(kept.scene, scene));
    EXPECT_EQ(kept.diags.size(), 0u);
}

TEST(PipelineTest, DeduplicateCountsShapesVolumesThenMaterials) {
    const SemanticScene scene = duplicatedScene();
    const SemanticResult merged = deduplicate(scene, SceneConfig());
    EXPECT_FALSE(sameImplementation(merged.scene, scene));
    // The text ends in "@ " because this note has no context: it concerns the whole scene, not one
    // node. The volume count depends on order: A and B differ in shape and material ids until both
    // of those have merged.
    EXPECT_THAT(test::describe(merged.diags),
                ElementsAre("I QV0200 deduplication merged 3 shapes, 1 logical volumes and 2 materials @ "));
    EXPECT_EQ(merged.scene.shapeCount(), 2u);
    EXPECT_EQ(scene.shapeCount(), 5u) << "the input is untouched";

    const SemanticResult again = deduplicate(merged.scene, SceneConfig());
    EXPECT_FALSE(sameImplementation(again.scene, merged.scene)) << "a new handle even when nothing merged";
    EXPECT_EQ(again.diags.size(), 0u);
}

TEST(PipelineTest, ApplySelectionPrunesACopy) {
    const SemanticScene scene = duplicatedScene();
    // The rule drops "a" alone. "c" passes it but hangs below "a", so it goes too, with a warning,
    // and 4 - 2 = 2 nodes stay.
    const SemanticResult selected =
        applySelection(scene, sceneConfig(R"(selection_rules = [{ drop_if = 'name ~= "a"' }])"));
    EXPECT_THAT(test::describe(selected.diags),
                ElementsAre("W QV0400 node 'c' kept but parent 'a' dropped -- forcing drop @ c"));
    EXPECT_EQ(selected.scene.nodeCount(), 2u);
    EXPECT_EQ(scene.nodeCount(), 4u);
}

TEST(PipelineTest, BuildRunsSelectionDeduplicationAndTessellationInOrder) {
    const SemanticScene scene = duplicatedScene();
    const RenderResult built = build(scene, sceneConfig(R"(selection_rules = [{ drop_if = 'name ~= "a"' }])"));
    ASSERT_TRUE(built.scene.valid());
    EXPECT_EQ(built.scene.nodeCount(), 2u);
    EXPECT_EQ(built.scene.meshCount(), 1u) << "world and b share the merged box";
    const auto& items = built.diags.items();
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[0].code, "QV0400");
    // One shape, not the three of the full scene: selection has already removed A, C and what
    // nothing uses, leaving the boxes of World and B. Running deduplication first would change
    // this count.
    EXPECT_EQ(items[1].message, "deduplication merged 1 shapes, 0 logical volumes and 0 materials");
    EXPECT_EQ(items.back().code, "QV0510");
    EXPECT_EQ(scene.nodeCount(), 4u);
}

// Hoisting keeps the root; a scene without a root node (none at all, or a root id naming no node)
// has none to keep and passes selection unchanged. Building it gives an empty render scene, which is an
// error: written, it would hold nothing.
TEST(PipelineTest, ScenesWithoutARootNodePassSelectionWithHoisting) {
    // Held by value, so that the root id can be changed and the scene then moved into a handle of
    // its own.
    sem::Scene rootless = requireSemanticScene(duplicatedScene(), "test");
    rootless.rootId = 99;
    const SceneConfig hoisting = sceneConfig("hoist_orphans = true\nselection_rules = [{ drop_if = 'name ~= \"a\"' }]");
    // Both entries deduce to the same pair type, which looping over a braced list requires.
    for (const auto& [what, scene] : {std::pair{"empty", makeSemanticScene(sem::Scene{})},
                                      std::pair{"rootless", makeSemanticScene(std::move(rootless))}}) {
        const SemanticResult selected = applySelection(scene, hoisting);
        // The rule would match "a" in the rootless scene, yet all four nodes must remain: without
        // a root the rules are not applied.
        EXPECT_EQ(selected.scene.nodeCount(), scene.nodeCount()) << what;
        const RenderResult built = build(scene, hoisting);
        EXPECT_EQ(built.scene.nodeCount(), 0u) << what;
        const auto& items = built.diags.items();
        EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const Diagnostic& d) {
            return d.code == "QV0504" && d.severity == Diagnostic::Severity::Error;
        })) << what;
    }
}

// Without selection rules, build deduplicates when something merges and otherwise tessellates its input
// as it stands.
TEST(PipelineTest, BuildDeduplicatesOnlyWhenSomethingMerges) {
    // With no selection rules the deduplication note is the first diagnostic. The two meshes are
    // the merged box and the tube.
    const RenderResult merged = build(duplicatedScene(), SceneConfig());
    EXPECT_EQ(merged.diags.items().front().message, "deduplication merged 3 shapes, 1 logical volumes and 2 materials");
    EXPECT_EQ(merged.scene.meshCount(), 2u);

    // Already merged once, so build finds nothing to merge and must add no note.
    const SemanticScene unique = deduplicate(duplicatedScene(), SceneConfig()).scene;
    const RenderResult built = build(unique, SceneConfig());
    for (const auto& d : built.diags.items()) EXPECT_NE(d.code, "QV0200");
    EXPECT_EQ(requireRenderScene(built.scene, "test"), requireRenderScene(tessellate(unique, SceneConfig()).scene, "test"));
    // Starting from the duplicated scene or from the merged one must end in equal render scenes.
    EXPECT_EQ(requireRenderScene(built.scene, "test"), requireRenderScene(merged.scene, "test"));
}

// Build walks its input's nodes as they stand when only deduplication changes the scene; merged
// subtrees, which read the nodes below theirs, come out as from the deduplicated scene.
TEST(PipelineTest, BuildMergesSubtreesOfMergedVolumesAsTheDeduplicatedSceneDoes) {
    // After merging, "a" and "b" share one volume, but only "a" has a node below it. Their merged
    // subtrees therefore differ, and a mesh chosen by volume alone would be wrong for one of them.
    const SceneConfig merging = sceneConfig(R"([[rules]]
match = 'name == "a" || name == "b"'
tessellation = { merge_descendants = true })");
    const SemanticScene scene = duplicatedScene();
    const RenderResult built = build(scene, merging);
    // Taking just the scene discards the diagnostics of deduplicate, which is why build has one
    // more below.
    const RenderResult expected = tessellate(deduplicate(scene, merging).scene, merging);
    EXPECT_EQ(requireRenderScene(built.scene, "test"), requireRenderScene(expected.scene, "test"));
    EXPECT_EQ(built.diags.size(), expected.diags.size() + 1);  // the "QV0200" note
}

TEST(PipelineTest, TessellateRunsNeitherSelectionNorDeduplication) {
    const SemanticScene scene = duplicatedScene();
    const SceneConfig dropRoot = sceneConfig(R"(selection_rules = [{ drop_if = 'name ~= "world"' }])");
    // Dropping the root is an error, not an empty result. The error carries three observed
    // entries, as many as there are nodes below the root.
    const Error refused = caughtError([&] { (void)build(scene, dropRoot); });
    EXPECT_EQ(refused.code(), "QV0401");
    EXPECT_EQ(refused.observed().size(), 3u);

    // The same config that build refuses passes here, since tessellate does not look at its
    // selection rules.
    const RenderResult meshed = tessellate(scene, dropRoot);
    EXPECT_EQ(meshed.scene.nodeCount(), 4u);
    // Three placed boxes and the tube make four; the box without a volume gets no mesh. Merging
    // would have given two.
    EXPECT_EQ(meshed.scene.meshCount(), 4u) << "every box and the tube meshed on its own";
    for (const auto& d : meshed.diags.items()) EXPECT_NE(d.code, "QV0200");
}

// Under 900 bytes of scene ask for three polygonal polycones of 700,000 sides: 11.2 million vertices
// each, within the limit of one shape, just over the pass's bound together. The build is refused before
// any is made, the nodes kept.
TEST(PipelineTest, ASmallSceneCannotAskForUnboundedGeometry) {
    std::string shapes;
    for (int id = 1; id <= 3; ++id) {
        // A comma goes before all entries but the first. The std::string is needed because two C
        // string literals cannot be joined with +.
        shapes += (id > 1 ? "," : "") + std::string(R"({"id":)") + std::to_string(id) +
                  R"(,"type":"pgon","nSides":700000,"sections":[{"z":0,"rMin":1,"rMax":2},{"z":1,"rMin":1,"rMax":2}]})";
    }
    // The root names logical volume 0, which the list does not define, so just the three nodes
    // below it ask for geometry.
    const std::string document =
        R"({"content":{"rootId":1,"nodes":[{"id":1,"name":"w","logVolId":0,"children":[2,3,4]},)"
        R"({"id":2,"name":"a","logVolId":1,"parentId":1},{"id":3,"name":"b","logVolId":2,"parentId":1},)"
        R"({"id":4,"name":"c","logVolId":3,"parentId":1}],"logVols":[{"id":1,"name":"A","shapeId":1,"materialId":1},)"
        R"({"id":2,"name":"B","shapeId":2,"materialId":1},{"id":3,"name":"C","shapeId":3,"materialId":1}],)"
        R"("shapes":[)" + shapes + R"(],"materials":[{"id":1,"name":"m","density":1}]}})";
    ASSERT_LT(document.size(), 900u);
    const test::TempDir dir;
    test::writeText(dir / "pgons.json", document);

    // The three shapes are equal, so this must call tessellate: build would merge them into one,
    // whose 11.2 million vertices fit.
    const RenderResult result = tessellate(SemanticScene::read(dir / "pgons.json").scene, SceneConfig());
    std::vector<std::string> errors;
    for (const auto& d : result.diags.items()) {
        if (d.severity == Diagnostic::Severity::Error) errors.push_back(d.code + " " + d.message);
    }
    // Per side that is 16 vertices and 8 triangles, as for four quads (outer, inner, top, bottom):
    // 3 x 700,000 x 16 = 33,600,000, which exceeds the bound by 45,568. Two such shapes would
    // pass.
    EXPECT_THAT(errors, ElementsAre("QV0500 the meshes of this build would take about 33600000 vertices and 16800000 "
                                    "triangles (the operands of boolean shapes included), more than the 33554432 one "
                                    "tessellation pass generates: no mesh is made"));
    EXPECT_EQ(result.scene.nodeCount(), 4u);
    EXPECT_EQ(result.scene.meshCount(), 0u);
}

}  // namespace
}  // namespace quarvel
