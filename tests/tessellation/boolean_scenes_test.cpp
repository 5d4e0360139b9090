// Every boolean shape of the bundled real detector scenes, built by the tessellation pass at fine and
// coarse segment counts: each one whose leaf shapes can all be meshed is written as a solid that passes the
// kernel's check of written meshes (a closed 2-manifold once equal positions are joined, no triangle
// without area, no face folded back onto another, no triangles crossing, a positive volume) with unit
// outward normals, and the glTF validator accepts the written files.

#include "ir/gltf_exporter.hpp"
#include "ir/json_importer.hpp"
#include "tessellation/boolean_depth.hpp"
#include "tessellation/tessellation_pass.hpp"

#include "mesh_checks.hpp"
#include "pass_test_scene.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace quarvel::tessellation {
namespace {

namespace sem = ir::semantic;
namespace fs = std::filesystem;

bool isBoolean(const sem::ShapeParams& p) {
    const auto kind = sem::shapeKind(p);
    return kind == sem::ShapeKind::Union || kind == sem::ShapeKind::Intersection || kind == sem::ShapeKind::Subtraction;
}

// Whether every leaf below the shape exists and is a kind the tessellator meshes (the scenes nest a few
// levels deep).
bool leavesMeshable(const sem::Scene& scene, std::uint64_t id, int depth = 0) {
    const auto found = scene.shapes.find(id);
    if (found == scene.shapes.end() || depth > kMaxBooleanDepth) return false;
    const sem::ShapeParams& p = found->second.params;
    if (sem::shapeKind(p) == sem::ShapeKind::Unknown) return false;
    if (!isBoolean(p)) return true;
    return std::visit(
        [&](const auto& b) {
            if constexpr (requires { b.left; }) {
                return leavesMeshable(scene, b.left, depth + 1) && leavesMeshable(scene, b.right, depth + 1);
            } else {
                return true;
            }
        },
        p);
}

// Builds the scene at the segment count, checks every meshable boolean's written mesh and normals, and
// writes it as GLB into `out`, its path added to the validator's command. Returns the distinct meshes
// checked.
std::size_t checkBooleans(const sem::Scene& scene, int segments, const fs::path& out, std::string& validate) {
    const TessellationResult result = runTessellationPass(
        test::configFrom("[defaults.tessellation]\nmax_segments_circle = " + std::to_string(segments)), scene);
    std::set<std::uint64_t> seen;
    for (const auto& [id, node] : result.scene.nodes) {
        const auto volume = scene.logVols.find(scene.nodes.at(node.semanticNodeId).logVolId);
        if (volume == scene.logVols.end()) continue;
        const auto shape = scene.shapes.find(volume->second.shapeId);
        if (shape == scene.shapes.end() || !isBoolean(shape->second.params)) continue;
        if (!leavesMeshable(scene, shape->first)) continue;
        EXPECT_EQ(node.meshBindings.size(), 1u) << node.name << " has no boolean mesh";
        if (node.meshBindings.size() != 1) continue;
        const auto& asset = result.scene.meshAssets.at(node.meshBindings[0].meshId);
        EXPECT_TRUE(asset.name.ends_with("_boolean")) << node.name << ": " << asset.name;
        if (!seen.insert(asset.id).second) continue;
        EXPECT_EQ(test::writtenMeshStatus(asset.vertices, asset.indices), kernel::SolidStatus::NoError) << asset.name;
        Mesh mesh;
        mesh.vertices = asset.vertices;
        mesh.indices = asset.indices;
        EXPECT_TRUE(test::hasUnitOutwardNormals(mesh)) << asset.name;
    }
    for (const auto& d : result.diagnostics.items()) {
        EXPECT_NE(d.code, "QV0506") << d.message << " @" << d.context;
    }
    ir::GltfExporter{}.write(result.scene, out, ir::ExportOptions{ir::ExportFormat::Glb});
    validate.append(" ").append(test::quoted(out.string()));
    return seen.size();
}

std::string validatorCommand() {
    return "node " + test::quoted((fs::path(QUARVEL_SOURCE_DIR) / "tests" / "tools" / "validate_gltf.js").string());
}

void expectValid(const std::string& validate) {
    const auto [status, output] = test::run(validate);
    ASSERT_NE(status, 127) << "node is not installed: run scripts/setup\n" << output;
    EXPECT_EQ(status, 0) << output;
}

TEST(BooleanScenesTest, EveryMeshableBooleanOfTheRealScenesIsWrittenAsACheckedSolid) {
    const test::TempDir dir;
    std::string validate = validatorCommand();
    std::size_t checked = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(QUARVEL_TEST_DATA_DIR) / "scenes")) {
        if (entry.path().extension() != ".json") continue;
        const sem::Scene scene = ir::JsonImporter{}.load(entry.path()).scene;
        for (const int segments : {64, 12}) {
            const std::string what = entry.path().stem().string() + "_" + std::to_string(segments);
            SCOPED_TRACE(what);
            checked += checkBooleans(scene, segments, dir / (what + ".glb"), validate);
        }
    }
    EXPECT_GE(checked, 60u);  // the scenes hold that many distinct meshable booleans, over both segment counts
    expectValid(validate);
}

