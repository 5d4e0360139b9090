// Closing a tessellation pass: the summary, the removal report and the advice on coincident faces.

#include "tessellation/tessellation_pass.hpp"

#include "pass_test_scene.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quarvel::tessellation {
namespace {

using testing::ElementsAre;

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

TEST(PassSummaryTest, FinishReportsRemovalsAndTheLargestCandidatesFirst) {
    auto pass = createTessellationPass();
    pass->facesRemoved = 30;
    pass->nodesWithFacesRemoved = 2;
    for (int i = 1; i <= 8; ++i) pass->dropCandidates["/det/s" + std::to_string(i)] = {std::uint64_t(i), 32u * i};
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

}  // namespace
}  // namespace quarvel::tessellation
