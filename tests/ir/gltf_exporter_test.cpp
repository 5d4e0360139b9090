/*
 * Runs GltfExporter on small scenes built in memory, reads the output back and compares the JSON
 * document and the binary buffer with exact values. Output is either a text document with a
 * separate buffer file or a single GLB, which is what default options give. The tests pin byte
 * layout, mesh sharing, material values, unit scale, node order, multi-scene output and extras.
 * The last ones cover failures, including those that must leave an existing file untouched.
 */
#include "ir/gltf_exporter.hpp"

#include "support/gltf_file.hpp"
#include "support/render_scene_builder.hpp"
#include "support/temp_dir.hpp"

#include <quarvel/diagnostics.hpp>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace quarvel::ir {
namespace {

using nlohmann::json;
using render::MeshBinding;
using test::GltfFile;
using test::RenderSceneBuilder;

// Gives the raw text, for checks that must not pass through a JSON parser.
std::string fileText(const std::filesystem::path& path) {
    const auto bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The default format is Glb, so a text document has to be asked for.
ExportOptions textOptions() {
    ExportOptions o;
    o.format = ExportFormat::Gltf;
    return o;
}

// Gives each test a temporary directory and two helpers that export a scene and read it back. Each
// helper reuses one file name, so a second call within a test overwrites the first output; a test
// that needs both files side by side writes to names of its own.
class GltfExporterTest : public ::testing::Test {
protected:
    GltfFile writeText(const render::Scene& scene, ExportOptions options = textOptions()) {
        const auto path = dir_ / "out.gltf";
        GltfExporter{}.write(scene, path, options);
        return test::readGltfText(path);
    }

    GltfFile writeGlb(const render::Scene& scene, ExportOptions options = {}) {
        const auto path = dir_ / "out.glb";
        GltfExporter{}.write(scene, path, options);
        return test::readGlb(path);
    }

    test::TempDir dir_;
};

TEST_F(GltfExporterTest, WritesGeometryIntoOneAlignedBuffer) {
    RenderSceneBuilder b;
    const auto mat = b.material("steel");
    // 7 indices: the incomplete trailing triple is not written.
    const auto quad = b.mesh("quad",
                             {{{-1, -2, 0}, {0, 0, 1}}, {{3, -2, 0}, {0, 0, 1}}, {{3, 4, 5}, {0, 0, 1}},
                              {{-1, 4, 0}, {0, 0, 1}}},
                             {0, 1, 2, 0, 2, 3, 1});
    const auto tri = b.triangle("tri", {10, 10, 10});
    b.node("root", std::nullopt, {}, {{quad, mat}, {tri, mat}});

    for (const bool glb : {false, true}) {
        SCOPED_TRACE(glb ? "glb" : "gltf");
        ExportOptions options = glb ? ExportOptions{} : textOptions();
        const GltfFile f = glb ? writeGlb(b.scene(), options) : writeText(b.scene(), options);
        const json& d = f.doc;
        EXPECT_EQ(d["asset"], (json{{"version", "2.0"}, {"generator", "quarvel"}}));
        ASSERT_EQ(d["buffers"].size(), 1u);
        // Without a uri, the buffer of a GLB refers to the file's own binary chunk.
        EXPECT_EQ(d["buffers"][0].contains("uri"), !glb);

        // quad: 96 vertex bytes at 0 (an offset of 0 is left out), 24 index bytes at 96; tri: 72 at 120,
        // 12 at 192.
        EXPECT_EQ(d["bufferViews"],
                  json::parse(R"([
                    {"buffer":0,"byteLength":96,"byteStride":24,"target":34962},
                    {"buffer":0,"byteOffset":96,"byteLength":24,"target":34963},
                    {"buffer":0,"byteOffset":120,"byteLength":72,"byteStride":24,"target":34962},
                    {"buffer":0,"byteOffset":192,"byteLength":12,"target":34963}])"));
        // 96 + 24 + 72 + 12 = 204. A vertex takes 24 bytes, three floats of position and three of
        // normal, and an index takes 4. Every part is a multiple of 4, so nothing is padded
        // between them.
        EXPECT_EQ(d["buffers"][0]["byteLength"], 204);
        EXPECT_EQ(f.bin.size(), 204u);
        const json& a = d["accessors"];
        // Three per mesh: positions, normals and indices.
        ASSERT_EQ(a.size(), 6u);
        // The bounds are taken per component over the four vertices: x runs from -1 to 3, y from
        // -2 to 4, z from 0 to 5. glTF requires them for positions, and the normals below carry
        // none.
        EXPECT_EQ(a[0], json::parse(R"({"bufferView":0,"componentType":5126,"count":4,"type":"VEC3",
                                        "min":[-1,-2,0],"max":[3,4,5]})"));
        // Normals are interleaved with positions in the same view, so they start 12 bytes in,
        // after the three position floats.
        EXPECT_EQ(a[1], json::parse(R"({"bufferView":0,"byteOffset":12,"componentType":5126,"count":4,"type":"VEC3"})"));
        EXPECT_EQ(a[2], json::parse(R"({"bufferView":1,"componentType":5125,"count":6,"type":"SCALAR"})"));
        EXPECT_EQ(f.read<std::uint32_t>(96, 6), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
        // Byte 24 is where the second vertex starts.
        EXPECT_EQ(f.read<float>(24, 6), (std::vector<float>{3, -2, 0, 0, 0, 1}));  // unscaled: no baking
        EXPECT_EQ(f.read<float>(120, 3), (std::vector<float>{10, 10, 10}));
    }
}

// A glTF mesh stands for one pair of source mesh and material. Nodes a and b use the same pair and
// share mesh 0; c changes the material, so it gets a mesh entry of its own but still points at the
// same accessors.
TEST_F(GltfExporterTest, SharesMeshesByMeshAndMaterial) {
    RenderSceneBuilder b;
    const auto red = b.material("red", {1, 0, 0, 1});
    const auto blue = b.material("blue", {0, 0, 1, 1});
    const auto tri = b.triangle("tri");
    // Has a vertex but no indices, so there is nothing to draw.
    const auto empty = b.mesh("nothing", {{{0, 0, 0}, {0, 0, 1}}}, {});
    const auto root = b.node("root", std::nullopt);
    b.node("a", root, {}, {{tri, red}});
    b.node("b", root, {}, {{tri, red}});
    b.node("c", root, {}, {{tri, blue}});
    b.node("two", root, {}, {{tri, red}, {empty, red}, {tri, 999}});  // several bindings: a mesh of its own
    b.node("hollow", root, {}, {{empty, red}});

    const GltfFile f = writeText(b.scene());
    const json& d = f.doc;
    EXPECT_EQ(d["accessors"].size(), 3u);  // one geometry, one set of accessors
    const json primRed = json::parse(R"({"attributes":{"POSITION":0,"NORMAL":1},"indices":2,"mode":4,"material":0})");
    json primBlue = primRed;
    primBlue["material"] = 1;
    json primNone = primRed;
    primNone.erase("material");  // unknown material: no material, and none is invented
    EXPECT_EQ(d["materials"].size(), 2u);
    // Shared meshes are named after their source mesh, the third after its node. Of the three
    // bindings of "two", the one without indices is dropped, which leaves two primitives.
    EXPECT_EQ(d["meshes"], (json{{{"name", "tri"}, {"primitives", {primRed}}},
                                 {{"name", "tri"}, {"primitives", {primBlue}}},
                                 {{"name", "two"}, {"primitives", {primRed, primNone}}}}));
    const json& n = d["nodes"];
    ASSERT_EQ(n.size(), 6u);
    EXPECT_EQ(n[1]["mesh"], 0);
    EXPECT_EQ(n[2]["mesh"], 0);
    EXPECT_EQ(n[3]["mesh"], 1);
    EXPECT_EQ(n[4]["mesh"], 2);
    EXPECT_FALSE(n[5].contains("mesh"));  // bound only to a mesh without indices
    EXPECT_FALSE(n[0].contains("mesh"));
}

// Covers the three ways to have no triangle: no indices, no vertices, and two indices where three
// are needed.
TEST_F(GltfExporterTest, MeshesWithoutACompleteTriangleAreSkipped) {
    RenderSceneBuilder b;
    const auto mat = b.material("m");
    const auto noIndices = b.mesh("v", {{{0, 0, 0}, {0, 0, 1}}}, {});
    const auto noVertices = b.mesh("i", {}, {0, 1, 2});
    const auto twoIndices = b.mesh("two", {{{0, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 0, 1}}}, {0, 1});
    const auto tri = b.triangle("tri");
    const auto root = b.node("root", std::nullopt, {}, {{noIndices, mat}, {noVertices, mat}, {twoIndices, mat}});
    b.node("t", root, {}, {{tri, mat}});

    const GltfFile f = writeText(b.scene());
    // Two views and three accessors are what "tri" needs alone, so the skipped meshes leave
    // nothing behind.
    EXPECT_EQ(f.doc["bufferViews"].size(), 2u);
    EXPECT_EQ(f.doc["accessors"].size(), 3u);
    EXPECT_EQ(f.doc["meshes"].size(), 1u);
    // The root is bound to skipped meshes alone. It gets no mesh at all, since glTF does not allow
    // a mesh without primitives.
    EXPECT_FALSE(f.doc["nodes"][0].contains("mesh"));
    EXPECT_EQ(f.doc["meshes"][0]["name"], "tri");
}

TEST_F(GltfExporterTest, WritesMaterialsWithTheirExtensions) {
    RenderSceneBuilder b;
    const auto plain = b.material("plain");
    auto& glass = b.materialRef(b.material("glass", {0.5f, 0.5f, 1, 0.25f}));
    glass.metallicFactor = 1;
    glass.roughnessFactor = 0.25f;
    glass.emissiveFactor = {0.5f, 0, 0};
    glass.alphaMode = "MASK";
    glass.alphaCutoff = 0.75f;
    glass.doubleSided = true;
    glass.ior = 1.5f;
    glass.transmission = 0.5f;
    glass.clearcoat = 0.25f;
    glass.clearcoatRoughness = 0.5f;
    glass.anisotropyStrength = 0.5f;
    glass.anisotropyRotation = 0.25f;
    glass.specularFactor = 0.5f;
    auto& partial = b.materialRef(b.material("partial"));
    partial.clearcoatRoughness = 0.5f;  // without clearcoat: nothing
    partial.anisotropyRotation = 1;     // without a strength: nothing
    partial.specularColorFactor = {{0.25f, 0.5f, 1}};
    (void)plain;
    b.node("root", std::nullopt);

    const json d = writeText(b.scene()).doc;
    // Names are sorted and listed once, although two materials use the specular extension.
    EXPECT_EQ(d["extensionsUsed"], json::parse(R"(["KHR_materials_anisotropy","KHR_materials_clearcoat",
        "KHR_materials_ior","KHR_materials_specular","KHR_materials_transmission"])"));
    // Nothing is marked as required, so a reader that lacks these extensions may still load the
    // file.
    EXPECT_FALSE(d.contains("extensionsRequired"));
    const json& m = d["materials"];
    ASSERT_EQ(m.size(), 3u);
    // Values equal to the glTF defaults are left out by the writer.
    const double grey = static_cast<double>(0.8f);
    // 0.8f widened to double is not 0.8, so the expected colour goes through the same conversion.
    // The metallic factor 0 is written because the glTF default is 1.
    EXPECT_EQ(m[0], (json{{"name", "plain"},
                          {"pbrMetallicRoughness",
                           {{"baseColorFactor", {grey, grey, grey, 1.0}}, {"metallicFactor", 0.0}, {"roughnessFactor", 0.5}}}}));
    // metallicFactor is missing because 1 is the glTF default. The ior of 1.5 is written although
    // it equals its extension's default: a value that was set keeps its extension.
    EXPECT_EQ(m[1], json::parse(R"({"name":"glass","alphaMode":"MASK","alphaCutoff":0.75,"doubleSided":true,
        "emissiveFactor":[0.5,0,0],
        "pbrMetallicRoughness":{"baseColorFactor":[0.5,0.5,1,0.25],"roughnessFactor":0.25},
        "extensions":{
          "KHR_materials_ior":{"ior":1.5},
          "KHR_materials_transmission":{"transmissionFactor":0.5},
          "KHR_materials_clearcoat":{"clearcoatFactor":0.25,"clearcoatRoughnessFactor":0.5},
          "KHR_materials_anisotropy":{"anisotropyStrength":0.5,"anisotropyRotation":0.25},
          "KHR_materials_specular":{"specularFactor":0.5}}})"));
    EXPECT_EQ(m[2]["extensions"], json::parse(R"({"KHR_materials_specular":{"specularColorFactor":[0.25,0.5,1]}})"));
}

// Values outside glTF's ranges (a colour given in 0-255, a negative roughness, an ior below 1) are written
// as the nearest value inside, a NaN as the glTF default: the file stays valid.
TEST_F(GltfExporterTest, MaterialValuesAreWrittenWithinTheirRanges) {
    // Breaks the range of nearly every field, mixing values that are too large, too small,
    // infinite and NaN, so that one material shows how each kind is brought back.
    RenderSceneBuilder b;
    auto& m = b.materialRef(b.material("paint", {200, 100, -50, 0.5f}));
    m.metallicFactor = 2;
    m.roughnessFactor = -1;
    m.emissiveFactor = {1.5f, std::numeric_limits<float>::quiet_NaN(), 0.25f};
    m.alphaMode = "SHINY";
    m.alphaCutoff = -1;
    m.ior = 0.5f;
    m.transmission = 3;
    m.clearcoat = std::numeric_limits<float>::infinity();
    m.anisotropyStrength = 0.5f;
    m.anisotropyRotation = std::numeric_limits<float>::infinity();
    m.specularColorFactor = {{4, -1, 0.5f}};
    auto& kept = b.materialRef(b.material("kept"));
    kept.ior = 0;  // glTF's own value below the range
    kept.specularColorFactor = {{4, 2, 1}};
    b.node("root", std::nullopt);

    const json materials = writeText(b.scene()).doc["materials"];
    // The colour 200, 100, -50 becomes 1, 1, 0. The metallic factor 2 becomes 1, which is the
    // default and so is left out. "SHINY" is no glTF alpha mode and is left out too, which means
    // opaque. An infinite clearcoat stops at 1, but an infinite rotation has no nearest value and
    // becomes 0. The specular colour has just a lower bound: 4 stays and -1 becomes 0.
    EXPECT_EQ(materials[0], json::parse(R"({"name":"paint","alphaCutoff":0,"emissiveFactor":[1,0,0.25],
        "pbrMetallicRoughness":{"baseColorFactor":[1,1,0,0.5],"roughnessFactor":0},
        "extensions":{
          "KHR_materials_ior":{"ior":1},
          "KHR_materials_transmission":{"transmissionFactor":1},
          "KHR_materials_clearcoat":{"clearcoatFactor":1},
          "KHR_materials_anisotropy":{"anisotropyStrength":0.5,"anisotropyRotation":0},
          "KHR_materials_specular":{"specularColorFactor":[4,0,0.5]}}})"));
    EXPECT_EQ(materials[1]["extensions"]["KHR_materials_ior"]["ior"], 0);
    EXPECT_EQ(materials[1]["extensions"]["KHR_materials_specular"]["specularColorFactor"], json::parse("[4,2,1]"));
}

// The same scene is exported twice. With baking, the scale goes into vertex positions and node
// translations, and no matrix carries it. Without baking, the stored geometry keeps its units and
// the root matrix holds the scale. Applying both would shrink the scene twice.
TEST_F(GltfExporterTest, UnitScaleIsBakedOrAppliedAtTheRoot) {
    RenderSceneBuilder b;
    const auto mat = b.material("m");
    const auto tri = b.triangle("tri", {100, 0, 0});
    const auto root = b.node("root", std::nullopt, {100, 0, 0});
    b.node("child", root, {0, 200, 0}, {{tri, mat}});
    // Matches the unit scale that default options use; the test does not set one.
    const float s = 0.01f;

    ExportOptions baked = textOptions();
    baked.bake_unit_scale = true;
    const GltfFile bf = writeText(b.scene(), baked);
    EXPECT_EQ(bf.read<float>(0, 6), (std::vector<float>{100 * s, 0, 0, 0, 0, 1}));  // normals unchanged
    EXPECT_EQ(bf.doc["accessors"][0]["min"], (json{100 * s, 0.0, 0.0}));
    EXPECT_EQ(bf.doc["accessors"][0]["max"], (json{101 * s, 1 * s, 0.0}));
    EXPECT_EQ(bf.doc["nodes"][0]["matrix"], (json{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100 * s, 0, 0, 1}));
    // With no scale in the root matrix, the child's own translation must be scaled too: 200
    // becomes 2.
    EXPECT_EQ(bf.doc["nodes"][1]["matrix"], (json{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 200 * s, 0, 1}));

    const GltfFile rf = writeText(b.scene());  // not baked: the root carries the scale
    EXPECT_EQ(rf.read<float>(0, 3), (std::vector<float>{100, 0, 0}));
    EXPECT_EQ(rf.doc["accessors"][0]["max"], (json{101.0, 1.0, 0.0}));
    // The root's diagonal holds the scale and its translation is scaled as well, 100 * 0.01 = 1.
    EXPECT_EQ(rf.doc["nodes"][0]["matrix"], (json{s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 1, 0, 0, 1}));
    // The child keeps 200 because it inherits the scale from the root.
    EXPECT_EQ(rf.doc["nodes"][1]["matrix"], (json{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 200, 0, 1}));
}

TEST_F(GltfExporterTest, NodesFollowTheTreeBreadthFirst) {
    RenderSceneBuilder b;
    const auto root = b.node("root", std::nullopt);
    const auto a = b.node("a", root);
    const auto a1 = b.node("a1", a);
    const auto c = b.node("c", root);
    b.node("c1", c);
    auto& orphan = b.nodeRef(b.node("orphan", std::nullopt));  // unreachable from the root
    // Two nodes have no parent, so the root is named explicitly.
    b.scene().rootId = root;
    // The orphan also claims a, but it is not reached itself, so a stays under the root.
    orphan.children.push_back(a);
    // A repeated child and a child list leading back to an ancestor: each node still appears once,
    // under the node that reached it first.
    b.nodeRef(root).children.push_back(a);
    b.nodeRef(a1).children.push_back(root);
    b.nodeRef(a1).children.push_back(12345);  // not a node

    const json d = writeText(b.scene()).doc;
    const json& n = d["nodes"];
    // Five of the six nodes: the orphan is not written.
    ASSERT_EQ(n.size(), 5u);
    std::vector<std::string> names;
    for (const auto& node : n) names.push_back(node["name"]);
    // Level by level: the root, its children a and c, then their children a1 and c1. A depth-first
    // walk would put a1 before c.
    EXPECT_EQ(names, (std::vector<std::string>{"root", "a", "c", "a1", "c1"}));
    // Children are given as positions in the written array, so a is 1 and c is 2. The repeated a
    // is not listed a second time.
    EXPECT_EQ(n[0]["children"], (json{1, 2}));
    EXPECT_EQ(n[1]["children"], (json{3}));
    EXPECT_EQ(n[2]["children"], (json{4}));
    // Of a1's two children, one is the root, already placed, and the other is not a node. With
    // none left the key is omitted, since glTF does not allow an empty array.
    EXPECT_FALSE(n[3].contains("children"));
    EXPECT_EQ(d["scenes"], json::parse(R"([{"name":"scene","nodes":[0]}])"));
    EXPECT_EQ(d["scene"], 0);
}

TEST_F(GltfExporterTest, SceneWithoutRootOrGeometryIsStillValid) {
    RenderSceneBuilder b;
    b.triangle("unbound");
    b.node("root", std::nullopt);
    // No node has this id, so the export starts from nothing although the scene holds a node.
    b.scene().rootId = 77;

    const auto path = dir_ / "empty.gltf";
    GltfExporter{}.write(b.scene(), path, textOptions());
    const GltfFile f = test::readGltfText(path);
    // A scene entry is still written, without a node list, and stays the default scene.
    EXPECT_FALSE(f.doc.contains("nodes"));
    EXPECT_EQ(f.doc["scenes"], json::parse(R"([{"name":"scene"}])"));
    EXPECT_EQ(f.doc["scene"], 0);
    // The unbound mesh still has geometry, so the buffer exists.
    EXPECT_EQ(f.doc["buffers"][0]["byteLength"], 84);

    // No geometry at all: no buffer (a zero-length buffer is not valid glTF) and no buffer file.
    render::Scene nothing;
    // Uses a file name of its own, so that a nothing.bin could come from this write alone.
    GltfExporter{}.write(nothing, dir_ / "nothing.gltf", textOptions());
    EXPECT_FALSE(test::readGltfText(dir_ / "nothing.gltf").doc.contains("buffers"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "nothing.bin"));
    const GltfFile g = writeGlb(nothing);
    EXPECT_FALSE(g.doc.contains("buffers"));
    EXPECT_TRUE(g.bin.empty());
}

// Each node with a mesh gets a scene holding a flat copy of it, placed where the hierarchy puts
// it. Translations add up along the chain: World (1, 0, 0) and A (0, 2, 0) give (1, 2, 0), and B
// adds 3 along z. World has no mesh and so gets no scene.
TEST_F(GltfExporterTest, MultiSceneMakesOneScenePerBoundNode) {
    RenderSceneBuilder b;
    const auto mat = b.material("m");
    const auto tri = b.triangle("tri");
    const auto root = b.node("World", std::nullopt, {1, 0, 0});
    const auto a = b.node("A", root, {0, 2, 0}, {{tri, mat}});
    b.node("B", a, {0, 0, 3}, {{tri, mat}, {tri, mat}});
    b.nodeRef(a).extras = render::SharedJson(json{{"kind", "barrel"}});

    ExportOptions options = textOptions();
    options.multi_scene = true;
    const json d = writeText(b.scene(), options).doc;
    const json& n = d["nodes"];
    // World, A and B come first at 0 to 2, so the copies of A and B land at 3 and 4.
    ASSERT_EQ(n.size(), 5u);  // the hierarchy stays, then one copy per bound node
    const float s = 0.01f;
    // The copy has no parent, so its matrix holds the whole chain times the unit scale. The
    // comparison covers the full object: the copy has no children and no extras, which go to the
    // scene instead.
    EXPECT_EQ(n[3], (json{{"name", "A"}, {"mesh", 0}, {"matrix", {s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, s, 2 * s, 0, 1}}}));
    EXPECT_EQ(n[4]["name"], "B");
    EXPECT_EQ(n[4]["matrix"], (json{s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, s, 2 * s, static_cast<float>(0.03), 1}));
    EXPECT_EQ(n[4]["mesh"], 2);  // several bindings: another mesh of its own
    // The copy of A shares mesh 0 with A. B has two bindings and thus a mesh of its own, 1, and
    // its copy adds another, 2.
    EXPECT_EQ(d["meshes"].size(), 3u);
    // Scene names join the node names from below the root down to the bound node, here with the
    // default separator.
    EXPECT_EQ(d["scenes"], json::parse(R"([{"name":"A","nodes":[3],"extras":{"kind":"barrel"}},
                                           {"name":"A > B","nodes":[4]}])"));
    EXPECT_EQ(d["scene"], 0);

    options.scene_name_separator = "/";
    options.bake_unit_scale = true;
    const json baked = writeText(b.scene(), options).doc;
    EXPECT_EQ(baked["scenes"][1]["name"], "A/B");
    // Baked vertices are already scaled, so the matrix keeps a unit diagonal and just the
    // translation is scaled.
    EXPECT_EQ(baked["nodes"][4]["matrix"], (json{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, s, 2 * s, 3 * s, 1}));

    RenderSceneBuilder unbound;
    unbound.node("root", std::nullopt);
    const json none = writeText(unbound.scene(), options).doc;
    // With nothing bound there are no scenes, and a default scene index would point at nothing, so
    // both keys are missing.
    EXPECT_FALSE(none.contains("scenes"));
    EXPECT_FALSE(none.contains("scene"));
}

TEST_F(GltfExporterTest, ConvertsNodeExtras) {
    struct Case {
        // Set on a node as its extras before the export.
        json extras;
        std::optional<json> written;  // none: no "extras"
    };
    // An absent "extras" and one that is null are different results. Null, {} and [] at the top
    // write nothing, while [null] is written as null because it turns empty only when its element
    // is dropped.
    const Case cases[] = {
        {json(), std::nullopt},
        {json::object(), std::nullopt},
        {json::array(), std::nullopt},
        {json(""), json("")},
        {json(-1), json(-1)},
        {json(2.5), json(2.5)},
        {json(true), json(true)},
        {json::parse(R"({"a":[1,"x",{"b":false}],"c":0.5})"), json::parse(R"({"a":[1,"x",{"b":false}],"c":0.5})")},
        // As the glTF document keeps them: nulls are dropped, a container left empty becomes null.
        {json::parse(R"({"a":null,"b":[null,1],"c":{},"d":[null]})"), json::parse(R"({"b":[1],"c":null,"d":null})")},
        {json::parse("[null]"), json()},
    };
    RenderSceneBuilder b;
    const auto root = b.node("root", std::nullopt);
    std::vector<std::uint64_t> ids;
    for (const auto& c : cases) {
        ids.push_back(b.node("n", root));
        b.nodeRef(ids.back()).extras = render::SharedJson(c.extras);
    }
    const json d = writeText(b.scene()).doc;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].extras.dump());
        // Node 0 is the root, and its children follow in the order they were added, so case i is
        // node i + 1.
        const json& node = d["nodes"][i + 1];
        if (cases[i].written) {
            // Stops here if the key is missing, because reading an absent key from a const JSON
            // object is undefined behaviour. It also tells a written null from no extras.
            ASSERT_TRUE(node.contains("extras"));
            EXPECT_EQ(node["extras"], *cases[i].written);
        } else {
            EXPECT_FALSE(node.contains("extras"));
        }
    }
}

