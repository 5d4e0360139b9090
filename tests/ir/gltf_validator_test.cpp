// Runs the pinned glTF validator (installed by scripts/setup under tests/tools) over representative
// exports: every file must come out with zero errors.

#include "ir/gltf_exporter.hpp"

#include "support/render_scene_builder.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quarvel::ir {
namespace {

using test::quoted;
using test::run;

// Built from the source directory that the build passes in as a macro, so the tools are found
// whatever directory the test is started from.
const std::filesystem::path toolsDir = std::filesystem::path(QUARVEL_SOURCE_DIR) / "tests" / "tools";

// Shared meshes, a node with several bindings, extension materials, extras and an unbound empty mesh.
render::Scene representativeScene() {
    test::RenderSceneBuilder b;
    const auto steel = b.material("steel", {0.6f, 0.6f, 0.65f, 1});
    const auto glassId = b.material("glass", {0.9f, 0.9f, 1, 0.3f});
    auto& glass = b.materialRef(glassId);
    glass.alphaMode = "BLEND";
    glass.doubleSided = true;
    glass.ior = 1.5f;
    glass.transmission = 0.8f;
    glass.clearcoat = 0.5f;
    glass.clearcoatRoughness = 0.1f;
    glass.specularFactor = 0.5f;
    glass.specularColorFactor = {{1, 0.9f, 0.8f}};
    const auto brushedId = b.material("brushed");
    auto& brushed = b.materialRef(brushedId);
    brushed.anisotropyStrength = 0.6f;
    brushed.anisotropyRotation = 0.3f;
    brushed.emissiveFactor = {0.1f, 0, 0};
    brushed.alphaMode = "MASK";
    brushed.alphaCutoff = 0.3f;

    const auto box = b.cube("box");
    const auto tri = b.triangle("tri", {0, 0, 2}, 3);
    // No vertices, no indices and no node that binds it: the exporter meets a mesh with nothing to
    // write and must still produce a valid file.
    b.mesh("unused", {}, {});

    const auto world = b.node("world", std::nullopt, {100, 0, 0});
    const auto layer = b.node("layer", world, {0, 50, 0}, {{box, steel}});
    b.node("module 1", layer, {10, 0, 0}, {{box, steel}});
    b.node("module 2", layer, {-10, 0, 0}, {{box, steel}});
    // One node with three bindings, two of them the same triangle under different materials, so
    // shared geometry has to come out once per material on one node.
    b.node("window", world, {0, 0, 20}, {{box, glassId}, {tri, brushedId}, {tri, steel}});
    // Each inner pair starts with a string, so nlohmann builds an object with three keys, while
    // "a" and "b" become an array. The extras thus hold a string, a number and a list.
    b.nodeRef(layer).extras = render::SharedJson(nlohmann::json{{"detector", "tracker"}, {"layer", 3}, {"tags", {"a", "b"}}});
    // The builder is a local about to be destroyed, so its scene can be moved out instead of
    // copied.
    return std::move(b.scene());
}

TEST(GltfValidatorTest, RepresentativeExportsHaveNoErrors) {
    const auto validator = toolsDir / "node_modules" / "gltf-validator" / "package.json";
    ASSERT_TRUE(std::filesystem::exists(validator))
        << "the glTF validator is not installed at " << validator << ": run scripts/setup";

    const render::Scene scene = representativeScene();
    test::TempDir dir;
    struct Export {
        const char* file;
        ExportFormat format;
        bool bake;
        bool multiScene;
    };
    // Four of the eight combinations, picked so that each pairing of two settings occurs: both
    // formats with and without baking, both with and without multi-scene, and baking with and
    // without multi-scene.
    const Export exports[] = {
        {"plain.gltf", ExportFormat::Gltf, false, false},
        {"baked.glb", ExportFormat::Glb, true, false},
        {"multi.gltf", ExportFormat::Gltf, true, true},
        {"multi.glb", ExportFormat::Glb, false, true},
    };
    // The paths of all five exports are collected into one command line, so node starts once.
    // Quoting keeps a path with spaces as one argument.
    std::string command = "node " + quoted((toolsDir / "validate_gltf.js").string());
    for (const auto& e : exports) {
        ExportOptions options;
        options.format = e.format;
        options.bake_unit_scale = e.bake;
        options.multi_scene = e.multiScene;
        GltfExporter{}.write(scene, dir / e.file, options);
        command += " " + quoted((dir / e.file).string());
    }
    // A scene without any geometry.
    render::Scene empty;
    GltfExporter{}.write(empty, dir / "empty.gltf", ExportOptions{ExportFormat::Gltf});
    command += " " + quoted((dir / "empty.gltf").string());

    const auto [status, output] = run(command);
    // A POSIX shell answers 127 when it can't find the command. Testing that first turns a missing
    // node into a setup hint instead of a list of supposed validation errors.
    ASSERT_NE(status, 127) << "node is not installed: run scripts/setup\n" << output;
    EXPECT_EQ(status, 0) << output;
}

}  // namespace
}  // namespace quarvel::ir
