/*
 * Checks the binary form of a scene column by column: which rows, tables and indices
 * serializeSemanticBuffer writes, in what order, and which scenes it refuses. Tests build a small
 * Scene with addNode and addVolume, serialize it, then look into the bytes through bufferRoot,
 * valuesOf and stringsOf. Rows are numbered from 1, so a parent entry of 0 means no parent, while
 * positions in the name, tag and transform tables start at 0. The accessors point into the byte
 * vector, so it has to stay alive while they are read. A parameterized table pairs changes to
 * oneBoxScene with the exact message expected.
 */
#include "ir/semantic_buffer_writer.hpp"
#include "support/semantic_buffer_testing.hpp"
#include "support/semantic_scene_testing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::ir {
namespace {

using namespace semantic;
namespace fb = semantic_fb;
using test::bufferRoot;
using test::storesField;
using test::stringsOf;
using test::valuesOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Enters the child in its parent's list only when the parent is already in the scene, so parents
// have to be added first; an absent parent is still recorded in parentId. Adding an id again
// replaces its node, children included. The returned reference lets callers set tags or a source
// system in the same statement.
Node& addNode(Scene& s, std::uint64_t id, std::string name, std::uint64_t logVolId,
              std::optional<std::uint64_t> parent = std::nullopt, const Transform& local = identityTransform()) {
    Node n;
    n.id = id;
    n.name = std::move(name);
    n.logVolId = logVolId;
    n.parentId = parent;
    n.localTransform = local;
    if (parent) {
        if (auto it = s.nodes.find(*parent); it != s.nodes.end()) it->second.children.push_back(id);
    }
    return s.nodes.insert_or_assign(id, std::move(n)).first->second;
}

// Refers to shape 1 and material 1 whether or not the scene has them. Several tests add neither
// and are still written, so the writer does not demand that these ids resolve.
void addVolume(Scene& s, std::uint64_t id, std::vector<Daughter> daughters = {}) {
    s.logVols.insert_or_assign(id, LogicalVolume{id, "lv" + std::to_string(id), 1, 1, std::move(daughters)});
}

// One box volume placed by one root node with the identity transform and no tags.
Scene oneBoxScene() {
    Scene s;
    s.rootId = 1;
    s.shapes.insert_or_assign(1, Shape{1, Box{0.0, 2, 3}});
    s.materials.insert_or_assign(1, Material{1, "Iron", std::nullopt, 7.87});
    addVolume(s, 1);
    addNode(s, 1, "world", 1);
    return s;
}

TEST(SemanticBufferWriterTest, OneBoxSceneGivesTheMinimalColumns) {
    const auto bytes = serializeSemanticBuffer(oneBoxScene());
    ASSERT_GE(bytes.size(), 8u);
    // A FlatBuffer starts with a 4-byte offset to its root table and the 4-character file
    // identifier follows it, hence bytes 4 to 7. The size assertion keeps these iterators in
    // range.
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 8), "QVS8");
    const auto& root = bufferRoot(bytes);
    EXPECT_EQ(root.root_row(), 1u);
    ASSERT_NE(root.source_file(), nullptr);
    EXPECT_EQ(root.source_file()->str(), "");

    const auto& nodes = *root.nodes();
    EXPECT_THAT(valuesOf(nodes.parent_ids()), ElementsAre(0u));
    // All three width flags are stored as 0 (their default is 1) and only the 16-bit columns exist.
    EXPECT_EQ(nodes.log_vol_ids_wide(), 0);
    EXPECT_EQ(nodes.name_indices_wide(), 0);
    EXPECT_EQ(nodes.transform_indices_wide(), 0);
    EXPECT_THAT(valuesOf(nodes.log_vol_ids_u16()), ElementsAre(1));
    EXPECT_THAT(valuesOf(nodes.name_indices_u16()), ElementsAre(0));
    EXPECT_THAT(valuesOf(nodes.transform_indices_u16()), ElementsAre(0));
    EXPECT_EQ(nodes.log_vol_ids_u32(), nullptr);
    EXPECT_EQ(nodes.name_indices_u32(), nullptr);
    EXPECT_EQ(nodes.transform_indices_u32(), nullptr);
    EXPECT_THAT(stringsOf(nodes.name_table()), ElementsAre("world"));
    EXPECT_THAT(valuesOf(nodes.tag_counts()), ElementsAre(0));
    ASSERT_NE(nodes.tag_refs(), nullptr);  // written even when empty
    EXPECT_EQ(nodes.tag_refs()->size(), 0u);
    EXPECT_THAT(stringsOf(nodes.tag_key_table()), IsEmpty());
    EXPECT_THAT(stringsOf(nodes.source_system_table()), ElementsAre(""));
    EXPECT_THAT(valuesOf(nodes.source_system_indices()), ElementsAre(0));
    EXPECT_THAT(valuesOf(nodes.degradation()), ElementsAre(0));

    ASSERT_EQ(root.log_vols()->size(), 1u);
    const auto& volume = *root.log_vols()->Get(0);
    EXPECT_EQ(volume.id(), 1u);
    EXPECT_EQ(volume.daughters(), nullptr);  // no daughters, no field

    const auto& t = *root.transforms();
    EXPECT_THAT(valuesOf(t.rotations()), ElementsAre(1, 0, 0, 0, 1, 0, 0, 0, 1));
    EXPECT_THAT(valuesOf(t.translations()), ElementsAre(0, 0, 0));
    EXPECT_THAT(valuesOf(t.transform_rot_indices()), ElementsAre(0u));
    EXPECT_THAT(valuesOf(t.transform_trl_indices()), ElementsAre(0u));

    // A zero double is not stored, whatever its sign.
    const auto& shape = *root.shapes()->Get(0);
    EXPECT_EQ(shape.value_type(), fb::ShapeValue::BoxValue);
    EXPECT_FALSE(storesField(*shape.value_as_BoxValue(), fb::BoxValue::VT_DX));
    EXPECT_TRUE(storesField(*shape.value_as_BoxValue(), fb::BoxValue::VT_DY));
    // FlatBuffers skips a scalar that equals its default, and -0.0 == 0.0 holds, so the sign is
    // lost here. Transforms differ: their rows are told apart by exact bits.
    Scene negativeZero = oneBoxScene();
    negativeZero.shapes.at(1).params = Box{-0.0, 2, 3};
    const auto negativeBytes = serializeSemanticBuffer(negativeZero);
    EXPECT_FALSE(storesField(*bufferRoot(negativeBytes).shapes()->Get(0)->value_as_BoxValue(), fb::BoxValue::VT_DX));

    // The same scene always gives the same bytes.
    EXPECT_EQ(serializeSemanticBuffer(oneBoxScene()), bytes);
}