// Detector cell and channel ids are 64-bit: every integer is written as its exact decimal text, also
// beyond 2^53 where a reader working in doubles would round it.
TEST_F(GltfExporterTest, ExtrasIntegersKeepAll64Bits) {
    RenderSceneBuilder b;
    const auto root = b.node("root", std::nullopt);
    // The ends of both ranges are included: 2^64 - 1 fits just an unsigned integer and -2^63 just
    // a signed one, so neither type alone can carry all the values.
    b.nodeRef(root).extras = render::SharedJson(json::parse(
        R"({"cell_id":5000000000,"channel":3000000000,"above_2_53":9007199254740993,)"
        R"("largest":18446744073709551615,"negative":-5000000000,"smallest":-9223372036854775808})"));
    // GLB and text output are both checked, against the value that was set.
    EXPECT_EQ(writeGlb(b.scene()).doc["nodes"][0]["extras"], b.nodeRef(root).extras.get());
    EXPECT_EQ(writeText(b.scene()).doc["nodes"][0]["extras"], b.nodeRef(root).extras.get());
    const std::string text = fileText(dir_ / "out.gltf");
    // Searches the written text, so the result does not depend on how a parser reads numbers. 2^53
    // + 1 is the first positive integer a double cannot hold; passing through one would end it in
    // 992.
    EXPECT_NE(text.find(R"("above_2_53":9007199254740993)"), std::string::npos);
    EXPECT_NE(text.find(R"("largest":18446744073709551615)"), std::string::npos);
}

