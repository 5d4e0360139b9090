// Merged subtrees: parts baked into the merge node's frame per material, shared between merge nodes
// with equal content, coincident faces removed or advised, and the level-of-detail hull.

#include "tessellation/tessellation_pass.hpp"

#include "mesh_checks.hpp"
#include "pass_test_scene.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace quarvel::tessellation {
namespace {

using test::at;
using test::configFrom;
using test::renderNodeNamed;
using testing::ElementsAre;
namespace sem = ir::semantic;

// Further rules are appended as [[rules]] tables, defaults after them.
const char* const kMergeStacks = R"(
[[rules]]
match = "name ~= \"stack*\""
tessellation = { merge_descendants = true }
)";

// Copies the asset's vertices and indices into a Mesh, the type the geometric checks take, so that
// a finished scene asset can go through the same checks as a freshly generated mesh.
Mesh meshOf(const ir::render::MeshAsset& asset) {
    Mesh m;
    m.vertices = asset.vertices;
    m.indices = asset.indices;
    return m;
}

// A placement whose determinant is negative. Such a transform turns counter-clockwise triangles
// clockwise, so a bake that moved the vertices alone would leave the part inside out.
ir::Transform mirroredX(double x, double y, double z) {
    ir::Transform t = at(x, y, z);
    t[0] = -1;
    return t;
}

// Covers the frame, the mirroring and the per-part settings together. The rod hangs below the
// mirrored node, so it inherits the mirror, and its offset adds up to z = 1 + 1 = 2 in the stack's
// frame.
TEST(MergedSubtreeTest, DescendantsAreBakedIntoTheMergeNodesFrame) {
    test::PassScene s;
    const auto steel = s.material("Steel");
    const auto cube = s.volume("cubeLV", s.shape(sem::Box{0.5, 0.5, 0.5}), steel);
    const auto rod = s.volume("rodLV", s.shape(sem::Tube{0, 0.5, 0.5}), steel);
    const auto world = s.node("world", 0);
    // the merge node's own big box is not drawn
    const auto stack = s.node("stack", s.volume("stackLV", s.shape(sem::Box{9, 9, 9}), steel), world, at(10, 0, 0));
    // "lower" and "upper" place the same volume, so both draw on one cached cube mesh. That leaves
    // three assets in the end: the cube, the rod and the merged mesh.
    s.node("lower", cube, stack);
    const auto upper = s.node("upper", cube, stack, mirroredX(0, 0, 1));
    s.node("rod", rod, upper, at(0, 0, 1));
    const auto cfg = configFrom(std::string(kMergeStacks) +
                                R"(
        [[rules]]
        match = "name ~= \"rod\""
        tessellation = { max_segments_circle = 8 })");

    const auto result = runTessellationPass(cfg, s.scene());
    const auto& r = result.scene;
    // The two render nodes are the world and the stack.
    EXPECT_EQ(r.nodes.size(), 2u) << "nodes below a merge node get no render nodes";
    const auto* node = renderNodeNamed(r, "stack");
    ASSERT_EQ(node->meshBindings.size(), 1u);
    EXPECT_TRUE(node->lodMeshBindings.empty());
    const auto& merged = r.meshAssets.at(node->meshBindings[0].meshId);
    EXPECT_EQ(merged.name, "stack_merged");
    EXPECT_EQ(merged.provenance.sourceName, "stack");
    EXPECT_FALSE(merged.lodHint);
    EXPECT_EQ(merged.vertices.size(), 24u + 24u + 10u * 8) << "the rod is meshed with its own segment count";
    EXPECT_EQ(r.meshAssets.size(), 3u) << "per-shape meshes go through the mesh cache";

    const Mesh mesh = meshOf(merged);
    // These bounds tell the frames apart. Had the stack's own shift of 10 been baked in, x would
    // run from 9.5 to 10.5, and had its own box been drawn, the bounds would reach 9. The top at
    // 2.5 is the rod's centre at z = 2 plus its half length of 0.5.
    const auto bounds = test::boundsOf(mesh);
    EXPECT_EQ(bounds.min, (test::Position{-0.5f, -0.5f, -0.5f}));
    EXPECT_EQ(bounds.max, (test::Position{0.5f, 0.5f, 2.5f}));
    EXPECT_TRUE(test::hasUnitOutwardNormals(mesh)) << "also the mirrored part";
    // Two unit cubes plus an eight-sided prism of height 1, whose base is eight triangles of area
    // 0.5 * 0.25 * sin(45 degrees), give about 2.707. If the mirror left the winding reversed, the
    // upper cube and the rod would count as negative and the sum would be 1 - 1 - 0.707 = -0.707.
    EXPECT_NEAR(test::signedVolume(mesh), 2 + 8 * 0.5 * 0.25 * std::sin(M_PI / 4), 1e-4)
        << "the mirrored cube is wound outward too";
    EXPECT_THAT(test::codes(result.diagnostics), ElementsAre("QV0507", "QV0510"));
}

