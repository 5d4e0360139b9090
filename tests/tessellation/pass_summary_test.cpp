// Closing a tessellation pass: the summary, the removal report and the advice on coincident faces.

#include "tessellation/tessellation_pass.hpp"

#include "pass_test_scene.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quarvel::tessellation {
namespace {

using testing::ElementsAre;

// The last part of the path is cut off: "/world/calo/cell_7" gives "/world/calo". Cutting "/world"
// would leave nothing, so it stays whole, as does a path without a slash. The name counts only
// when the path is empty, and "<unnamed>" stands in when both are.
TEST(PassSummaryTest, StructureNameIsTheParentPathOrWhatTheNodeHas) {
    const struct {
        const char* path;
        const char* name;
        const char* expected;
    } cases[] = {
        {"/world/calo/cell_7", "cell_7", "/world/calo"},
        {"/world", "world", "/world"},
        {"cell_7", "x", "cell_7"},
        {"a/b", "x", "a"},
        {"", "cell_7", "cell_7"},
        {"", "", "<unnamed>"},
    };
    for (const auto& c : cases) {
        ir::semantic::Node node;
        node.path = c.path;
        node.name = c.name;
        EXPECT_EQ(structureName(node), c.expected) << c.path;
    }
}

// No scene is walked: the counters that finish() reports from are set by hand.
TEST(PassSummaryTest, FinishReportsRemovalsAndTheLargestCandidatesFirst) {
    auto pass = createTessellationPass();
    pass->facesRemoved = 30;
    pass->nodesWithFacesRemoved = 2;
    // Structure i gets i nodes and 32 * i faces: 1 + ... + 8 = 36 nodes and 32 * 36 = 1152 faces
    // in total. The report lists the six largest, s8 down to s3, and folds s2 and s1 into "+2
    // more".
    for (int i = 1; i <= 8; ++i) pass->dropCandidates["/det/s" + std::to_string(i)] = {std::uint64_t(i), 32u * i};
    // One empty node makes the summary count 1 and lets the checks below tell a moved scene from a
    // copied one.
    pass->renderScene.nodes.insert_or_assign(5, ir::render::Node{});
    const auto result = pass->finish();
    EXPECT_THAT(
        test::describe(result.diagnostics),
        ElementsAre(
            "D QV0510 1 render node(s), 0 unique mesh(es), 0 material(s), 0 shape(s) tessellated @ tessellation",
            "D QV0508 drop_coincident_faces removed 30 interior face(s) (15 coincident, opposite-wound triangle pair(s)) "
            "across 2 node(s) @ drop_coincident_faces",
            "W QV0509 drop_coincident_faces is off but would remove 1152 interior face(s) from 36 merge_descendants "
            "node(s) -- candidates: /det/s8 (8 node(s), 256 face(s)); /det/s7 (7 node(s), 224 face(s)); /det/s6 (6 "
            "node(s), 192 face(s)); /det/s5 (5 node(s), 160 face(s)); /det/s4 (4 node(s), 128 face(s)); /det/s3 (3 "
            "node(s), 96 face(s)); +2 more structure(s). Enable 'drop_coincident_faces = true' on these structures to "
            "cut interior overdraw @ drop_coincident_faces"));
    EXPECT_EQ(result.scene.nodes.size(), 1u);
    EXPECT_TRUE(pass->renderScene.nodes.empty()) << "the render scene was moved out";
}

// Rules that change nothing, said once each: a rule whose match holds for no node (also one the walk
// never asked about, below a merged subtree, matches when some node fits), and merge_descendants on
// nodes where skip_geometry wins.
TEST(PassSummaryTest, RulesThatChangeNothingAreWarned) {
    test::PassScene s;
    const auto m = s.material("Steel");
    const auto box = s.shape(ir::semantic::Box{1, 1, 1});
    const auto lv = s.volume("lv", box, m);
    const auto root = s.node("root", lv);
    const auto stack = s.node("stack", lv, root);
    s.node("plate", lv, stack);
    // Three nodes under one rule, so that the warning has to name the first and count the other
    // two.
    for (const char* name : {"frame1", "frame2", "frame3"}) s.node(name, lv, root);
    // Rules are numbered from 1 in the messages. Rule 2 matches only "plate", which lies below the
    // merged "stack", and must not be reported; rule 3 misses because "Frame*" differs in case
    // from "frame1"; rule 5 asks for a tag that no node has.
    const auto cfg = test::configFrom(R"(
        [materials.steel]
        [[rules]]
        match = 'name ~= "stack"'
        tessellation = { merge_descendants = true }
        [[rules]]
        match = 'name ~= "plate"'
        material = "steel"
        [[rules]]
        match = 'name ~= "Frame*"'
        material = "steel"
        [[rules]]
        match = 'name ~= "frame*"'
        tessellation = { merge_descendants = true, skip_geometry = true }
        [[rules]]
        match = 'tag.missing'
        tessellation = { max_segments_circle = 12 }
    )");
    const auto lines = test::describe(runTessellationPass(cfg, s.scene()).diagnostics);
    // Other diagnostics, such as the summary, may appear as well, hence a superset.
    EXPECT_THAT(lines, testing::IsSupersetOf({
                           "W QV0505 merge_descendants on 'frame1' and 2 more node(s) is ignored: skip_geometry is set "
                           "on the same node, so its subtree is meshed node by node @ frame1",
                           "W QV0012 rule 3 (material 'steel') matches no node of the scene; it changes nothing @ rules",
                           "W QV0012 rule 5 matches no node of the scene; it changes nothing @ rules",
                       }));
    // The superset would let further QV0012 lines through; counting them shows that rules 1, 2 and
    // 4 are not reported as matching nothing.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("QV0012") != l.npos; }),
              2);
}

}  // namespace
}  // namespace quarvel::tessellation