// The GLB's JSON chunk is the document printed with two spaces per level, as the JSON library indents.
TEST_F(GltfExporterTest, GlbJsonChunkIsIndentedByTwoSpaces) {
    RenderSceneBuilder b;
    const auto mat = b.material("steel");
    const auto tri = b.triangle("tri");
    const auto root = b.node("root", std::nullopt, {}, {{tri, mat}});
    b.nodeRef(b.node("child", root, {}, {{tri, mat}})).extras = render::SharedJson(json::parse(R"({"a":[1,{"b":"x"}],"e":{}})"));
    GltfExporter{}.write(b.scene(), dir_ / "out.glb", ExportOptions{});
    const auto bytes = readFileBytes(dir_ / "out.glb");
    // The JSON starts at byte 20, after the 12-byte file header and the 8-byte chunk header. The
    // chunk's length is the 32-bit number at byte 12.
    std::string chunk(bytes.begin() + 20, bytes.begin() + 20 + test::u32At(bytes, 12));
    // That length includes the padding, which is spaces in a JSON chunk; they are trimmed before
    // comparing.
    chunk.erase(chunk.find_last_not_of(' ') + 1);
    // The JSON library prints object keys in sorted order, so this pins the key order as well as
    // the indentation.
    EXPECT_EQ(chunk, json::parse(chunk).dump(2));
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // check.
    EXPECT_EQ(chunk.rfind("{\n  \"accessors\": [\n    {\n      \"bufferView\": 0,\n", 0), 0u);
}

