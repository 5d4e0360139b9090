/*
 * Checks the predicted column sizes of a semantic buffer, and the text report made from them,
 * against figures worked out by hand. One test also serializes its scene and compares the
 * predicted transform rows with those in the written buffer. Scenes come from a shared test helper
 * or from flatScene, whose rows are distinct so that expected counts follow from its argument. The
 * estimate lists its columns by name, and columnBytes looks them up. The tests share no state and
 * can run in any order.
 */
#include "ir/semantic_buffer_size.hpp"

#include "ir/semantic_buffer_writer.hpp"
#include "support/semantic_buffer_testing.hpp"
#include "support/semantic_scene_testing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quarvel::ir {
namespace {

using testing::HasSubstr;

// A missing column is reported as a failure and not just as 0, because 0 is also a valid size for
// an empty column. Width is part of some names (_u16 or _u32), so a lookup also checks which width
// was chosen.
std::uint64_t columnBytes(const SemanticBufferSizeEstimate& e, const std::string& name) {
    for (const auto& c : e.columns) {
        if (c.name == name) return c.bytes;
    }
    // ADD_FAILURE is non-fatal and allows a return value, so the calling test goes on with 0 and
    // may report a second mismatch.
    ADD_FAILURE() << "no column " << name;
    return 0;
}

// `count` nodes, each with its own volume, name and translation (node 0 at the origin).
semantic::Scene flatScene(std::uint64_t count) {
    semantic::Scene s;
    s.rootId = 1;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t id = i + 1;
        s.logVols.insert_or_assign(id, semantic::LogicalVolume{id, "lv", 1, 1, {}});
        semantic::Node node;
        node.id = id;
        node.name = "n" + std::to_string(i);
        node.logVolId = id;
        node.localTransform = test::translated(static_cast<double>(i), 0, 0);
        s.nodes.insert_or_assign(id, std::move(node));
    }
    return s;
}

TEST(SemanticBufferSizeTest, EmptySceneReport) {
    const SemanticBufferSizeEstimate e = estimateSemanticBufferSize(semantic::Scene{});
    // The identity transform remains without nodes: 9 doubles (72) + 3 doubles (24) + two 4-byte
    // indices (8) = 104.
    EXPECT_EQ(e.totalBytes, 104u);
    EXPECT_EQ(e.columns.size(), 22u);
    // The whole text is compared, so column order, padding and the listing of empty columns are
    // all fixed here.
    EXPECT_EQ(formatSemanticBufferSizeReport(e),
              "semantic flatbuffer size report\n"
              "  nodes=0 log_vols=0 daughters=0 shapes=0 (boolean=0) materials=0\n"
              "  unique transforms: 1 rows (rotations=1, translations=1)\n"
              "  logical-volume ids: remapped to dense local ids\n"
              "  node log_vol_ids width: uint16\n"
              "  node name_indices width: uint16\n"
              "  node transform_indices width: uint16\n"
              "  node ids: remapped to row order (ids column omitted)\n"
              "  topology storage: parent_ids only (children reconstructed on load)\n"
              "  estimated vector payload: 104 (104 B)\n"
              "    transforms.rotations                          72 (72 B)\n"
              "    transforms.translations                       24 (24 B)\n"
              "    transforms.transform_rot_indices               4 (4 B)\n"
              "    transforms.transform_trl_indices               4 (4 B)\n"
              "    nodes.log_vol_ids_u16                          0 (0 B)\n"
              "    nodes.name_table_offsets                       0 (0 B)\n"
              "    nodes.name_table_strings                       0 (0 B)\n"
              "    nodes.name_indices_u16                         0 (0 B)\n"
              "    nodes.transform_indices_u16                    0 (0 B)\n"
              "    nodes.parent_ids                               0 (0 B)\n"
              "    nodes.tag_counts                               0 (0 B)\n"
              "    nodes.tag_refs                                 0 (0 B)\n"
              "    nodes.source_system_indices                    0 (0 B)\n"
              "    nodes.degradation                              0 (0 B)\n"
              "    log_vols.id                                    0 (0 B)\n"
              "    log_vols.shape_id                              0 (0 B)\n"
              "    log_vols.material_id                           0 (0 B)\n"
              "    daughter.log_vol_id                            0 (0 B)\n"
              "    daughter.transform_index                       0 (0 B)\n"
              "    shapes.id                                      0 (0 B)\n"
              "    bool.right_transform_index                     0 (0 B)\n"
              "    materials.id                                   0 (0 B)\n");
}