// Lead is created before steel on purpose: render material ids follow the order in which parts are
// resolved, not the order of creation in the source scene. All three volumes share one shape, so
// mesh 1 is the box and the merged meshes start at 2.
TEST(MergedSubtreeTest, EachRenderMaterialGetsItsOwnMergedMeshInIdOrder) {
    test::PassScene s;
    const auto lead = s.material("Lead");
    const auto steel = s.material("Steel");
    const auto box = s.shape(sem::Box{0.5, 0.5, 0.5});
    const auto stack = s.node("stack", 0);
    s.node("a", s.volume("steelLV", box, steel), stack);
    s.node("b", s.volume("leadLV", box, lead), stack, at(3, 0, 0));
    s.node("c", s.volume("steelLV2", box, steel), stack, at(6, 0, 0));
    const auto result = runTessellationPass(configFrom(kMergeStacks), s.scene());
    const auto& bindings = result.scene.nodes.at(1).meshBindings;
    // steel is resolved first (part "a"), so its render material has the lower id
    ASSERT_THAT(bindings, ElementsAre(ir::render::MeshBinding{2, 1}, ir::render::MeshBinding{3, 2}));
    EXPECT_EQ(result.scene.materials.at(1).name, "Steel");
    // Parts "a" and "c" come from different volumes but share a material, so they land in one mesh
    // of 2 * 24 vertices.
    EXPECT_EQ(result.scene.meshAssets.at(2).vertices.size(), 48u);
    EXPECT_EQ(result.scene.meshAssets.at(3).vertices.size(), 24u);
    EXPECT_EQ(result.scene.meshAssets.at(3).name, "stack_merged");
}

// Merge nodes placing a two-cube volume. "stackA" and "stackB" place the volume with daughters, their
// child nodes differing in the last bit of one translation; "stackC" does the same with a volume that
// has no daughters; "stackD" equals "stackA" but drops coincident faces.
class MergeCacheTest : public testing::Test {
protected:
    // Each round of the loop adds a merge node and two cubes below it. The tests look the merge
    // nodes up by name, and the names all start with "stack" so that the shared rule matches them.
    void SetUp() override {
        const auto steel = s.material("Steel");
        const auto box = s.shape(sem::Box{0.5, 0.5, 0.5});
        const auto cube = s.volume("cube", box, steel);
        const auto withDaughters = s.volume("pair", 0, steel, {{"c0", cube, at(0, 0, 0)}, {"c1", cube, at(0, 0, 2)}});
        const auto flat = s.volume("flatPair", 0, steel);
        const auto world = s.node("world", 0);
        // The next double above 2.0, about 4.4e-16 away. Rounded to the single precision of vertex
        // positions it is 2.0 again, so the geometry cannot tell the two apart; the bits in the
        // merge key can.
        const double nudged = std::nextafter(2.0, 3.0);
        const struct {
            const char* name;
            std::uint64_t volume;
            double z;
        } merges[] = {{"stackA", withDaughters, 2.0}, {"stackB", withDaughters, nudged}, {"stackC", flat, nudged},
                      {"stackD", withDaughters, 2.0}};
        for (const auto& m : merges) {
            // The scene grows by three nodes per round, so successive merge nodes stand 15 apart
            // in y. That "stackA" and "stackB" still share meshes shows that the merge node's own
            // placement is no part of the key.
            const auto merge = s.node(m.name, m.volume, world, at(0, 5.0 * static_cast<double>(s.raw().nodes.size()), 0));
            s.node("c0", cube, merge);
            s.node("c1", cube, merge, at(0, 0, m.z));
        }
    }
    test::PassScene s;
};