// Rows go out by depth, then by the parent's id, then by place in the parent's children list. Node
// 9 is placed before node 7, so it gets row 2 although its id is larger.
TEST(SemanticBufferWriterTest, RowsFollowDepthParentAndPlacementOrder) {
    Scene s;
    s.rootId = 5;
    s.shapes.insert_or_assign(1, Shape{1, Box{1, 1, 1}});
    addVolume(s, 1);
    addNode(s, 5, "world", 1);
    addNode(s, 9, "a", 1, 5);
    addNode(s, 7, "b", 1, 5);
    const auto bytes = serializeSemanticBuffer(s);
    const auto& root = bufferRoot(bytes);
    const auto& nodes = *root.nodes();
    EXPECT_EQ(root.root_row(), 1u);
    EXPECT_THAT(stringsOf(nodes.name_table()), ElementsAre("a", "b", "world"));
    EXPECT_THAT(valuesOf(nodes.name_indices_u16()), ElementsAre(2, 0, 1));  // rows world, a, b
    EXPECT_THAT(valuesOf(nodes.parent_ids()), ElementsAre(0u, 1u, 1u));

    // A name carried by three nodes comes first whatever its text; siblings keep their placement order
    // whatever their names and transforms.
    addNode(s, 20, "zz", 1, 9);
    addNode(s, 21, "zz", 1, 9, test::translated(1, 0, 0));
    addNode(s, 22, "zz", 1, 7);
    addNode(s, 23, "aa", 1, 9);
    const auto more = serializeSemanticBuffer(s);
    const auto& moreNodes = *bufferRoot(more).nodes();
    // Positions are now zz 0, a 1, aa 2, b 3 and world 4: the names used once follow in text
    // order.
    EXPECT_THAT(stringsOf(moreNodes.name_table()), ElementsAre("zz", "a", "aa", "b", "world"));
    // depth 2 rows: parent 7 (node 22) before parent 9; under 9 the nodes 20, 21 (transform row 1), 23.
    EXPECT_THAT(valuesOf(moreNodes.name_indices_u16()), ElementsAre(4, 1, 3, 0, 0, 0, 2));
    // Entries are parent rows, not ids. Node 22 hangs under node 7, which is row 3, so a 3 comes
    // before the 2s of node 9's children and the column is not ascending.
    EXPECT_THAT(valuesOf(moreNodes.parent_ids()), ElementsAre(0u, 1u, 1u, 3u, 2u, 2u, 2u));
    EXPECT_THAT(valuesOf(moreNodes.transform_indices_u16()), ElementsAre(0, 0, 0, 0, 0, 1, 0));
}

