/*
 * Checks the passes that merge equal materials, shapes and logical volumes of a semantic scene,
 * erase the surplus records and redirect the ids that named them. Small scenes are filled by hand,
 * a pass runs on them, and the test compares the returned merge count, the ids left in the map and
 * the references held by volumes, daughters, booleans and nodes. Volumes compare by shape and
 * material id, so two volumes on duplicate shapes become equal only once those shapes have been
 * merged. A last test runs the passes over the bundled scene files.
 */
#include "ir/importer_registry.hpp"
#include "ir/scene_deduplication.hpp"
#include "ir/semantic_json.hpp"
#include "support/semantic_scene_testing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quarvel::ir {
namespace {

using namespace semantic;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

template <class Map>
std::vector<std::uint64_t> idsInOrder(const Map& map) {
    // Keeps the map's own iteration order. A test that uses ElementsAre on the result therefore
    // pins the record order too, while UnorderedElementsAre pins just which ids are left.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, record] : map) ids.push_back(id);
    return ids;
}

void addMaterial(Scene& s, std::uint64_t id, std::string name, double density, std::optional<Rgb> color) {
    s.materials.insert_or_assign(id, Material{id, std::move(name), color, density});
}

void addShape(Scene& s, std::uint64_t id, ShapeParams params) { s.shapes.insert_or_assign(id, Shape{id, std::move(params)}); }

void addVolume(Scene& s, std::uint64_t id, std::uint64_t shape, std::uint64_t material,
               std::vector<Daughter> daughters = {}, std::string name = "") {
    // Volumes made without a name get distinct ones, such as lv10 and lv11, so a merge of the two
    // also shows that names do not count.
    if (name.empty()) name = "lv" + std::to_string(id);
    s.logVols.insert_or_assign(id, LogicalVolume{id, std::move(name), shape, material, std::move(daughters)});
}

TEST(DeduplicateMaterialsTest, MergesSameNameDensityAndColourIntoTheLowestId) {
    Scene s;
    addMaterial(s, 5, "steel", 7.9, Rgb{0.5f, 0.5f, 0.5f});
    addMaterial(s, 3, "steel", 7.9, std::nullopt);
    addMaterial(s, 8, "steel", 7.9, std::nullopt);
    addMaterial(s, 1, "Steel", 7.9, std::nullopt);               // names compare byte for byte
    addMaterial(s, 9, "steel", 7.9, Rgb{0.5f, 0.5f, 0.5f});
    addMaterial(s, 6, "glass", 2.5, Rgb{0, 0, 0});
    addMaterial(s, 7, "glass", 2.5, Rgb{-0.0f, 0, 0});            // colour bits differ
    addMaterial(s, 4, "glass", 2.5, std::nullopt);               // a colour against none
    // Volume 100 + m uses material m, so a redirect can be read from the volume id: volume 108
    // started on material 8 and must end on 3.
    for (std::uint64_t m : {5, 3, 8, 1, 9, 6, 7, 4}) addVolume(s, 100 + m, 1, m);

    // The two merges are 8 into 3 (steel without a colour) and 9 into 5 (steel with the same
    // colour).
    EXPECT_EQ(deduplicateMaterials(s), 2u);
    EXPECT_THAT(idsInOrder(s.materials), UnorderedElementsAre(5u, 3u, 1u, 6u, 7u, 4u));
    EXPECT_EQ(s.logVols.at(108).materialId, 3u);
    EXPECT_EQ(s.logVols.at(109).materialId, 5u);
    EXPECT_EQ(s.logVols.at(101).materialId, 1u);
    EXPECT_EQ(s.logVols.at(107).materialId, 7u);
}

TEST(DeduplicateShapesTest, MergesBitIdenticalParametersIntoTheLowestId) {
    Scene s;
    addShape(s, 4, Box{10, 10, 10});
    addShape(s, 2, Box{10, 10, 10});
    addShape(s, 9, Box{10, 10, 10});
    addShape(s, 5, Tube{10, 10, 10, 0, kFullTurn});  // same first three numbers, another kind
    addShape(s, 6, Box{0.0, 1, 1});
    addShape(s, 7, Box{-0.0, 1, 1});                   // differs only in the sign of a zero
    addVolume(s, 1, 4, 1);
    addVolume(s, 2, 9, 1);
    addVolume(s, 3, 5, 1);

    // Shapes 4 and 9 go into 2. Shape 4 was inserted first, so the survivor here follows from the
    // id and not from the insertion order.
    EXPECT_EQ(deduplicateShapes(s), 2u);
    EXPECT_THAT(idsInOrder(s.shapes), UnorderedElementsAre(2u, 5u, 6u, 7u));
    EXPECT_EQ(s.logVols.at(1).shapeId, 2u);
    EXPECT_EQ(s.logVols.at(2).shapeId, 2u);
    EXPECT_EQ(s.logVols.at(3).shapeId, 5u);
}

TEST(DeduplicateShapesTest, BooleansOfMergedOperandsMergeWhenTheOperandsComeFirst) {
    Scene s;
    const Transform t = test::translated(0, 0, 5);
    addShape(s, 1, Box{1, 1, 1});
    addShape(s, 2, Box{1, 1, 1});
    addShape(s, 3, Union{1, 5, t});
    addShape(s, 4, Union{2, 5, t});
    addShape(s, 5, Tube{0, 1, 2, 0, kFullTurn});
    // Shape 2 goes into 1 first. The left operand of shape 4 then counts as 1, which makes
    // Union{2, 5} equal to Union{1, 5}, and 4 goes into 3. Operand 5 merges with nothing, so its
    // higher id does no harm.
    EXPECT_EQ(deduplicateShapes(s), 2u);
    EXPECT_THAT(idsInOrder(s.shapes), UnorderedElementsAre(1u, 3u, 5u));
    const auto& u = std::get<Union>(s.shapes.at(3).params);
    EXPECT_EQ(u.left, 1u);
    EXPECT_EQ(u.right, 5u);
}

TEST(DeduplicateShapesTest, NoOperandNamesAnErasedShapeAfterwards) {
    Scene s;
    // The operands have higher ids than the booleans, so their merge is found after the booleans are seen.
    addShape(s, 1, Union{4, 5, identityTransform()});
    addShape(s, 2, Subtraction{5, 9, identityTransform()});
    addShape(s, 4, Box{2, 2, 2});
    addShape(s, 5, Box{2, 2, 2});
    // Only 5 into 4 merges. The union and the subtraction named 5 before that was known, so their
    // operands have to be redirected once the merges are complete.
    EXPECT_EQ(deduplicateShapes(s), 1u);
    const auto& u = std::get<Union>(s.shapes.at(1).params);
    const auto& d = std::get<Subtraction>(s.shapes.at(2).params);
    EXPECT_EQ(u.left, 4u);
    // The union started as {4, 5}; both sides now name the one box that is left.
    EXPECT_EQ(u.right, 4u);
    EXPECT_EQ(d.left, 4u);
    EXPECT_EQ(d.right, 9u);  // a missing operand is left as it is
    EXPECT_FALSE(s.shapes.contains(5));
}

TEST(DeduplicateLogicalVolumesTest, MergesEqualContentWhateverTheNames) {
    Scene s;
    addVolume(s, 1, 10, 20, {}, "first");
    addVolume(s, 2, 10, 20, {}, "second");
    addVolume(s, 3, 10, 21, {}, "other material");
    Node n;
    n.id = 1;
    n.name = "placement";
    n.logVolId = 2;
    n.localTransform = test::translated(1, 2, 3);
    n.tags = {{"k", "v"}};
    s.nodes.insert_or_assign(1, n);

    // Volume 2 goes into 1 although their names differ, and 3 stays because its material is 21.
    // The survivor keeps its own name, and of the node only logVolId changes.
    EXPECT_EQ(deduplicateLogicalVolumes(s), 1u);
    EXPECT_THAT(idsInOrder(s.logVols), ElementsAre(1u, 3u));
    EXPECT_EQ(s.logVols.at(1).name, "first");
    const Node& after = s.nodes.at(1);
    EXPECT_EQ(after.logVolId, 1u);
    EXPECT_EQ(after.name, "placement");
    EXPECT_EQ(after.tags, n.tags);
    EXPECT_EQ(after.localTransform, n.localTransform);
}

TEST(DeduplicateLogicalVolumesTest, DaughtersCountByResolvedVolumeTransformAndOrder) {
    Scene s;
    const Transform a = test::translated(1, 0, 0);
    const Transform b = test::translated(0, 1, 0);
    addVolume(s, 10, 1, 1);
    addVolume(s, 11, 1, 1);  // equal to 10
    addVolume(s, 12, 2, 1);
    addVolume(s, 1, 5, 5, {{"x", 10, a}, {"y", 12, b}});
    addVolume(s, 2, 5, 5, {{"other names", 11, a}, {"count not", 12, b}});  // equal once 11 is 10
    addVolume(s, 3, 5, 5, {{"y", 12, b}, {"x", 10, a}});                     // same daughters, other order
    addVolume(s, 4, 5, 5, {{"x", 10, a}, {"y", 12, a}});                     // another transform

    // First 11 goes into 10. The daughters of volume 2 then resolve to 10 and 12 with transforms a
    // and b, the same as those of volume 1, so 2 goes into 1. Daughter names play no part.
    EXPECT_EQ(deduplicateLogicalVolumes(s), 2u);
    EXPECT_THAT(idsInOrder(s.logVols), UnorderedElementsAre(1u, 3u, 4u, 10u, 12u));
    EXPECT_EQ(s.logVols.at(3).daughters[1].logVolId, 10u);
    EXPECT_EQ(s.logVols.at(1).daughters[0].logVolId, 10u);
}

TEST(DeduplicateLogicalVolumesTest, DaughtersRegisterBeforeTheirMother) {
    Scene s;
    addVolume(s, 1, 7, 7, {{"d", 5, identityTransform()}});
    addVolume(s, 3, 1, 1);
    addVolume(s, 5, 1, 1);
    // Volume 1 is resolved first and pulls in its daughter 5, which is registered before the loop
    // gets to 3. So 3 goes into 5 and the higher id survives.
    EXPECT_EQ(deduplicateLogicalVolumes(s), 1u);
    EXPECT_FALSE(s.logVols.contains(3));  // 5 was registered while 1 was resolved
    EXPECT_TRUE(s.logVols.contains(5));
}

TEST(DeduplicateLogicalVolumesTest, SelfPlacementAndMissingVolumesEndTheResolution) {
    Scene s;
    addVolume(s, 1, 1, 1, {{"self", 1, identityTransform()}});
    addVolume(s, 2, 1, 1, {{"self", 2, identityTransform()}});
    addVolume(s, 3, 1, 1, {{"gone", 99, identityTransform()}});
    addVolume(s, 4, 1, 1, {{"gone", 99, identityTransform()}});
    // A volume that places itself must not wait for its own result, and a daughter id with no
    // record must not be looked up as if it had one. Both kinds keep the id as written.
    EXPECT_EQ(deduplicateLogicalVolumes(s), 1u);  // 4 into 3; the self-placements name different ids
    EXPECT_EQ(s.logVols.at(1).daughters[0].logVolId, 1u);
    EXPECT_EQ(s.logVols.at(2).daughters[0].logVolId, 2u);
    EXPECT_EQ(s.logVols.at(3).daughters[0].logVolId, 99u);
}

TEST(DeduplicateLogicalVolumesTest, DeepDaughterChainsResolveWithoutRecursion) {
    Scene s;
    constexpr std::uint64_t kDepth = 100000;
    // Two equal chains, each volume placing the next: the second merges into the first, link by link.
    for (std::uint64_t chain : {0, 1}) {
        // The first chain has ids 1 to 100000, the second 100001 to 200000.
        const std::uint64_t first = 1 + chain * kDepth;
        for (std::uint64_t id = first; id < first + kDepth; ++id) {
            std::vector<Daughter> next;
            // The last volume of a chain gets no daughter. Those two ends are equal at once, and
            // each merge makes the volumes one link above them equal in turn.
            if (id + 1 < first + kDepth) next.push_back({"next", id + 1, identityTransform()});
            addVolume(s, id, 1, 1, std::move(next));
        }
    }
    // One merge for each volume of the second chain. A resolver that called itself for each
    // daughter would need 100000 nested calls here.
    EXPECT_EQ(deduplicateLogicalVolumes(s), kDepth);
    EXPECT_EQ(s.logVols.size(), kDepth);
    EXPECT_EQ(s.logVols.at(kDepth - 1).daughters[0].logVolId, kDepth);
}

TEST(DeduplicationTest, MergedRecordsAreErasedInAscendingIdOrder) {
    // Each erase moves the last record into the gap: erasing 2 then 4 leaves 1, 6, 3, 5.
    Scene s;
    // Boxes 2 and 4 get the x size 1 of shape 1, so both merge into it; the others keep their own
    // id as size.
    for (std::uint64_t id = 1; id <= 6; ++id) addShape(s, id, Box{static_cast<double>(id == 2 || id == 4 ? 1 : id), 1, 1});
    EXPECT_EQ(deduplicateShapes(s), 2u);
    // Erasing 4 before 2 would leave 1, 5, 3, 6 instead, so this order depends on the order of the
    // erases.
    EXPECT_THAT(idsInOrder(s.shapes), ElementsAre(1u, 6u, 3u, 5u));

    Scene m;
    for (std::uint64_t id = 1; id <= 6; ++id) addMaterial(m, id, id == 2 || id == 4 ? "m1" : "m" + std::to_string(id), 1, {});
    EXPECT_EQ(deduplicateMaterials(m), 2u);
    EXPECT_THAT(idsInOrder(m.materials), ElementsAre(1u, 6u, 3u, 5u));

    // Volume 5 is merged (into 4) while volume 1 is resolved, before 3 is merged (into 2); erasing in
    // that order would leave 1, 2, 6, 4, 7.
    Scene v;
    addVolume(v, 1, 1, 1, {{"a", 4, identityTransform()}, {"b", 5, identityTransform()}});
    // Volume 3 takes shape 2 and volume 5 takes shape 4, which makes them equal to volumes 2 and
    // 4; the rest use their own id as shape.
    for (std::uint64_t id = 2; id <= 7; ++id) addVolume(v, id, id == 3 ? 2 : id == 5 ? 4 : id, 1);
    EXPECT_EQ(deduplicateLogicalVolumes(v), 2u);
    // Erasing 3 moves 7 into its place, giving 1, 2, 7, 4, 5, 6; erasing 5 then moves 6 there.
    EXPECT_THAT(idsInOrder(v.logVols), ElementsAre(1u, 2u, 7u, 4u, 6u));
}

// The records deduplicated apart from the nodes: what the whole scene's passes leave, plus every merged
// volume id naming its survivor's record, so nodes read through them see what redirected nodes see.
TEST(DeduplicationTest, RecordsApartFromTheNodesKeepMergedVolumeIdsAsTheirSurvivors) {
    Scene s;
    s.rootId = 7;
    s.sourceFile = "detector.gdml";
    addMaterial(s, 1, "steel", 7.9, {});
    addMaterial(s, 2, "steel", 7.9, {});
    addShape(s, 1, Box{1, 1, 1});
    addShape(s, 2, Box{1, 1, 1});
    // Volume 5 is resolved while volume 1 is, so 3 merges into 5: survivors are not always the lowest id.
    addVolume(s, 1, 1, 1, {{"d", 5, identityTransform()}}, "mother");
    addVolume(s, 3, 2, 2, {}, "three");
    addVolume(s, 5, 1, 1, {}, "five");
    Node n;
    n.id = 7;
    n.logVolId = 3;
    s.nodes.insert_or_assign(7, n);

    const DeduplicatedRecords split = deduplicateRecords(s);
    Scene whole = s;
    const DeduplicationCounts counts = deduplicateScene(whole);
    EXPECT_EQ(split.counts.materials, counts.materials);
    EXPECT_EQ(split.counts.shapes, counts.shapes);
    // Volume 3 uses shape 2 and material 2, volume 5 uses shape 1 and material 1. They are equal
    // only after the shape and material merges have redirected both, so this count also pins the
    // order of the passes.
    EXPECT_EQ(split.counts.logicalVolumes, 1u);

    EXPECT_EQ(whole.nodes.at(7).logVolId, 5u);
    Scene expected = whole;
    expected.nodes.clear();
    // Key 3 gets a copy of the record of volume 5, so a node that still names 3 finds the
    // survivor's content.
    expected.logVols.try_emplace(3, whole.logVols.at(5));
    test::expectSameRecords(split.records, expected);
    EXPECT_EQ(s.nodes.at(7).logVolId, 3u);  // the scene itself is left as it was
}

TEST(DeduplicationTest, NothingToMergeLeavesTheSceneAsItWas) {
    const Scene original = test::sceneWithEveryShapeKind();
    Scene s = original;
    EXPECT_EQ(deduplicateMaterials(s), 0u);
    EXPECT_EQ(deduplicateShapes(s), 0u);
    EXPECT_EQ(deduplicateLogicalVolumes(s), 0u);
    test::expectSameRecords(original, s);

    Scene single;
    // The union names itself as both operands and the volume places itself. With a single record
    // there is nothing to merge with, and the passes must still end.
    addShape(single, 1, Union{1, 1, identityTransform()});
    addVolume(single, 1, 1, 1, {{"self", 1, identityTransform()}});
    EXPECT_EQ(deduplicateShapes(single), 0u);
    EXPECT_EQ(deduplicateLogicalVolumes(single), 0u);
}

// Every bundled scene, deduplicated in the callers' order, still places the same shapes and materials
// everywhere, every reference that resolved before still resolves, and the result does not vary.
TEST(DeduplicationTest, RealScenesKeepWhatEveryNodePlaces) {
    const auto scenes = std::filesystem::path(QUARVEL_TEST_DATA_DIR) / "scenes";
    std::size_t merged = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scenes)) {
        if (entry.path().extension() != ".json") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const ImporterList importers = defaultImporters();
        const Scene original = chooseImporter(importers, entry.path(), "")->load(entry.path()).scene;
        Scene s = original;
        merged += deduplicateMaterials(s) + deduplicateShapes(s) + deduplicateLogicalVolumes(s);

        for (const auto& [id, node] : original.nodes) {
            // Both lookups start from the same node id: one goes through the volume it had, the
            // other through the volume it was redirected to.
            const LogicalVolume& before = original.logVols.at(node.logVolId);
            const LogicalVolume& after = s.logVols.at(s.nodes.at(id).logVolId);
            ASSERT_EQ(after.daughters.size(), before.daughters.size());
            EXPECT_TRUE(shapeParamsEqual(s.shapes.at(after.shapeId).params, original.shapes.at(before.shapeId).params));
            const Material& m = s.materials.at(after.materialId);
            EXPECT_EQ(m.name, original.materials.at(before.materialId).name);
        }
        for (const auto& [id, volume] : s.logVols) {
            for (const auto& d : volume.daughters) EXPECT_TRUE(s.logVols.contains(d.logVolId)) << volume.name;
        }
        for (const auto& [id, shape] : s.shapes) {
            std::visit(
                [&](const auto& p) {
                    // Kinds with a rightTransform member are the ones whose operands are checked;
                    // for the others the branch is dropped at compile time, as they need not have
                    // left or right members.
                    if constexpr (requires { p.rightTransform; }) {
                        // An operand may be absent from the result only if the source scene lacked
                        // it already.
                        EXPECT_TRUE(s.shapes.contains(p.left) || !original.shapes.contains(p.left));
                        EXPECT_TRUE(s.shapes.contains(p.right) || !original.shapes.contains(p.right));
                    }
                },
                shape.params);
        }
        Scene again = original;
        deduplicateMaterials(again);
        deduplicateShapes(again);
        deduplicateLogicalVolumes(again);
        EXPECT_EQ(semanticSceneToJson(again).dump(), semanticSceneToJson(s).dump());
    }
    // Without a single merge, or without a scene file, the checks in the loop would prove nothing.
    EXPECT_GT(merged, 0u);
}

}  // namespace
}  // namespace quarvel::ir