// Sharing is decided by the key, not by comparing the finished geometry. The cubes of a stack span
// -0.5 to 0.5 and 1.5 to 2.5 in z and never touch, so "stackD" has no face to drop, yet its
// different setting alone gives it a mesh of its own.
TEST_F(MergeCacheTest, EqualContentAndSettingsShareTheMergedMeshes) {
    // "stackD" matches both rules. The second one sets a different option and must leave
    // merge_descendants from the first in force.
    const auto cfg = configFrom(std::string(kMergeStacks) + R"(
        [[rules]]
        match = "name ~= \"stackD\""
        tessellation = { drop_coincident_faces = true })");
    const auto result = runTessellationPass(cfg, s.scene());
    const auto& r = result.scene;
    const auto& a = renderNodeNamed(r, "stackA")->meshBindings;
    EXPECT_EQ(renderNodeNamed(r, "stackB")->meshBindings, a) << "the daughter structure gives equal keys";
    EXPECT_NE(renderNodeNamed(r, "stackC")->meshBindings, a);
    EXPECT_NE(renderNodeNamed(r, "stackD")->meshBindings, a);
    EXPECT_EQ(r.meshAssets.size(), 4u);  // the cube, then merged meshes for A, C and D
    EXPECT_EQ(r.materials.size(), 1u);
}

// Both merge nodes place the same volume and have no parts, so their keys are equal and the single
// warning names the first of them, "stack1". The stacks' own boxes do not count as parts, just as
// they are not drawn.
TEST(MergedSubtreeTest, AMergeWithoutPartsWarnsOncePerKeyUnlessTheSceneWasWedged) {
    for (const bool wedged : {false, true}) {
        test::PassScene s;
        const auto m = s.material("Air");
        const auto world = s.node("world", 0);
        const auto lv = s.volume("empty", s.shape(sem::Box{1, 1, 1}), m);
        s.node("stack1", lv, world);
        const auto second = s.node("stack2", lv, world);
        s.node("bare", 0, second);  // a descendant without a volume is no part
        // No node places this volume; its presence in the scene is enough to silence the warning.
        // The summary stays, and the merge nodes are still written, without bindings.
        if (wedged) s.volume("__wedge_empty", 0, m);
        const auto result = runTessellationPass(configFrom(kMergeStacks), s.scene());
        if (wedged) {
            EXPECT_THAT(test::codes(result.diagnostics), ElementsAre("QV0510"));
        } else {
            EXPECT_EQ(test::describe(result.diagnostics),
                      (std::vector<std::string>{
                          "W QV0505 merge_descendants on 'stack1' produced no geometry -- node has no tessellatable "
                          "descendants (did selection remove them?) @ stack1",
                          "D QV0510 3 render node(s), 0 unique mesh(es), 0 material(s), 0 shape(s) tessellated @ "
                          "tessellation"}));
        }
        EXPECT_TRUE(renderNodeNamed(result.scene, "stack2")->meshBindings.empty());
    }
}

// Two rows of nine touching cubes under /world: each row has 8 shared walls, 32 coincident faces.
test::PassScene twoRows() {
    // Cubes of width 1 at a spacing of 1 share full walls. Each wall is two quads back to back,
    // one per cube, and a quad is two triangles, so a row has 8 * 2 * 2 = 32 coincident faces, a
    // face being a triangle in these counts.
    test::PassScene s;
    const auto cube = s.volume("cube", s.shape(sem::Box{0.5, 0.5, 0.5}), s.material("Steel"));
    const auto world = s.node("world", 0);
    for (const char* name : {"stackRowA", "stackRowB"}) {
        const auto row = s.node(name, 0, world);
        for (int i = 0; i < 9; ++i) s.node("cube", cube, row, at(i, 0, 0));
    }
    return s;
}

