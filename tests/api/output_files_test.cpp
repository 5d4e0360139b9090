// Files written through the public API are valid whatever the configuration that loads and the scene
// that is read, and keep what the scene holds: mistakes in either are reported, not written.

#include "api/api_test_support.hpp"
#include "api/handle_access.hpp"
#include "support/obj_reader.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"
#include "tessellation/pass_test_scene.hpp"

#include <quarvel/pipeline.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quarvel {
namespace {

namespace sem = ir::semantic;

namespace fs = std::filesystem;

// Runs the pinned glTF validator over the files; its report when any has an error.
std::optional<std::string> gltfErrors(const std::vector<fs::path>& files) {
    std::string command = "node " + test::quoted((fs::path(QUARVEL_SOURCE_DIR) / "tests/tools/validate_gltf.js").string());
    for (const auto& file : files) command += " " + test::quoted(file.string());
    const auto [status, output] = test::run(command);
    if (status == 0) return std::nullopt;
    return output;
}

// The diagnostics with `code`, as "message @ context".
std::vector<std::string> withCode(const DiagnosticList& list, std::string_view code) {
    std::vector<std::string> found;
    for (const auto& d : list.items()) {
        if (d.code == code) found.push_back(d.message + " @ " + d.context);
    }
    return found;
}

// A box world holding one part, "part", made of m1 wherever a rule puts it.
SemanticScene partScene(const sem::ShapeParams& part, const ir::Transform& placement) {
    test::PassScene s;
    const auto m = s.material("m1");
    const auto world = s.node("world", s.volume("World", s.shape(sem::Box{50, 50, 50}), m));
    s.node("part", s.volume("Part", s.shape(part), m), world, placement);
    return makeSemanticScene(sem::Scene(s.scene()));
}

// Mistakes a user makes by hand: values outside what glTF holds, unit scales no position can be
// multiplied by, shapes turned inside out, a placement that is no rotation. Each is reported with its
// code, and every file written passes the validator; a refused unit scale writes nothing.
TEST(OutputFilesTest, MistakesAreReportedAndEveryWrittenFileIsValid) {
    ir::Transform sheared = test::at(1, 2, 3);
    sheared[4] = 0.5;
    const struct {
        const char* what;
        const char* toml;  // added to a material m1 that a rule gives every node
        sem::ShapeParams part;
        ir::Transform placement;
        const char* code;
        const char* message;  // of the one diagnostic with the code
    } cases[] = {
        {"a colour given in 0-255", "base_color = [200, 100, 50]", sem::Box{1, 1, 1}, test::at(1, 0, 0), "QV0009",
         "material 'm1': base_color component 200 is not within 0–1 (colour components are 0–1, not 0–255); it is "
         "written as 1 @ materials.m1"},
        {"metallic above 1", "metallic = 2.0", sem::Box{1, 1, 1}, test::at(1, 0, 0), "QV0009",
         "material 'm1': metallic = 2 is not within 0–1; it is written as 1 @ materials.m1"},
        {"negative roughness", "roughness = -1.0", sem::Box{1, 1, 1}, test::at(1, 0, 0), "QV0009",
         "material 'm1': roughness = -1 is not within 0–1; it is written as 0 @ materials.m1"},
        {"ior below 1", "ior = 0.5", sem::Box{1, 1, 1}, test::at(1, 0, 0), "QV0009",
         "material 'm1': ior = 0.5 is not at least 1 (or 0); it is written as 1 @ materials.m1"},
        {"transmission above 1", "transmission = 3", sem::Box{1, 1, 1}, test::at(1, 0, 0), "QV0009",
         "material 'm1': transmission = 3 is not within 0–1; it is written as 1 @ materials.m1"},
        {"unit scale not a number", "[export.glb]\nunit_scale = nan", sem::Box{1, 1, 1}, test::at(1, 0, 0), "QV0010",
         "unit_scale must be a positive number that single precision holds (1.1754944e-38 to 3.4028235e+38), got "
         "nan @ export.glb"},
        {"unit scale not a number, baked", "[export.glb]\nunit_scale = nan\nbake_unit_scale = true", sem::Box{1, 1, 1},
         test::at(1, 0, 0), "QV0010",
         "unit_scale must be a positive number that single precision holds (1.1754944e-38 to 3.4028235e+38), got "
         "nan @ export.glb"},
        {"unit scale 0", "[export.gltf]\nunit_scale = 0", sem::Box{1, 1, 1}, test::at(1, 0, 0), "QV0010",
         "unit_scale must be a positive number that single precision holds (1.1754944e-38 to 3.4028235e+38), got 0 "
         "@ export.gltf"},
        {"tube with its radii swapped", "", sem::Tube{5, 3, 1}, test::at(1, 0, 0), "QV0511",
         "shape on node 'part' describes no solid (rMin 5 > rMax 3): skipped (fallback=skip) @ part"},
        {"box of negative half-length", "", sem::Box{1, 1, -2}, test::at(1, 0, 0), "QV0511",
         "shape on node 'part' describes no solid (dz -2 < 0): skipped (fallback=skip) @ part"},
        {"cone inverted at one end", "", sem::Cone{2, 1, 0, 1, 1}, test::at(1, 0, 0), "QV0511",
         "shape on node 'part' describes no solid (rMin1 2 > rMax1 1): skipped (fallback=skip) @ part"},
        {"polycone section inverted", "", sem::Pcon{0, sem::kFullTurn, {{0, 0, 2}, {1, 3, 2}}}, test::at(1, 0, 0),
         "QV0511", "shape on node 'part' describes no solid (rMin 3 > rMax 2 in section 2): skipped (fallback=skip) @ part"},
        {"a placement that is no rotation", "", sem::Box{1, 1, 1}, sheared, "QV0512",
         "placement of node 'part' is not a rotation and scale (its axes are 26.6 degrees from square); glTF files "
         "get the nearest rotation and scale @ part"},
    };
    const test::TempDir dir;
    std::vector<fs::path> written;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string toml = std::string("[[rules]]\nmaterial = \"m1\"\n[materials.m1]\n") + c.toml + "\n";
        DiagnosticList found = Config::checkString(toml);
        if (found.hasErrors()) {
            EXPECT_EQ(withCode(found, c.code), std::vector<std::string>{c.message});
            const Error refused = test::caughtError([&] { (void)Config::parse(toml); });
            EXPECT_EQ(refused.code(), c.code) << "such a configuration is not loaded, so nothing is written with it";
            continue;
        }
        const Config config = Config::parse(toml).config;
        const RenderResult built = build(partScene(c.part, c.placement), config.scene());
        found.append(built.diags);
        EXPECT_EQ(withCode(found, c.code), std::vector<std::string>{c.message});
        for (const char* file : {"plain.glb", "baked.glb"}) {
            const fs::path path = dir / (std::to_string(written.size()) + "-" + file);
            const Config output = Config::parse(toml + (file == std::string("baked.glb") ? "[export.glb]\nbake_unit_scale = true\n" : "")).config;
            built.scene.write(path, output.output());
            written.push_back(path);
        }
    }
    EXPECT_EQ(gltfErrors(written), std::nullopt);
}