// The counts of the scene and the transform rows of the buffer the writer really makes.
TEST(SemanticBufferSizeTest, CountsMatchTheSceneAndTheWrittenTransformTable) {
    const semantic::Scene scene = test::sceneWithEveryShapeKind();
    const SemanticBufferSizeEstimate e = estimateSemanticBufferSize(scene);
    EXPECT_EQ(e.nodeCount, 3u);
    EXPECT_EQ(e.logVolCount, 2u);
    EXPECT_EQ(e.daughterCount, 2u);
    EXPECT_EQ(e.shapeCount, 13u);
    EXPECT_EQ(e.booleanCount, 3u);
    EXPECT_EQ(e.materialCount, 2u);

    // The buffer needs a named variable that outlives the transforms pointer, since FlatBuffers
    // accessors read from it in place.
    const auto bytes = serializeSemanticBuffer(scene);
    const auto* transforms = test::bufferRoot(bytes).transforms();
    // Rotations are stored flat with 9 values a row and translations with 3, hence the divisions.
    // A transform row is a pair of indices into these two tables.
    EXPECT_EQ(e.rotationRows, transforms->rotations()->size() / 9);
    EXPECT_EQ(e.translationRows, transforms->translations()->size() / 3);
    EXPECT_EQ(e.transformRows, transforms->transform_rot_indices()->size());
    EXPECT_EQ(e.rotationRows, 3u);     // identity, rotation by 1 and by 0.3 about z
    EXPECT_EQ(e.translationRows, 4u);  // origin, z 100, z -1, (1, 2, 3)

    // Each space stands for the one extra byte stored per name: 6 + 9 + 9 = 24.
    EXPECT_EQ(columnBytes(e, "nodes.name_table_strings"), std::string("world Child_PV Other_PV ").size());
    EXPECT_EQ(columnBytes(e, "nodes.tag_refs"), 3u * 2);
    EXPECT_EQ(columnBytes(e, "daughter.transform_index"), 2u * 4);
    EXPECT_EQ(columnBytes(e, "bool.right_transform_index"), 3u * 4);
    std::uint64_t sum = 0;
    for (const auto& c : e.columns) sum += c.bytes;
    EXPECT_EQ(e.totalBytes, sum);
}

TEST(SemanticBufferSizeTest, RepeatedNamesCountOnce) {
    semantic::Scene scene = flatScene(3);
    // Ids 1 and 2 share "pixel", which leaves two distinct names. Counting per node would give 12
    // offset bytes and 18 string bytes instead of 8 and 12.
    for (auto& [id, node] : scene.nodes) node.name = id == 3 ? "other" : "pixel";
    const SemanticBufferSizeEstimate e = estimateSemanticBufferSize(scene);
    EXPECT_EQ(columnBytes(e, "nodes.name_table_offsets"), 2u * 4);
    EXPECT_EQ(columnBytes(e, "nodes.name_table_strings"), 6u + 6u);
}

// flatScene gives as many volumes, names and transforms as nodes, so one scene takes all three
// columns over the limit together. The switch depends on the row count: 65536 rows already use
// uint32, although their highest index, 65535, would still fit uint16.
TEST(SemanticBufferSizeTest, ColumnsWidenAt65536) {
    const SemanticBufferSizeEstimate narrow = estimateSemanticBufferSize(flatScene(65535));
    EXPECT_TRUE(narrow.logVolIdsNarrow && narrow.nameIndicesNarrow && narrow.transformIndicesNarrow);
    EXPECT_EQ(narrow.transformRows, 65535u);
    EXPECT_EQ(columnBytes(narrow, "nodes.log_vol_ids_u16"), 65535u * 2);

    const SemanticBufferSizeEstimate wide = estimateSemanticBufferSize(flatScene(65536));
    EXPECT_FALSE(wide.logVolIdsNarrow || wide.nameIndicesNarrow || wide.transformIndicesNarrow);
    EXPECT_EQ(columnBytes(wide, "nodes.log_vol_ids_u32"), 65536u * 4);
    EXPECT_EQ(columnBytes(wide, "nodes.name_indices_u32"), 65536u * 4);
    EXPECT_EQ(columnBytes(wide, "nodes.transform_indices_u32"), 65536u * 4);
    const std::string report = formatSemanticBufferSizeReport(wide);
    EXPECT_THAT(report, HasSubstr("  node log_vol_ids width: uint32\n  node name_indices width: uint32\n"
                                  "  node transform_indices width: uint32\n"));
}

TEST(SemanticBufferSizeTest, ReportShowsSizesInTheLargestUnitReached) {
    semantic::Scene scene = flatScene(1);
    for (std::uint64_t i = 1; i < 100; ++i) {  // 99 rotations besides the identity
        const std::uint64_t id = i + 1;
        semantic::Node node;
        node.id = id;
        node.name = "r";
        // Volume 1 is the only one in the scene, and a node with an unknown volume makes the
        // estimate throw.
        node.logVolId = 1;
        node.localTransform = test::rotatedZ(0.01 * static_cast<double>(i), 0, 0, 0);
        scene.nodes.insert_or_assign(id, std::move(node));
    }
    // 100 distinct rotations of 72 bytes make 7200 bytes, and 7200 / 1024 = 7.03.
    EXPECT_THAT(formatSemanticBufferSizeReport(estimateSemanticBufferSize(scene)),
                HasSubstr("\n    transforms.rotations                        7200 (7.03 KiB)\n"));

    // The unit is picked before rounding, so 1048575 stays in KiB and prints as 1024.00. MiB is
    // the largest unit, so 5 GiB prints as 5120.00 MiB; the 64-bit type keeps that shift from
    // overflowing.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } sizes[] = {{0, "0 B"},           {1023, "1023 B"},          {1024, "1.00 KiB"},
                 {1536, "1.50 KiB"},   {1048575, "1024.00 KiB"},  {1048576, "1.00 MiB"},
                 {std::uint64_t{5} << 30, "5120.00 MiB"}};
    for (const auto& s : sizes) EXPECT_EQ(formatByteSize(s.bytes), s.text) << s.bytes;
}

TEST(SemanticBufferSizeTest, NodeOfAMissingVolumeThrows) {
    semantic::Scene scene = flatScene(2);
    scene.nodes.at(2).logVolId = 77;
    // A try block is used so that the message, which must name the missing id, can be compared as
    // well as the type. FAIL leaves the test if nothing is thrown.
    try {
        estimateSemanticBufferSize(scene);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "node logvol 77 missing from logical volume table");
    }
}

}  // namespace
}  // namespace quarvel::ir