// A pipe cannot have the GLB's lengths written over: the document's text is measured first, and the
// bytes that come through are those of a regular file.
TEST_F(GltfExporterTest, GlbThroughAPipeEqualsTheFile) {
    RenderSceneBuilder b;
    const auto mat = b.material("steel");
    b.node("root", std::nullopt, {}, {{b.cube("cube"), mat}});
    // The regular file is the reference for the bytes that come through the pipe.
    GltfExporter{}.write(b.scene(), dir_ / "file.glb", ExportOptions{});
    const auto pipe = dir_ / "pipe.glb";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::vector<std::uint8_t> received;
    // The reader needs its own thread: opening a pipe blocks until the other end is opened too, so
    // doing both on one thread would hang.
    std::thread reader([&] {
        std::ifstream in(pipe, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), {});
    });
    GltfExporter{}.write(b.scene(), pipe, ExportOptions{});
    // The reader finishes at end of file, which comes when the exporter closes the pipe. Joining
    // first also makes it valid to read received from this thread.
    reader.join();
    EXPECT_EQ(received, readFileBytes(dir_ / "file.glb"));
}

// A text that cannot be printed as JSON stops the export before the output is opened: an existing file
// stays as it was.
TEST_F(GltfExporterTest, InvalidUtf8LeavesAnExistingFileAlone) {
    RenderSceneBuilder b;
    // The byte FF cannot occur in UTF-8. The space after it ends the hex escape.
    b.node("bad \xFF name", std::nullopt);
    for (const ExportOptions& options : {ExportOptions{}, textOptions()}) {
        const auto path = dir_ / "kept.gltf";
        // Written afresh on each pass; the temporary stream closes with the statement, so the old
        // content is in place before the export.
        std::ofstream(path) << "previous";
        // The JSON library's own exception comes through, not an Error with a code.
        EXPECT_THROW(GltfExporter{}.write(b.scene(), path, options), json::type_error);
        EXPECT_EQ(fileText(path), "previous");
    }
}