// Rotations given to twelve digits and one placement that is no rotation at all, read from a scene file:
// every node matrix of the GLB, alone or one scene per node, can be taken apart by the validator.
TEST(OutputFilesTest, NodeMatricesOfAReadSceneAreTranslationRotationAndScale) {
    const fs::path fixtures = fs::path(QUARVEL_TEST_DATA_DIR) / "fixtures";
    const SemanticScene scene = SemanticScene::read(fixtures / "glb_non_trs.json").scene;
    const auto [config, diagnostics] = Config::read(fixtures / "glb_non_trs.toml");
    const RenderResult built = build(scene, config.scene());
    EXPECT_EQ(withCode(built.diags, "QV0512"),
              std::vector<std::string>{"placement of node 'cell7' is not a rotation and scale (its axes are 48.5 degrees "
                                       "from square); glTF files get the nearest rotation and scale @ cell7"});
    const test::TempDir dir;
    built.scene.write(dir / "hierarchy.glb", config.output());
    const Config multi = Config::parse("[export.glb]\nunit_scale = 100.0\nmulti_scene = true\n").config;
    built.scene.write(dir / "per-node.glb", multi.output());
    EXPECT_EQ(gltfErrors({dir / "hierarchy.glb", dir / "per-node.glb"}), std::nullopt);
}

// A foil 20 micrometres thick, 12.35 metres out, written in metres: six significant digits would put
// both of its faces at 12.35 and flatten 8 of its 12 triangles.
TEST(OutputFilesTest, ObjKeepsEveryDigitOfAThinFoil) {
    test::PassScene s;
    const auto foil = s.node("foil", s.volume("Foil", s.shape(sem::Box{0.01, 50, 50}), s.material("Kapton")));
    s.nodeRef(foil).localTransform = test::at(12350, 0, 0);
    const SemanticScene scene = makeSemanticScene(sem::Scene(s.scene()));
    const Config config = Config::parse("[export.obj]\nunit_scale = 0.001\n").config;
    const RenderResult built = build(scene, config.scene());
    const test::TempDir dir;
    built.scene.write(dir / "foil.obj", config.output());

    const nlohmann::json seen = test::readObjWithRealReader(dir / "foil.obj");
    ASSERT_TRUE(seen.value("ok", false)) << seen.dump();
    // The world position times the unit scale, in single precision as it is written.
    const float scale = 0.001f;
    const std::set<float> xs = {(-0.01f + 12350.0f) * scale, (0.01f + 12350.0f) * scale};
    const std::set<float> yz = {-50.0f * scale, 50.0f * scale};
    const auto& vertices = seen["vertices"];
    ASSERT_EQ(vertices.size(), 24u * 3);
    std::set<float> seenXs;
    for (std::size_t v = 0; v < 24; ++v) {
        const auto x = vertices[3 * v].get<float>();
        EXPECT_TRUE(xs.contains(x)) << x;
        EXPECT_TRUE(yz.contains(vertices[3 * v + 1].get<float>()));
        EXPECT_TRUE(yz.contains(vertices[3 * v + 2].get<float>()));
        seenXs.insert(x);
    }
    EXPECT_EQ(seenXs, xs) << "both faces of the foil";

    const auto& corners = seen["shapes"].at(0)["corners"];
    ASSERT_EQ(corners.size(), 36u);
    const auto position = [&](std::size_t corner) {
        const auto v = corners[corner][0].get<std::size_t>();
        return std::array<double, 3>{vertices[3 * v], vertices[3 * v + 1], vertices[3 * v + 2]};
    };
    for (std::size_t t = 0; t < 12; ++t) {
        const auto a = position(3 * t), b = position(3 * t + 1), c = position(3 * t + 2);
        const std::array<double, 3> u = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const std::array<double, 3> w = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double area = std::hypot(u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]);
        EXPECT_GT(area, 0) << "triangle " << t;
    }
}

}  // namespace
}  // namespace quarvel
