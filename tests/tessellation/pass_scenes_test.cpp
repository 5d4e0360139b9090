// The tessellation pass over the bundled real detector scenes and the example, with the default
// configuration and with rule sets that style, coarsen and merge: sound summaries, valid meshes (closed
// where their shape is), and glTF files that the validator accepts.

#include "ir/gltf_exporter.hpp"
#include "ir/json_importer.hpp"
#include "tessellation/tessellation_pass.hpp"

#include "mesh_checks.hpp"
#include "pass_test_scene.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

namespace quarvel::tessellation {
namespace {

namespace sem = ir::semantic;
namespace fs = std::filesystem;

// The name ends up in failure traces and in the exported file's name, so it has to differ between
// sets and suit a file name; the toml goes through test::configFrom, where an empty text leaves
// the loader's defaults.
struct RuleSet {
    const char* name;
    const char* toml;
};

// "styled" combines skipped geometry, two materials (one blended) and an extras default of leaf =
// false that the is_leaf rule contradicts. "merged" puts merge_descendants on inner nodes and
// drop_coincident_faces on names holding an even digit, such as cell_12 but not cell_7, so the two
// settings can meet on one node or come apart.
const RuleSet kRuleSets[] = {
    {"default", ""},
    {"styled", R"(
        [[rules]]
        match = "material ~= \"*Air*\" || material ~= \"*Vacuum*\" || material ~= \"G4_Galactic\""
        tessellation = { skip_geometry = true }
        [[rules]]
        match = "is_leaf"
        material = "metal"
        extras = { leaf = true }
        [[rules]]
        match = "material ~= \"*Pb*\" || material ~= \"*Si*\""
        material = "glass"
        [defaults]
        extras = { leaf = false }
        [defaults.tessellation]
        max_segments_circle = 12
        fallback = "bbox"
        [materials.metal]
        base_color = [0.7, 0.7, 0.75, 1.0]
        metallic = 1.0
        roughness = 0.3
        [materials.glass]
        base_color = [0.8, 0.9, 1.0, 0.4]
        alpha_mode = "blend"
        transmission = 0.9
        ior = 1.5)"},
    {"merged", R"(
        [[rules]]
        match = "path ~= \"/*/*\" && !is_leaf"
        tessellation = { merge_descendants = true, average_material_stack = true }
        [[rules]]
        match = "name ~= \"*[02468]*\""
        tessellation = { drop_coincident_faces = true, max_segments_circle = 24 })"},
};

std::vector<fs::path> sceneFiles() {
    std::vector<fs::path> files{fs::path(QUARVEL_SOURCE_DIR) / "examples" / "detector.json"};
    for (const auto& entry : fs::directory_iterator(fs::path(QUARVEL_TEST_DATA_DIR) / "scenes")) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    // directory_iterator lists entries in no specified order; sorting keeps the order of scenes,
    // and of files on the validator's command line, the same between runs.
    std::sort(files.begin(), files.end());
    return files;
}

// Shapes whose meshes enclose a solid: every kind but facet solids (whatever the source holds) and
// unknown shapes; partial sweeps are closed with walls or caps.
bool closedKind(const sem::ShapeParams& p) {
    // Booleans count as closed here too; the scene test picks them out first because they need a
    // looser check.
    const sem::ShapeKind kind = sem::shapeKind(p);
    return kind != sem::ShapeKind::Tessellated && kind != sem::ShapeKind::Unknown;
}

// Indices in range, finite positions, unit normals (also on triangles that collapse in single precision).
void checkMesh(const ir::render::MeshAsset& asset, const std::string& what) {
    EXPECT_FALSE(asset.vertices.empty()) << what;
    // A count divisible by three keeps t + k below the end in the loop further down, and the range
    // check on the next line has to pass before vertices are read through the indices. A failed
    // ASSERT leaves only this function: the calling test carries on.
    ASSERT_EQ(asset.indices.size() % 3, 0u) << what;
    for (const auto i : asset.indices) ASSERT_LT(i, asset.vertices.size()) << what;
    // Vertices are reached through the triangles, so one that no triangle uses is not looked at.
    for (std::size_t t = 0; t < asset.indices.size(); t += 3) {
        for (std::size_t k = 0; k < 3; ++k) {
            const auto& v = asset.vertices[asset.indices[t + k]];
            ASSERT_TRUE(std::isfinite(v.position[0]) && std::isfinite(v.position[1]) && std::isfinite(v.position[2]))
                << what;
            const double length = std::hypot(v.normal[0], v.normal[1], v.normal[2]);
            ASSERT_NEAR(length, 1.0, 1e-3) << what << " triangle " << t / 3;
        }
    }
}

// Every pair of scene and rule set runs its own pass and leaves one .glb file; the paths gather in
// `command`, and the validator runs once over them all after the loops.
TEST(PassScenesTest, RealScenesTessellateSoundlyUnderEveryRuleSet) {
    const fs::path validator = fs::path(QUARVEL_SOURCE_DIR) / "tests" / "tools" / "validate_gltf.js";
    // Declared outside the loops because the files written in them must still exist when the
    // validator reads them at the end.
    test::TempDir dir;
    std::string command = "node " + test::quoted(validator.string());
    for (const auto& file : sceneFiles()) {
        const sem::Scene scene = ir::JsonImporter{}.load(file).scene;
        for (const auto& rules : kRuleSets) {
            const std::string what = file.filename().string() + " / " + rules.name;
            SCOPED_TRACE(what);
            const config::QVConfig cfg = test::configFrom(rules.toml);
            std::unique_ptr<TessellationPass> pass;
            TessellationPass::begin(pass, cfg, scene);
            // Taken before the run and compared twice afterwards: with the nodes processed, and
            // with the render nodes made. Merging and skipping geometry must therefore still leave
            // one render node per unit of work.
            const std::uint64_t expected = pass->totalWork();
            ASSERT_TRUE(pass->runFor(kUnlimitedBudget));
            EXPECT_EQ(pass->processedNodes(), expected);
            const TessellationResult result = pass->finish();
            const auto& r = result.scene;
            EXPECT_EQ(r.nodes.size(), expected);

            int summaries = 0;
            for (const auto& d : result.diagnostics.items()) {
                // The comparison adds 0 or 1, so this counts the closing summaries; there must be
                // exactly one per pass.
                summaries += d.code == "QV0510";
                if (d.isError()) {
                    // Searching backwards from position 0 can only match at the start, so a result
                    // of 0 means the message begins with this text. Unknown shapes are the one
                    // error the scenes may raise.
                    EXPECT_EQ(d.message.rfind("cannot tessellate unknown shape: ", 0), 0u) << d.code << " " << d.message;
                }
            }
            EXPECT_EQ(summaries, 1);

            for (const auto& [id, node] : r.nodes) {
                const auto& source = scene.nodes.at(node.semanticNodeId);
                // Looked up with find because a node may have no known volume; the end iterator is
                // handled below, before it would be dereferenced.
                const auto volume = scene.logVols.find(source.logVolId);
                for (const auto& binding : node.meshBindings) {
                    ASSERT_TRUE(r.materials.contains(binding.materialId)) << node.name;
                    const auto& asset = r.meshAssets.at(binding.meshId);
                    checkMesh(asset, asset.name);
                    const bool merged = asset.name.ends_with("_merged");
                    // A merged mesh does not correspond to the node's own shape, so that shape
                    // cannot say whether the mesh should be closed; such meshes get only the
                    // general checks above.
                    if (merged || volume == scene.logVols.end()) continue;
                    const auto& shape = scene.shapes.at(volume->second.shapeId).params;
                    Mesh mesh;
                    mesh.vertices = asset.vertices;
                    mesh.indices = asset.indices;
                    EXPECT_TRUE(test::hasNoFlatTriangles(mesh)) << asset.name;
                    // Has to come before the closedKind branch, which would also accept booleans
                    // and hold them to the strict test without welding.
                    if (std::holds_alternative<sem::Union>(shape) || std::holds_alternative<sem::Intersection>(shape) ||
                        std::holds_alternative<sem::Subtraction>(shape)) {
                        // A boolean result may touch itself along an edge (two parts meeting exactly).
                        EXPECT_TRUE(test::isSolidAfterWelding(mesh)) << asset.name;
                    } else if (closedKind(shape)) {
                        EXPECT_TRUE(test::isClosedAndConsistent(mesh)) << asset.name;
                    }
                }
                for (const auto& binding : node.lodMeshBindings) {
                    const auto& asset = r.meshAssets.at(binding.meshId);
                    checkMesh(asset, node.name);
                    Mesh hull;  // a convex hull: a closed solid
                    hull.vertices = asset.vertices;
                    hull.indices = asset.indices;
                    EXPECT_TRUE(test::isClosedAndConsistent(hull)) << asset.name;
                    // A hull wound inside out would still be closed and consistent; only the sign
                    // of its volume shows that its faces point outwards.
                    EXPECT_GT(test::signedVolume(hull), 0) << asset.name;
                }
            }

            // Scene and rule set together keep the outputs apart: detector.json under "styled"
            // becomes detector_styled.glb.
            const fs::path out = dir / (file.stem().string() + "_" + rules.name + ".glb");
            ir::GltfExporter{}.write(r, out, ir::ExportOptions{ir::ExportFormat::Glb});
            command += " " + test::quoted(out.string());
        }
    }
    const auto [status, output] = test::run(command);
    // A shell returns 127 when it cannot find a command, so a missing node is reported as such and
    // not as invalid files.
    ASSERT_NE(status, 127) << "node is not installed: run scripts/setup\n" << output;
    EXPECT_EQ(status, 0) << output;
}

}  // namespace
}  // namespace quarvel::tessellation
