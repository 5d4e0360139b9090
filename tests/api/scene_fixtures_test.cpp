// Scene files that once lost, misplaced or miscounted nodes without a word: read, built and written as
// GLB through the public interface, and the written nodes checked.

#include "api/api_test_support.hpp"
#include "api/handle_access.hpp"
#include "support/gltf_file.hpp"
#include "support/temp_dir.hpp"

#include <quarvel/quarvel.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const fs::path kFixtures = fs::path(QUARVEL_TEST_DATA_DIR) / "fixtures";
const fs::path kScenes = fs::path(QUARVEL_TEST_DATA_DIR) / "scenes";

// A node of a written GLB: its parent's name and where it lies in the world (in the file's units).
struct WrittenNode {
    std::string parent;
    std::array<double, 3> at;
};

using Matrix = std::array<double, 16>;

Matrix product(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            for (int k = 0; k < 4; ++k) m[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
        }
    }
    return m;
}

// Every node reachable from the file's scenes, by name.
std::map<std::string, WrittenNode> writtenNodes(const RenderScene& render, const fs::path& glb) {
    render.write(glb);
    const nlohmann::json doc = test::readGlb(glb).doc;
    std::map<std::string, WrittenNode> out;
    std::vector<std::pair<std::size_t, Matrix>> stack;
    const Matrix identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (const auto& scene : doc.at("scenes")) {
        for (const auto& index : scene.at("nodes")) stack.emplace_back(index.get<std::size_t>(), identity);
    }
    std::map<std::size_t, std::string> parents;
    while (!stack.empty()) {
        const auto [index, above] = stack.back();
        stack.pop_back();
        const auto& node = doc.at("nodes").at(index);
        const Matrix world = product(above, node.value("matrix", identity));
        const std::string name = node.value("name", "");
        out[name] = {parents[index], {world[12], world[13], world[14]}};
        for (const auto& child : node.value("children", nlohmann::json::array())) {
            parents[child.get<std::size_t>()] = name;
            stack.emplace_back(child.get<std::size_t>(), world);
        }
    }
    return out;
}

// The warnings and errors, as code and message.
std::vector<std::string> problemsOf(const DiagnosticList& diagnostics) {
    std::vector<std::string> out;
    for (const Diagnostic& d : diagnostics.items()) {
        if (d.severity >= Diagnostic::Severity::Warning) out.push_back(d.code + " " + d.message);
    }
    return out;
}

std::string fileText(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = test::fileBytes(path);
    return {bytes.begin(), bytes.end()};
}

TEST(SceneFixturesTest, AFileOfParentLinksOnlyKeepsEveryNode) {
    const test::TempDir dir;
    const auto [scene, read] = SemanticScene::read(kFixtures / "parents_only.json");
    EXPECT_THAT(problemsOf(read), ElementsAre());
    const auto nodes = writtenNodes(build(scene, SceneConfig()).scene, dir / "parents.glb");
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes.at("Box_PV").parent, "world");
    EXPECT_EQ(nodes.at("A_PV").parent, "Box_PV");
    EXPECT_EQ(nodes.at("B_PV").parent, "Box_PV");
    EXPECT_NEAR(nodes.at("B_PV").at[0], 0.05, 1e-7);
}

// A real scene whose converter wrote parents only: every node is read and drawn as with its lists.
TEST(SceneFixturesTest, TheLhtSceneWithoutChildrenListsBuildsAsItsOriginal) {
    const test::TempDir dir;
    nlohmann::json document = nlohmann::json::parse(fileText(kScenes / "g4_lht.json"));
    for (auto& node : document.at("content").at("nodes")) node.erase("children");
    std::ofstream(dir / "parents.json") << document.dump();

    const auto [scene, read] = SemanticScene::read(dir / "parents.json");
    EXPECT_THAT(problemsOf(read), ElementsAre());
    const RenderScene render = build(scene, SceneConfig()).scene;
    EXPECT_EQ(render.nodeCount(), 80u);
    render.write(dir / "parents.glb");
    build(SemanticScene::read(kScenes / "g4_lht.json").scene, SceneConfig()).scene.write(dir / "original.glb");
    EXPECT_EQ(test::fileBytes(dir / "parents.glb"), test::fileBytes(dir / "original.glb"));
}

// A_PV is listed by Box_PV (at z = 50) but names the world as its parent: it is placed by the list,
// for the world transforms, the written tree and re-attaching alike.
TEST(SceneFixturesTest, DisagreeingLinksPlaceTheNodeWhereItsListPutsIt) {
    const test::TempDir dir;
    const auto [scene, read] = SemanticScene::read(kFixtures / "parent_children_disagree.json");
    EXPECT_THAT(problemsOf(read), ElementsAre("QV0103 node 'A_PV' (id 3) names parent 1, but 'Box_PV' (id 2) lists it "
                                              "as a child; it is placed there"));
    EXPECT_EQ(read.items().front().context, "A_PV");

    const auto built = writtenNodes(build(scene, SceneConfig()).scene, dir / "built.glb");
    EXPECT_EQ(built.at("A_PV").parent, "Box_PV");
    EXPECT_NEAR(built.at("A_PV").at[2], 0.5, 1e-7);

    const Config hoisting = Config::parse("hoist_orphans = true\n[[selection_rules]]\ndrop_if = 'name == \"Box_PV\"'\n").config;
    const auto hoisted = writtenNodes(build(scene, hoisting.scene()).scene, dir / "hoisted.glb");
    EXPECT_EQ(hoisted.count("Box_PV"), 0u);
    for (const char* name : {"A_PV", "B_PV"}) {
        EXPECT_EQ(hoisted.at(name).parent, "world") << name;
        EXPECT_NEAR(hoisted.at(name).at[2], 0.5, 1e-7) << name;
    }
    EXPECT_NEAR(hoisted.at("B_PV").at[0], 0.05, 1e-7);
}