// The rows have equal content and share merged mesh 2, but the advice counts what would be saved
// per placement: 2 * 32 = 64. The mesh itself keeps all 9 * 12 triangles.
TEST(MergedSubtreeTest, CoincidentFacesAreAdvisedForEveryPlacementWhenNotDropped) {
    auto s = twoRows();
    const auto result = runTessellationPass(configFrom(kMergeStacks), s.scene());
    EXPECT_EQ(test::describe(result.diagnostics).back(),
              "W QV0509 drop_coincident_faces is off but would remove 64 interior face(s) from 2 merge_descendants "
              "node(s) -- candidates: /world (2 node(s), 64 face(s)). Enable 'drop_coincident_faces = true' on these "
              "structures to cut interior overdraw @ drop_coincident_faces");
    EXPECT_EQ(result.scene.meshAssets.at(2).indices.size(), 9u * 36);
}

// Here the count follows the work done, unlike the advice above: the second row reuses the cached
// mesh, so 32 faces on one node are reported although two nodes show the result.
TEST(MergedSubtreeTest, DroppedCoincidentFacesAreReportedOncePerMerge) {
    auto s = twoRows();
    const auto cfg = configFrom(std::string(kMergeStacks) + "\n[defaults.tessellation]\ndrop_coincident_faces = true");
    const auto result = runTessellationPass(cfg, s.scene());
    EXPECT_EQ(test::describe(result.diagnostics).back(),
              "D QV0508 drop_coincident_faces removed 32 interior face(s) (16 coincident, opposite-wound triangle "
              "pair(s)) across 1 node(s) @ drop_coincident_faces");
    const auto& merged = result.scene.meshAssets.at(2);
    // Of 108 triangles 76 remain, that is 228 indices.
    EXPECT_EQ(merged.indices.size(), (9u * 12 - 32) * 3);
    EXPECT_EQ(merged.vertices.size(), 9u * 24) << "vertices stay";
    // This also proves that no inner wall is left. With the walls in place, an edge around a seam
    // would be used twice in each direction, and the check accepts exactly one. The unreferenced
    // vertices do not disturb it, since it reads positions through the indices.
    EXPECT_TRUE(test::isClosedAndConsistent(meshOf(merged))) << "the outer hull of the row remains, closed";
}

