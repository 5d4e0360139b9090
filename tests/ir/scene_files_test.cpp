// The bundled real detector scenes and the example scene, read through the importer registry.

#include "ir/file_writing.hpp"
#include "ir/importer_registry.hpp"
#include "ir/semantic_json.hpp"
#include "support/semantic_scene_testing.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace quarvel::ir {
namespace {

namespace fs = std::filesystem;
using namespace semantic;

// The list of importers stays alive until the load has returned. A null choice becomes a
// logic_error that carries the path, so a test fails with a readable message and does not call
// through a null pointer.
ImportResult load(const fs::path& path) {
    const ImporterList importers = defaultImporters();
    const ISemanticImporter* importer = chooseImporter(importers, path, "");
    if (importer == nullptr) throw std::logic_error("no importer for " + path.string());
    return importer->load(path);
}

// The brace lists below fill the fields in this order: {80, 19, 28} means 80 nodes, 19 logical
// volumes and 28 shapes. Nodes can outnumber volumes because one volume may be placed many times.
struct Counts {
    std::size_t nodes, volumes, shapes;
};

// As listed in tests/data/scenes/README.md.
const std::map<std::string, Counts> kSceneCounts{
    {"g4_solids.json", {27, 27, 29}},        {"g4_assembly.json", {4, 3, 3}},     {"g4_assembly_flat.json", {3, 2, 2}},
    {"g4_tess.json", {3, 3, 3}},             {"g4_ptube.json", {8, 8, 8}},        {"g4_crystalcal_pbwo.json", {2, 2, 2}},
    {"g4_lht.json", {80, 19, 28}},           {"g4_xray_tesdetector.json", {3191, 45, 58}},
    {"protodune_hd_v8.json", {2928, 238, 190}},
};

const fs::path kScenesDir = fs::path(QUARVEL_TEST_DATA_DIR) / "scenes";

TEST(SceneFilesTest, EveryBundledSceneIsListed) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(kScenesDir)) {
        if (entry.path().extension() == ".json") found.insert(entry.path().filename().string());
    }
    std::set<std::string> listed;
    for (const auto& [name, counts] : kSceneCounts) listed.insert(name);
    // Compares both ways: a scene file without counts fails, and so does an entry whose file is
    // gone.
    EXPECT_EQ(found, listed);
}

// The parameter is a file name, which serves both as the key of kSceneCounts and as the path below
// kScenesDir.
class RealSceneTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RealSceneTest, LoadsWithTheListedCountsAndSurvivesARoundTrip) {
    const auto path = kScenesDir / GetParam();
    const ImportResult first = load(path);
    const Scene& scene = first.scene;
    const Counts& expected = kSceneCounts.at(GetParam());
    EXPECT_EQ(scene.nodes.size(), expected.nodes);
    EXPECT_EQ(scene.logVols.size(), expected.volumes);
    EXPECT_EQ(scene.shapes.size(), expected.shapes);
    EXPECT_FALSE(scene.sourceFile.empty());
    // The check stops the test here because the next line looks the root up with at(), which would
    // throw for a missing id.
    ASSERT_TRUE(scene.nodes.find(scene.rootId) != scene.nodes.end());
    EXPECT_EQ(scene.nodes.at(scene.rootId).path, "/" + scene.nodes.at(scene.rootId).name);

    test::TempDir dir;
    // Appends the ending, as in g4_lht.json.zst, so the second load also has to find an importer
    // for a name with two endings.
    const auto copy = dir / (GetParam() + ".zst");
    writeTextFile(copy, semanticSceneToJson(scene).dump());
    const ImportResult second = load(copy);
    test::expectSameRecords(scene, second.scene);
    for (std::size_t i = 0; i < scene.nodes.size(); ++i) {
        // Pairs the nodes by position and not by id, so the round trip has to keep their order as
        // well.
        const Node& a = scene.nodes.values()[i].second;
        const Node& b = second.scene.nodes.values()[i].second;
        ASSERT_EQ(a.path, b.path);
        test::expectSameTransform(a.worldTransform, b.worldTransform, a.path);
    }
}

INSTANTIATE_TEST_SUITE_P(Bundled, RealSceneTest, ::testing::ValuesIn([] {
                             std::vector<std::string> names;
                             for (const auto& [name, counts] : kSceneCounts) names.push_back(name);
                             return names;
                         }()),
                         [](const auto& info) { return fs::path(info.param).stem().string(); });

TEST(SceneFilesTest, ExampleDetectorIsAConsistentNestedScene) {
    const ImportResult r = load(fs::path(QUARVEL_SOURCE_DIR) / "examples" / "detector.json");
    const Scene& s = r.scene;
    EXPECT_EQ(r.diagnostics.size(), 0u);

    std::set<ShapeKind> kinds;
    for (const auto& [id, shape] : s.shapes) kinds.insert(shapeKind(shape.params));
    for (ShapeKind k : {ShapeKind::Box, ShapeKind::Tube, ShapeKind::Pcon, ShapeKind::Subtraction}) {
        EXPECT_TRUE(kinds.count(k)) << "kind " << static_cast<int>(k);
    }

    std::set<std::string> paths;
    for (const auto& [id, node] : s.nodes) {
        paths.insert(node.path);
        // Every reference resolves, and the node tree mirrors the volumes' daughters.
        ASSERT_TRUE(s.logVols.find(node.logVolId) != s.logVols.end()) << node.path;
        const LogicalVolume& volume = s.logVols.at(node.logVolId);
        EXPECT_TRUE(s.shapes.find(volume.shapeId) != s.shapes.end()) << volume.name;
        EXPECT_TRUE(s.materials.find(volume.materialId) != s.materials.end()) << volume.name;
        // The loop uses one index for both lists, so a difference in length has to stop the test
        // first.
        ASSERT_EQ(node.children.size(), volume.daughters.size()) << node.path;
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            const Node& child = s.nodes.at(node.children[i]);
            // parentId is optional; an empty one compares unequal to the id, so a child without a
            // parent fails here.
            EXPECT_EQ(child.parentId, id);
            EXPECT_EQ(child.name, volume.daughters[i].name);
            EXPECT_EQ(child.logVolId, volume.daughters[i].logVolId);
            EXPECT_EQ(child.localTransform, volume.daughters[i].transform);
        }
    }
    // The set drops repeats, so equal sizes mean that no two nodes share a path.
    EXPECT_EQ(paths.size(), s.nodes.size());
    EXPECT_TRUE(paths.count("/world/Tracker_PV/TrackerLayer1_PV"));
    const Node& flipped = s.nodes.at(9);  // the endcap turned about y and placed at -z
    // Elements 0 and 10 are the x and z entries of the diagonal, and 12 to 14 hold the
    // translation. A half turn about y negates x and z, hence -1 twice, and element 14 is the z
    // position.
    EXPECT_EQ(flipped.worldTransform[0], -1);
    EXPECT_EQ(flipped.worldTransform[10], -1);
    EXPECT_EQ(flipped.worldTransform[14], -320);
    for (const auto& [id, shape] : s.shapes) {
        if (const auto* cut = std::get_if<Subtraction>(&shape.params)) {
            EXPECT_TRUE(s.shapes.find(cut->left) != s.shapes.end());
            EXPECT_TRUE(s.shapes.find(cut->right) != s.shapes.end());
        }
    }
}

}  // namespace
}  // namespace quarvel::ir