// The root naming a parent (0, itself, an id that names no node) was built and counted while the
// written files held no node at all.
TEST(SceneFixturesTest, ARootNamingAParentIsReadAsTheRootAndWritten) {
    const test::TempDir dir;
    for (const int parent : {0, 1, 7}) {
        SCOPED_TRACE(parent);
        nlohmann::json document = nlohmann::json::parse(fileText(kFixtures / "root_with_parent_zero.json"));
        document["content"]["nodes"][0]["parentId"] = parent;
        std::ofstream(dir / "root.json") << document.dump();
        const auto [scene, read] = SemanticScene::read(dir / "root.json");
        EXPECT_THAT(problemsOf(read), ElementsAre("QV0104 root node 'n1' (id 1) names parent " + std::to_string(parent) +
                                                  "; it is read as the root, without a parent"));
        const RenderScene render = build(scene, SceneConfig()).scene;
        const auto nodes = writtenNodes(render, dir / "root.glb");
        ASSERT_EQ(nodes.count("n1"), 1u);
        EXPECT_EQ(nodes.at("n1").parent, "");
        EXPECT_EQ(render.meshCount(), 1u);
    }
}

// The binary form keeps the children in placement order ([3, 2] came back [2, 3]); what it renumbers
// (node and volume ids) leaves the written file as it was.
TEST(SceneFixturesTest, TheBinaryFormKeepsChildrenInPlacementOrder) {
    const test::TempDir dir;
    const SemanticScene json = SemanticScene::read(kFixtures / "children_order.json").scene;
    const std::vector<std::byte> qvb = json.toQvb();
    const SemanticScene binary = SemanticScene::read(qvb).scene;
    const ir::semantic::Scene& back = HandleAccess::impl(binary)->scene;
    std::vector<std::string> children;
    for (const std::uint64_t id : back.nodes.at(back.rootId).children) children.push_back(back.nodes.at(id).name);
    EXPECT_THAT(children, ElementsAre("First_PV", "Second_PV"));

    build(json, SceneConfig()).scene.write(dir / "json.glb");
    build(binary, SceneConfig()).scene.write(dir / "binary.glb");
    EXPECT_EQ(test::fileBytes(dir / "json.glb"), test::fileBytes(dir / "binary.glb"));
}

// A box less a shape of unknown kind, placed by three nodes: said once for the shape, with its logical
// volume and the nodes it leaves without a mesh, under either fallback.
TEST(SceneFixturesTest, ABooleanThatCannotBeMeshedIsReportedOncePerShape) {
    const SemanticScene scene = SemanticScene::read(kFixtures / "unknown_operand_three_nodes.json").scene;
    EXPECT_THAT(problemsOf(build(scene, SceneConfig()).diags),
                ElementsAre("QV0500 cannot tessellate unknown shape: sphere (logical volume 'pmt'; node 'pmt_PV' and 2 "
                            "more nodes get no mesh)",
                            "QV0501 boolean shape on node 'pmt_PV' skipped (fallback=skip) (logical volume 'pmt'; node "
                            "'pmt_PV' and 2 more nodes get no mesh)"));
    const RenderResult boxed = build(scene, Config::parse("[defaults.tessellation]\nfallback = 'bbox'\n").config.scene());
    EXPECT_THAT(problemsOf(boxed.diags),
                ElementsAre("QV0500 cannot tessellate unknown shape: sphere (logical volume 'pmt'; node 'pmt_PV' places "
                            "it)",
                            "QV0502 boolean shape on node 'pmt_PV' replaced with bounding-box proxy (logical volume "
                            "'pmt'; node 'pmt_PV' and 2 more nodes get its bounding box)"));
    EXPECT_EQ(boxed.scene.meshCount(), 3u);
}

// The counts a build gives are what its files hold: 13 shapes of g4_solids cannot be meshed, and the
// render scene has no mesh for them (it had 27, the file 14).
TEST(SceneFixturesTest, CountsAreWhatTheWrittenFileHolds) {
    const test::TempDir dir;
    const RenderResult built = build(SemanticScene::read(kScenes / "g4_solids.json").scene, SceneConfig());
    std::size_t refused = 0;
    for (const Diagnostic& d : built.diags.items()) refused += d.code == "QV0500" ? 1 : 0;
    EXPECT_EQ(refused, 13u);
    built.scene.write(dir / "solids.glb");
    const nlohmann::json doc = test::readGlb(dir / "solids.glb").doc;
    EXPECT_EQ(built.scene.meshCount(), doc.at("meshes").size());
    EXPECT_EQ(built.scene.meshCount(), 14u);
    EXPECT_EQ(built.scene.materialCount(), doc.at("materials").size());
}

}  // namespace
}  // namespace quarvel