// The plates have equal 1 by 1 footprints, so their volumes equal their thicknesses: steel 0.1 +
// 0.2 + 0.3 + 0.4 = 1.0 and lead 0.5. Those are the weights of the average colour.
TEST(MergedSubtreeTest, AveragedStacksCarryTheirColourSizeAndHull) {
    test::PassScene s;
    const auto steel = s.material("Steel");
    const auto lead = s.material("Lead", sem::Rgb{0.2f, 0.4f, 0.6f});
    const auto stack = s.node("stack", 0);
    // plates 0.1 to 0.5 thick, apart from each other; the thickest is lead
    for (int i = 1; i <= 5; ++i) {
        const auto plate = s.shape(sem::Box{0.5, 0.5, 0.05 * i});
        s.node("plate", s.volume("plate", plate, i == 5 ? lead : steel), stack, at(0, 0, 2.0 * i));
    }
    const auto cfg = configFrom(std::string(kMergeStacks) + "\n[defaults.tessellation]\naverage_material_stack = true");
    const auto result = runTessellationPass(cfg, s.scene());
    const auto& r = result.scene;
    const auto& node = r.nodes.at(1);
    // ids: plates 1-5, steel 1 and lead 2; then the level-of-detail material 3 and mesh 6; merged 7, 8
    ASSERT_THAT(node.lodMeshBindings, ElementsAre(ir::render::MeshBinding{6, 3}));
    ASSERT_THAT(node.meshBindings, ElementsAre(ir::render::MeshBinding{7, 1}, ir::render::MeshBinding{8, 2}));

    const auto& lodMaterial = r.materials.at(3);
    EXPECT_EQ(lodMaterial.name, "stack_lod");
    EXPECT_EQ(lodMaterial.roughnessFactor, 1.0f);
    // Steel's colour here is 0.8 in each channel. Red, for example, is (0.8 * 1.0 + 0.2 * 0.5) /
    // 1.5 = 0.6; green comes to about 0.667 and blue to about 0.733.
    const std::array<float, 3> average{(0.8f * 1.0f + 0.2f * 0.5f) / 1.5f, (0.8f * 1.0f + 0.4f * 0.5f) / 1.5f,
                                       (0.8f * 1.0f + 0.6f * 0.5f) / 1.5f};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(lodMaterial.baseColorFactor[k], average[k], 1e-5) << k;
    EXPECT_EQ(lodMaterial.baseColorFactor[3], 1.0f);

    const auto& hull = r.meshAssets.at(6);
    EXPECT_EQ(hull.name, "stack_lod_hull");
    EXPECT_TRUE(test::isClosedAndConsistent(meshOf(hull)));
    // The hull spans the gaps between the plates. It runs from the bottom of the first plate, 2 -
    // 0.05 = 1.95, to the top of the last, 10 + 0.25 = 10.25, so its volume is 8.3 while the
    // plates themselves fill 1.5.
    EXPECT_NEAR(test::signedVolume(meshOf(hull)), 1.0 * 1 * (10.25 - 1.95), 1e-3);
    for (const std::uint64_t id : {7, 8}) {
        const auto& lod = r.meshAssets.at(id).lodHint;
        ASSERT_TRUE(lod) << id;
        EXPECT_NEAR(lod->featureSize, 0.2f, 1e-5) << "the second smallest of five extents";
        // Compared exactly, without a tolerance: both merged meshes must carry the very values of
        // the level-of-detail material.
        EXPECT_EQ(lod->averageColor, (std::array<float, 3>{lodMaterial.baseColorFactor[0], lodMaterial.baseColorFactor[1],
                                                           lodMaterial.baseColorFactor[2]}));
    }
}

// A sheet of zero thickness encloses no volume, so it offers neither a weight for the average nor
// a solid hull. The merge itself still succeeds: mesh 1 is the sheet and mesh 2 the merged mesh,
// just without a hint.
TEST(MergedSubtreeTest, FlatPartsGiveNoLevelOfDetail) {
    test::PassScene s;
    const auto stack = s.node("stack", 0);
    s.node("sheet", s.volume("sheet", s.shape(sem::Box{1, 1, 0}), s.material("Foil")), stack);
    const auto cfg = configFrom(std::string(kMergeStacks) + "\n[defaults.tessellation]\naverage_material_stack = true");
    const auto result = runTessellationPass(cfg, s.scene());
    EXPECT_TRUE(result.scene.nodes.at(1).lodMeshBindings.empty());
    EXPECT_FALSE(result.scene.meshAssets.at(2).lodHint);
}

// "stack" merges a boolean the kernel cannot mesh (its left operand is missing); "loose" places the
// same shape outside any merge, after it.
class MergedBooleanTest : public testing::Test {
protected:
    void SetUp() override {
        const auto steel = s.material("Steel");
        // No shape has the id 999, which makes the boolean fail in the kernel whatever the
        // fallback; the fallback then decides what becomes of the part.
        const auto broken = s.shape(sem::Subtraction{999, s.shape(sem::Box{1, 1, 1}), ir::identityTransform()});
        const auto lv = s.volume("brokenLV", broken, steel);
        const auto world = s.node("world", 0);
        const auto stack = s.node("stack", 0, world);
        s.node("part", lv, stack);
        s.node("loose", lv, world);
    }
    // Gives "stack" the fallback under test and everything else "skip". If the part's own setting
    // were used inside the merge, both tests would see the part skipped instead of an error or a
    // proxy.
    TessellationResult run(const char* mergeFallback) {
        // the part's own fallback plays no part inside the merge
        return runTessellationPass(configFrom(std::string(kMergeStacks) +
                                              R"(
            [[rules]]
            match = "name ~= \"stack\""
            tessellation = { fallback = ")" + mergeFallback +
                                              R"(" }
            [defaults.tessellation]
            fallback = "skip")"),
                                   s.scene());
    }
    test::PassScene s;
};