TEST_F(GltfExporterTest, OutputKindFollowsTheFormat) {
    RenderSceneBuilder b;
    b.triangle("t");
    b.node("root", std::nullopt);
    ExportOptions obj;
    // Obj stands for a format that leaves the choice to the file name.
    obj.format = ExportFormat::Obj;
    // Only Glb and Gltf decide alone; otherwise the exact extension ".glb" means binary.
    GltfExporter{}.write(b.scene(), dir_ / "upper.GLB", obj);
    // The upper-case extension does not match, so this is a text document with its buffer in
    // upper.bin.
    EXPECT_EQ(test::readGltfText(dir_ / "upper.GLB").doc["buffers"][0]["uri"], "upper.bin");
    GltfExporter{}.write(b.scene(), dir_ / "lower.glb", obj);
    // One triangle takes 84 bytes: three vertices of 24 and three indices of 4.
    EXPECT_EQ(test::readGlb(dir_ / "lower.glb").bin.size(), 84u);
    GltfExporter{}.write(b.scene(), dir_ / "named.gltf", ExportOptions{});  // Glb wins over ".gltf"
    EXPECT_EQ(test::readGlb(dir_ / "named.gltf").bin.size(), 84u);

    // The buffer file's URI is encoded so that it names the file.
    GltfExporter{}.write(b.scene(), dir_ / "a b#1.gltf", textOptions());
    const json d = json::parse(readFileBytes(dir_ / "a b#1.gltf"));
    EXPECT_EQ(d["buffers"][0]["uri"], "a%20b%231.bin");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "a b#1.bin"));
}

