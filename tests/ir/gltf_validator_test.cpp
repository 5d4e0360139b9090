// Runs the pinned glTF validator (installed by scripts/setup under tests/tools) over representative
// exports: every file must come out with zero errors.

#include "ir/gltf_exporter.hpp"

#include "support/render_scene_builder.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace quarvel::ir {
namespace {

const std::filesystem::path toolsDir = std::filesystem::path(QUARVEL_SOURCE_DIR) / "tests" / "tools";

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command; returns its exit status and what it printed.
std::pair<int, std::string> run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, "popen failed"};
    std::array<char, 4096> chunk;
    while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A unit cube: 24 vertices (flat normals per face) and 12 counter-clockwise triangles.
std::uint64_t cube(test::RenderSceneBuilder& b, const std::string& name) {
    std::vector<render::Vertex> vertices;
    std::vector<std::uint32_t> indices;
    for (int axis = 0; axis < 3; ++axis) {
        for (const float sign : {-1.0f, 1.0f}) {
            const int u = (axis + 1) % 3;
            const int v = (axis + 2) % 3;
            const auto base = static_cast<std::uint32_t>(vertices.size());
            for (const auto& [du, dv] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
                render::Vertex vertex;
                vertex.position[axis] = sign;
                vertex.position[u] = static_cast<float>(du) * sign;  // flips the winding with the side
                vertex.position[v] = static_cast<float>(dv);
                vertex.normal[axis] = sign;
                vertices.push_back(vertex);
            }
            for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(base + i);
        }
    }
    return b.mesh(name, std::move(vertices), std::move(indices));
}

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

    const auto box = cube(b, "box");
    const auto tri = b.triangle("tri", {0, 0, 2}, 3);
    b.mesh("unused", {}, {});

    const auto world = b.node("world", std::nullopt, {100, 0, 0});
    const auto layer = b.node("layer", world, {0, 50, 0}, {{box, steel}});
    b.node("module 1", layer, {10, 0, 0}, {{box, steel}});
    b.node("module 2", layer, {-10, 0, 0}, {{box, steel}});
    b.node("window", world, {0, 0, 20}, {{box, glassId}, {tri, brushedId}, {tri, steel}});
    b.nodeRef(layer).extras = {{"detector", "tracker"}, {"layer", 3}, {"tags", {"a", "b"}}};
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
    const Export exports[] = {
        {"plain.gltf", ExportFormat::Gltf, false, false},
        {"baked.glb", ExportFormat::Glb, true, false},
        {"multi.gltf", ExportFormat::Gltf, true, true},
        {"multi.glb", ExportFormat::Glb, false, true},
    };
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
    ASSERT_NE(status, 127) << "node is not installed: run scripts/setup\n" << output;
    EXPECT_EQ(status, 0) << output;
}

}  // namespace
}  // namespace quarvel::ir