TEST(SemanticBufferWriterTest, ATreeGivenByChildrenAloneGetsItsParentRows) {
    Scene s;
    s.rootId = 5;
    addVolume(s, 1);
    addNode(s, 5, "world", 1);
    addNode(s, 9, "a", 1, 5);
    addNode(s, 7, "b", 1, 5);
    addNode(s, 3, "c", 1, 9, test::translated(1, 2, 3));
    const auto stated = serializeSemanticBuffer(s);
    s.nodes.at(5).children.push_back(9);  // listed twice by the same parent: no disagreement
    // From here the children lists are the sole record of the tree. Equal bytes also show that the
    // repeated child adds no second row.
    for (auto& [id, node] : s.nodes) node.parentId.reset();
    EXPECT_EQ(serializeSemanticBuffer(s), stated);
    EXPECT_THAT(valuesOf(bufferRoot(stated).nodes()->parent_ids()), ElementsAre(0u, 1u, 1u, 2u));
}

TEST(SemanticBufferWriterTest, DeepChainsAndParentCyclesGetDepthsWithoutRecursion) {
    Scene s;
    s.rootId = 1;
    addVolume(s, 1);
    // At one level per node, recursion could exhaust the call stack. A node at level d has a path
    // of about 2d characters, a slash and a letter per level, so all paths together need near
    // 100000 * 100000 = 10^10 bytes.
    constexpr std::uint64_t kChain = 100000;
    addNode(s, 1, "n", 1);
    // Ids descend along the chain, so ordering by id alone would reverse it.
    for (std::uint64_t i = 2; i <= kChain; ++i) addNode(s, kChain + 2 - i, "n", 1, i == 2 ? 1 : kChain + 3 - i);
    // Two nodes that name each other as parent: the walk stops at the cycle.
    addNode(s, kChain + 10, "c", 1, kChain + 11);
    // The line above ran before this id was in the scene, so of the two only this second node is
    // entered in a children list. Both still name their parent through parentId.
    addNode(s, kChain + 11, "c", 1, kChain + 10);
    // Built without the finished buffer's check: the chain's paths (about 10 GB) would not read back.
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(writeSemanticBuffer(builder, s), semantic_fb::SemanticBufferIdentifier());
    const std::vector<std::uint8_t> bytes(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
    // The checked call refuses the very scene just written above, because of what reading it back
    // would cost and not because of its depth or its cycle.
    EXPECT_THAT([&] { (void)serializeSemanticBuffer(s); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("would not read back")));
    const auto parents = valuesOf(bufferRoot(bytes).nodes()->parent_ids());
    // Rows 1 to 5 are the nodes 1, 100011, 100000, 100010 and 99999. The cycle keeps both its
    // links: row 2 has parent row 4 and row 4 has parent row 2.
    ASSERT_EQ(parents.size(), kChain + 2);
    // Depth 0: the root and the cycle's second node; depth 1: the chain's first node, then the cycle's first.
    EXPECT_THAT(std::vector<std::uint32_t>(parents.begin(), parents.begin() + 5), ElementsAre(0u, 4u, 1u, 2u, 3u));
    // Index i is row i + 1, and from row 6 on a chain node sits right after its parent, so the
    // entry equals the index. ASSERT stops at the first wrong row instead of reporting thousands.
    for (std::size_t i = 5; i < parents.size(); ++i) ASSERT_EQ(parents[i], i) << "row " << i + 1;
}

// A transform row is a pair of indices, one into a table of rotations with 9 numbers each and one
// into a table of translations with 3 numbers each. The two parts are pooled separately.
TEST(SemanticBufferWriterTest, TransformRowsAreSharedByExactBits) {
    Scene s;
    s.rootId = 1;
    addVolume(s, 1, {{"d", 1, test::translated(0, 0, 7)}});
    addNode(s, 1, "world", 1);
    addNode(s, 2, "a", 1, 1, test::translated(1, 2, 3));
    addNode(s, 3, "b", 1, 1, test::translated(1, 2, 3));  // same transform: same row
    addNode(s, 4, "c", 1, 1, test::translated(4, 5, 6));  // same rotation, new translation
    Transform negativeZero = identityTransform();
    negativeZero[1] = -0.0;  // differs from the identity only in the sign of a zero
    addNode(s, 5, "d", 1, 1, negativeZero);
    // Operands 2 and 3 are not in the scene. The writer stores their ids without requiring the
    // shapes, though it does check that the ids fit in 32 bits.
    s.shapes.insert_or_assign(1, Shape{1, Union{2, 3, test::translated(1, 2, 3)}});

    const auto bytes = serializeSemanticBuffer(s);
    const auto& t = *bufferRoot(bytes).transforms();
    // Rows: identity, node 2 (and 3), node 4, node 5, then the daughter; the union reuses node 2's row.
    EXPECT_THAT(valuesOf(t.translations()), ElementsAre(0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 7));
    // Two rotations of 9 numbers: the identity and the one with a negative zero. Comparing by
    // value would merge them and leave 9.
    EXPECT_EQ(t.rotations()->size(), 18u);
    EXPECT_THAT(valuesOf(t.transform_rot_indices()), ElementsAre(0u, 0u, 0u, 1u, 0u));
    // Node 5 has transform row 3, rotation 1 with translation 0. The daughter has row 4, rotation
    // 0 with the translation 0, 0, 7 at position 3.
    EXPECT_THAT(valuesOf(t.transform_trl_indices()), ElementsAre(0u, 1u, 2u, 0u, 3u));
    EXPECT_EQ(bufferRoot(bytes).log_vols()->Get(0)->daughters()->Get(0)->transform_index(), 4u);
    EXPECT_EQ(bufferRoot(bytes).shapes()->Get(0)->value_as_UnionValue()->right_transform_index(), 1u);
}

// A tag is one 16-bit reference, with the key position in the low byte and the value position in
// the high byte. Both tables list entries in order of first use. References follow one another in
// row order, so a node's first one is found by adding the counts of the rows before it: 3 + 2 = 5
// for node 3.
TEST(SemanticBufferWriterTest, TagsShareKeyAndValueTablesAndStoreKeyByteFirst) {
    Scene s;
    s.rootId = 1;
    addVolume(s, 1);
    addNode(s, 1, "world", 1).tags = {{"k0", "v0"}, {"k1", "v1"}, {"k2", "v2"}};
    addNode(s, 2, "a", 1, 1).tags = {{"k3", "v3"}, {"k4", "v4"}};
    addNode(s, 3, "b", 1, 1).tags = {{"k2", "v4"}};                 // key position 2, value position 4
    addNode(s, 4, "c", 1, 1).tags = {{"a", "x"}, {"b", "x"}};      // two keys, one value
    addNode(s, 5, "d", 1, 1).tags = {{"k2", "x"}};                  // key position 2, value position 5
    const auto bytes = serializeSemanticBuffer(s);
    const auto& nodes = *bufferRoot(bytes).nodes();
    EXPECT_THAT(stringsOf(nodes.tag_key_table()), ElementsAre("k0", "k1", "k2", "k3", "k4", "a", "b"));
    EXPECT_THAT(stringsOf(nodes.tag_value_table()), ElementsAre("v0", "v1", "v2", "v3", "v4", "x"));
    EXPECT_THAT(valuesOf(nodes.tag_counts()), ElementsAre(3, 2, 1, 2, 1));
    // Node 3 holds k2 and v4, positions 2 and 4, so 0x0402. Node 4's keys take positions 5 and 6
    // and share x at 5, giving 0x0505 and 0x0506.
    EXPECT_THAT(valuesOf(nodes.tag_refs()),
                ElementsAre(0x0000, 0x0101, 0x0202, 0x0303, 0x0404, 0x0402, 0x0505, 0x0506, 0x0502));
    // The ninth reference starts 8 * 2 bytes in. FlatBuffers stores integers little-endian, so
    // 0x0502 lies in the buffer as 02 then 05 whatever the machine's byte order.
    const std::uint8_t* last = nodes.tag_refs()->Data() + 8 * 2;
    EXPECT_EQ(last[0], 0x02);
    EXPECT_EQ(last[1], 0x05);
}

// Black and no colour both read back as zero components, so has_color is what tells them apart. A
// reader that looks at color alone would take the uncoloured iron for black.
TEST(SemanticBufferWriterTest, MaterialsStoreAColourAlwaysAndTheFlagOnlyWhenSet) {
    Scene s = oneBoxScene();
    s.materials.insert_or_assign(2, Material{2, "Black", Rgb{0, 0, 0}, 0.0});
    s.shapes.insert_or_assign(2, Shape{2, Pcon{0, 1, {}}});
    const auto bytes = serializeSemanticBuffer(s);
    const auto& materials = *bufferRoot(bytes).materials();
    for (const auto* m : materials) {
        SCOPED_TRACE(m->name()->str());
        ASSERT_NE(m->color(), nullptr);
        EXPECT_EQ(m->color()->r(), 0.0f);
        EXPECT_EQ(m->color()->b(), 0.0f);
    }
    EXPECT_FALSE(storesField(*materials.Get(0), fb::MaterialTable::VT_HAS_COLOR));
    EXPECT_TRUE(materials.Get(1)->has_color());
    EXPECT_FALSE(storesField(*materials.Get(1), fb::MaterialTable::VT_DENSITY));
    const auto* pcon = bufferRoot(bytes).shapes()->Get(1)->value_as_PconValue();
    // An empty plane list is still written as an empty vector, unlike a volume's daughters, which
    // are left out when there are none.
    ASSERT_NE(pcon->planes(), nullptr);
    EXPECT_EQ(pcon->planes()->size(), 0u);
}

// Three index columns at the narrow limit (largest value 65535) or one past it.
Scene indexColumnsScene(bool pastTheLimit) {
    // Both variants have this many volumes, so the volume column's width follows from the largest
    // value a node refers to, set through node 2 below, and not from the number of volumes.
    constexpr std::uint64_t kVolumes = 65536;
    Scene s;
    s.rootId = 1;
    for (std::uint64_t v = 1; v <= kVolumes; ++v) addVolume(s, v);
    // The root brings one name and the identity, and each other node adds one name and one
    // transform. So 65536 nodes use positions 0 to 65535, the last 16-bit value, and one more node
    // needs 65536.
    const std::uint64_t nodeCount = pastTheLimit ? 65537 : 65536;
    addNode(s, 1, "n0", 1);
    for (std::uint64_t i = 2; i <= nodeCount; ++i) {
        // Distinct names and transforms: name positions and transform rows run up to nodeCount - 1.
        addNode(s, i, "n" + std::to_string(i), 1, 1, test::translated(static_cast<double>(i), 0, 0));
    }
    s.nodes.at(2).logVolId = pastTheLimit ? 65536 : 65535;
    return s;
}

// The largest value of whichever form of an index column is present.
std::uint32_t largest(const flatbuffers::Vector<std::uint16_t>* narrow, const flatbuffers::Vector<std::uint32_t>* wide) {
    std::uint32_t top = 0;
    for (std::uint32_t v : valuesOf(wide)) top = std::max(top, v);
    for (std::uint32_t v : valuesOf(narrow)) top = std::max(top, v);
    return top;
}

TEST(SemanticBufferWriterTest, IndexColumnsTurnWidePastSixteenBits) {
    for (bool past : {false, true}) {
        SCOPED_TRACE(past ? "past the limit" : "at the limit");
        const auto bytes = serializeSemanticBuffer(indexColumnsScene(past));
        const auto& nodes = *bufferRoot(bytes).nodes();
        const std::uint8_t flag = past ? 1 : 0;
        EXPECT_EQ(nodes.log_vol_ids_wide(), flag);
        EXPECT_EQ(nodes.name_indices_wide(), flag);
        EXPECT_EQ(nodes.transform_indices_wide(), flag);
        EXPECT_EQ(nodes.log_vol_ids_u16() == nullptr, past);
        EXPECT_EQ(nodes.log_vol_ids_u32() == nullptr, !past);
        const std::uint32_t top = past ? 65536 : 65535;
        EXPECT_EQ(largest(nodes.log_vol_ids_u16(), nodes.log_vol_ids_u32()), top);
        EXPECT_EQ(largest(nodes.name_indices_u16(), nodes.name_indices_u32()), top);
        EXPECT_EQ(largest(nodes.transform_indices_u16(), nodes.transform_indices_u32()), top);
    }
}

// A scene the writer refuses, and the message it gives.
struct RefusalCase {
    // Becomes the end of the generated test name, so it must be unique and use letters, digits or
    // underscores.
    const char* name;
    // Applied to a fresh oneBoxScene, so cases cannot affect one another. It may also replace the
    // whole scene, as NewScene does.
    std::function<void(Scene&)> change;
    std::string message;
};
// GoogleTest finds this by argument-dependent lookup; without it a failure would show the raw
// bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SemanticBufferRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SemanticBufferRefusalTest, ThrowsWithTheMessage) {
    Scene s = oneBoxScene();
    GetParam().change(s);
    try {
        serializeSemanticBuffer(s);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

// One more than the largest 32-bit value. Cut to 32 bits it would become 0, and kPast32 + 1 would
// become 1, the id of a material that exists, so a range check has to come before any narrowing.
constexpr std::uint64_t kPast32 = 4294967296;

// Zero padding gives k000, k001 and so on, so text order and number order agree up to 999. A
// second call with the same key prefix overwrites tags instead of adding to them.
void addTags(Node& n, int count, const std::string& keyPrefix, const std::string& valuePrefix) {
    for (int i = 0; i < count; ++i) n.tags.insert_or_assign(fmt::format("{}{:03}", keyPrefix, i), fmt::format("{}{:03}", valuePrefix, i));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SemanticBufferRefusalTest,
    ::testing::Values(
        RefusalCase{"NoNodes", [](Scene& s) { s.nodes.clear(); }, "root node id 1 missing from node remap"},
        RefusalCase{"NewScene", [](Scene& s) { s = Scene{}; }, "root node id 0 missing from node remap"},
        RefusalCase{"RootNamesNoNode", [](Scene& s) { s.rootId = 8; }, "root node id 8 missing from node remap"},
        RefusalCase{"MissingParent", [](Scene& s) { addNode(s, 2, "x", 1, 99); },
                    "parent node id 99 missing from node remap"},
        // The tree is stored as parents only: children that say otherwise cannot be kept.
        RefusalCase{"ChildrenContradictParentId",
                    [](Scene& s) {
                        addNode(s, 2, "x", 1, 1);
                        // addNode has already put node 2 under node 1, so node 3's list is a
                        // conflicting claim, which the writer reports instead of picking one.
                        addNode(s, 3, "y", 1, 1).children.push_back(2);
                    },
                    "node 2 is listed as a child of node 3 but its parentId is 1"},
        RefusalCase{"ChildOfTwoNodesWithoutParentId",
                    [](Scene& s) {
                        // Node 4 is listed here before it exists and is then added without a
                        // parentId, so nothing settles which list is right.
                        addNode(s, 2, "x", 1, 1).children.push_back(4);
                        addNode(s, 3, "y", 1, 1).children.push_back(4);
                        addNode(s, 4, "z", 1);
                    },
                    "node 4 without parentId is listed as a child of both node 2 and node 3"},
        RefusalCase{"NodeVolumeMissing", [](Scene& s) { s.nodes.at(1).logVolId = 42; },
                    "node logvol 42 missing from logvol remap"},
        // Volumes are written before any node is looked at.
        RefusalCase{"DaughterVolumeMissing",
                    [](Scene& s) {
                        s.nodes.at(1).logVolId = 42;
                        s.logVols.at(1).daughters.push_back({"d", 43, identityTransform()});
                    },
                    "daughter logvol 43 missing from logvol remap"},
        RefusalCase{"ShapeId", [](Scene& s) { s.shapes.insert_or_assign(kPast32, Shape{kPast32, Box{}}); },
                    "shape id 4294967296 exceeds uint32 range"},
        RefusalCase{"BooleanOperand", [](Scene& s) { s.shapes.insert_or_assign(2, Shape{2, Union{1, kPast32}}); },
                    "shape id 4294967296 exceeds uint32 range"},
        RefusalCase{"VolumeShapeId", [](Scene& s) { s.logVols.at(1).shapeId = kPast32; },
                    "shape id 4294967296 exceeds uint32 range"},
        RefusalCase{"MaterialId", [](Scene& s) { s.materials.insert_or_assign(kPast32, Material{kPast32, "m", std::nullopt, 1}); },
                    "material id 4294967296 exceeds uint32 range"},
        RefusalCase{"VolumeMaterialId", [](Scene& s) { s.logVols.at(1).materialId = kPast32 + 1; },
                    "material id 4294967297 exceeds uint32 range"},
        RefusalCase{"TagsOnOneNode", [](Scene& s) { addTags(s.nodes.at(1), 256, "k", "v"); },
                    "per-node tag count 256 exceeds uint8 range"},
        RefusalCase{"TagKeys",
                    [](Scene& s) {
                        // These keys fill positions 0 to 254; last-key takes 255, the largest
                        // value of a byte, and one-too-many would need 256. A second node is
                        // required because one node holds at most 255 tags. Both new tags reuse
                        // v000, so the value table does not overflow.
                        addTags(s.nodes.at(1), 255, "k", "v");
                        addNode(s, 2, "x", 1, 1).tags = {{"last-key", "v000"}, {"one-too-many", "v000"}};
                    },
                    "tag-key table index 256 exceeds uint8 range"},
        RefusalCase{"TagValues",
                    [](Scene& s) {
                        // The mirror of the case above: the new tags reuse existing keys, so the
                        // value table alone overflows, with last-value at 255 and the next at 256.
                        addTags(s.nodes.at(1), 255, "k", "v");
                        addNode(s, 2, "x", 1, 1).tags = {{"k000", "last-value"}, {"k001", "one-too-many"}};
                    },
                    "tag-value table index 256 exceeds uint8 range"},
        RefusalCase{"SourceSystems",
                    [](Scene& s) {
                        // The root's own source system already takes position 0, so the 256 new
                        // ones need positions 1 to 256 and the last of them fails.
                        for (int i = 0; i < 256; ++i) addNode(s, 10 + i, "x", 1, 1).sourceSystem = std::to_string(i);
                    },
                    "source-system table index 256 exceeds uint8 range"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SemanticBufferWriterTest, RefusesAScenePooledPastWhatItsBufferMayReadBackAs) {
    // 2,000 nodes sharing one 64 KiB name: 125 MiB to read from a buffer of 90 KB.
    Scene s = oneBoxScene();
    // The name table holds this text once and a further node adds only its small column entries,
    // so the buffer stays short while the scene read back grows by 64 KiB a node.
    s.nodes.at(1).name = std::string(64 * 1024, 'n');
    for (std::uint64_t id = 2; id <= 2000; ++id) addNode(s, id, s.nodes.at(1).name, 1, 1);
    EXPECT_THAT([&] { serializeSemanticBuffer(s); },
                ::testing::ThrowsMessage<std::runtime_error>(::testing::StartsWith(
                    "the scene would not read back from its binary form: buffer of ")));
}

TEST(SemanticBufferWriterTest, AcceptsTheLastTagKeyValueAndSourceSystemThatFit) {
    Scene s = oneBoxScene();
    addTags(s.nodes.at(1), 255, "k", "v");
    addNode(s, 2, "x", 1, 1).tags = {{"last-key", "last-value"}};
    // One fewer than in the refusal table: 255 names and the root's entry make 256, with the last
    // at position 255.
    for (int i = 0; i < 255; ++i) addNode(s, 10 + i, "x", 1, 1).sourceSystem = std::to_string(i);
    const auto bytes = serializeSemanticBuffer(s);
    const auto& nodes = *bufferRoot(bytes).nodes();
    EXPECT_EQ(nodes.tag_key_table()->size(), 256u);
    EXPECT_EQ(nodes.tag_value_table()->size(), 256u);
    EXPECT_EQ(nodes.source_system_table()->size(), 256u);
}

TEST(SemanticBufferWriterTest, RefusesToGrowPastItsSizeLimitInsteadOfWrapping) {
    const Scene s = test::sceneWithEveryShapeKind();
    const std::size_t size = serializeSemanticBuffer(s).size();
    // A limit above the final size leaves the size unchanged. The extra 1024 bytes mean that
    // nothing is claimed here about a limit equal to the size.
    EXPECT_EQ(serializeSemanticBuffer(s, size + 1024).size(), size);
    try {
        serializeSemanticBuffer(s, size / 2);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr(fmt::format("would exceed the binary form's limit of {} bytes", size / 2)));
    }
    // One long string is checked before it is copied in.
    Scene longName = oneBoxScene();
    longName.nodes.at(1).name.assign(4096, 'x');
    EXPECT_THROW(serializeSemanticBuffer(longName, 2048), std::runtime_error);
}

}  // namespace
}  // namespace quarvel::ir