// The error names the part, not the merge node. "loose" is missing because the pass ended before
// reaching it, while the closing summary is still issued.
TEST_F(MergedBooleanTest, FailStopsThePassWithoutTheMergeNode) {
    const auto result = run("fail");
    EXPECT_THAT(test::codes(result.diagnostics), ElementsAre("QV0506", "QV0503", "QV0510"));
    EXPECT_EQ(test::describe(result.diagnostics)[1],
              "E QV0503 boolean shape on node 'part' cannot be tessellated (fallback=fail) @ part");
    EXPECT_EQ(renderNodeNamed(result.scene, "stack"), nullptr);
    EXPECT_EQ(renderNodeNamed(result.scene, "loose"), nullptr);
}

// The cached proxy is stored per shape, without the proxy material. So "loose" gets the box in its
// own steel, although its fallback is "skip", and the merged part shows it in the proxy material.
// QV0506 appears once, so the failed boolean is not reported again for the second node.
TEST_F(MergedBooleanTest, BboxProxiesAreCachedForLaterNodesOfTheShape) {
    const auto result = run("bbox");
    EXPECT_THAT(test::codes(result.diagnostics), ElementsAre("QV0506", "QV0507", "QV0510"))
        << "the proxy is silent inside a merge, and the loose node finds it cached";
    const auto& r = result.scene;
    const auto* stack = renderNodeNamed(r, "stack");
    ASSERT_EQ(stack->meshBindings.size(), 1u);
    EXPECT_EQ(r.materials.at(stack->meshBindings[0].materialId).name, "bbox_proxy");
    const auto* loose = renderNodeNamed(r, "loose");
    ASSERT_EQ(loose->meshBindings.size(), 1u);
    EXPECT_EQ(r.meshAssets.at(loose->meshBindings[0].meshId).name, "brokenLV");
    EXPECT_EQ(r.materials.at(loose->meshBindings[0].materialId).name, "Steel");
}

TEST(MergedSubtreeTest, LinksBackIntoTheSubtreeEndTheWalk) {
    test::PassScene s;
    const auto cube = s.volume("cube", s.shape(sem::Box{0.5, 0.5, 0.5}), s.material("Steel"));
    const auto stack = s.node("stack", 0);
    const auto part = s.node("part", cube, stack);
    // The part lists both its parent and itself as children. A walk that did not remember visited
    // nodes would never end, and one that took the part a second time would give 48 vertices
    // instead of 24.
    s.nodeRef(part).children = {stack, part};
    const auto result = runTessellationPass(configFrom(kMergeStacks), s.scene());
    EXPECT_EQ(result.scene.meshAssets.at(2).vertices.size(), 24u);
}

TEST(MergedSubtreeTest, AVolumeListingItselfManyTimesEndsTheDaughterWalk) {
    // The merge node's volume lists itself 10000 times, and 10000 bare nodes sit beside the one part: a
    // daughter walk that queued the whole list for every entry it took would queue billions of entries.
    test::PassScene s;
    const auto steel = s.material("Steel");
    const auto cube = s.volume("cube", s.shape(sem::Box{0.5, 0.5, 0.5}), steel);
    const auto loop = s.volume("loop", 0, steel);
    // The list is filled in after the volume exists, because each daughter needs the volume's own
    // id.
    s.raw().logVols.at(loop).daughters.assign(10000, sem::Daughter{"again", loop, at(0, 0, 1)});
    const auto stack = s.node("stack", loop);
    s.node("part", cube, stack);
    for (int i = 0; i < 10000; ++i) s.node("bare", 0, stack);
    const auto result = runTessellationPass(configFrom(kMergeStacks), s.scene());
    const auto* node = renderNodeNamed(result.scene, "stack");
    ASSERT_EQ(node->meshBindings.size(), 1u);
    // The daughters do not match the nodes below the stack, and their volume has no shape. The
    // merged mesh must still hold the one real part, a single cube.
    EXPECT_EQ(result.scene.meshAssets.at(node->meshBindings[0].meshId).vertices.size(), 24u);
}

}  // namespace
}  // namespace quarvel::tessellation