TEST_F(GltfExporterTest, UnwritableOutputFailsWithQV0600) {
    RenderSceneBuilder b;
    b.triangle("t");
    b.node("root", std::nullopt);
    // Expects an Error with the exact message. Its context is the path the caller asked for, even
    // where the message names the buffer file as the one that failed. A missing exception is
    // recorded without ending the test, so the later cases still run.
    const auto expectFailure = [&](const std::filesystem::path& path, ExportOptions options, const std::string& message) {
        SCOPED_TRACE(path.string());
        try {
            GltfExporter{}.write(b.scene(), path, options);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), "QV0600");
            EXPECT_EQ(e.what(), message);
            EXPECT_EQ(e.context(), path.string());
        }
    };
    const auto missing = dir_ / "no-such-dir";
    // The file's own reason follows: the buffer file of a text glTF is the first one opened.
    expectFailure(missing / "x.gltf", textOptions(),
                  "failed to write glTF to '" + (missing / "x.gltf").string() + "': failed to open file for writing: " +
                      (missing / "x.bin").string() + ": No such file or directory");
    // A GLB has no separate buffer file, so its own path appears twice in the message.
    expectFailure(missing / "x.glb", {},
                  "failed to write glTF to '" + (missing / "x.glb").string() + "': failed to open file for writing: " +
                      (missing / "x.glb").string() + ": No such file or directory");
    // A full device accepts the open and fails the write: neither kind may report success.
    expectFailure("/dev/full", {}, "failed to write glTF to '/dev/full': failed to write file: /dev/full: No space left "
                                   "on device");
    // The buffer file of a text glTF must not overwrite the document itself.
    const auto self = dir_ / "scene.bin";
    // Replacing the extension of scene.bin gives scene.bin again, so document and buffer would
    // share one file.
    expectFailure(self, textOptions(), "failed to write glTF to '" + self.string() + "': its buffer file would overwrite it");
    // The clash is found before anything is opened, so no file is left behind.
    EXPECT_FALSE(std::filesystem::exists(self));
    // A unit scale that positions cannot be multiplied by is refused before the output is opened.
    const auto kept = dir_ / "kept.glb";
    std::ofstream(kept) << "previous";
    // NaN and 0 are not positive numbers, nor is -1, and 1e39 lies above the largest
    // single-precision value, about 3.4e38. The message has no file in it because the option is at
    // fault, but the context is still the output path.
    for (const double scale : {std::numeric_limits<double>::quiet_NaN(), 0.0, -1.0, 1e39}) {
        ExportOptions options;
        options.unit_scale = scale;
        expectFailure(kept, options,
                      fmt::format("unit_scale must be a positive number that single precision holds (1.1754944e-38 "
                                  "to 3.4028235e+38), got {}",
                                  scale));
    }
    // Checked after all four refusals, since any one of them could have truncated the file.
    EXPECT_EQ(fileText(kept), "previous");
}

}  // namespace
}  // namespace quarvel::ir