// Leaves at two precisions once met in slabs thinner than single precision (crossing triangles, edges of
// four triangles) and planes 2.8e-14 apart left a two-sided sheet: both are clean solids now.
TEST(BooleanScenesTest, NearlyCoincidentLeavesGiveCleanSolids) {
    const test::TempDir dir;
    std::string validate = validatorCommand();
    for (const char* name : {"crossing_beamplug_ering", "sheet_tube_minus_cylinder"}) {
        const sem::Scene scene = ir::JsonImporter{}.load(fs::path(QUARVEL_TEST_DATA_DIR) / "fixtures" / (std::string(name) + ".json")).scene;
        for (const int segments : {64, 256}) {
            const std::string what = std::string(name) + "_" + std::to_string(segments);
            SCOPED_TRACE(what);
            EXPECT_EQ(checkBooleans(scene, segments, dir / (what + ".glb"), validate), 1u);
        }
    }
    expectValid(validate);
}

// Faults that once dropped a solid (refused after rounding) or wrote a wrong one without a word: each is
// written as a checked solid whose volume is that of CGAL's Nef polyhedra on the same single-precision
// leaves (measured with the kernel's differential test, `kernel_differential --tree`).
TEST(BooleanScenesTest, FaultFixturesAreWrittenAsCheckedSolidsOfTheReferenceVolume) {
    struct Case {
        const char* name;
        int segments;
        double volume;
    };
    const test::TempDir dir;
    std::string validate = validatorCommand();
    for (const Case& c : {Case{"abutting_boxes_decimal", 64, 413847095.933}, Case{"box_minus_rotated_tube", 12, 1.6227771945},
                          Case{"box_minus_rotated_tube", 64, 1.58360002367}, Case{"mesh_coplanar_scene", 48, 1.85892419051},
                          Case{"pipe_frame", 8, 8187.78794543}, Case{"pipe_frame", 24, 8824.91705518}}) {
        const std::string what = std::string(c.name) + "_" + std::to_string(c.segments);
        SCOPED_TRACE(what);
        const sem::Scene scene = ir::JsonImporter{}.load(fs::path(QUARVEL_TEST_DATA_DIR) / "fixtures" / (std::string(c.name) + ".json")).scene;
        EXPECT_EQ(checkBooleans(scene, c.segments, dir / (what + ".glb"), validate), 1u);
        const TessellationResult result = runTessellationPass(
            test::configFrom("[defaults.tessellation]\nmax_segments_circle = " + std::to_string(c.segments)), scene);
        ASSERT_EQ(result.scene.meshAssets.size(), 1u);
        Mesh mesh;
        mesh.vertices = result.scene.meshAssets.begin()->second.vertices;
        mesh.indices = result.scene.meshAssets.begin()->second.indices;
        // Turned leaves take their faces' planes as placed, a part of a rounding step from where their
        // corners round to, over a surface of some 10^4 square units.
        EXPECT_NEAR(test::signedVolume(mesh), c.volume, 1e-5 * c.volume);
    }
    expectValid(validate);
}

}  // namespace
}  // namespace quarvel::tessellation
