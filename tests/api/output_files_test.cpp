// Files written through the public API keep what the scene holds: numbers that read back exactly.

#include "api/api_test_support.hpp"
#include "api/handle_access.hpp"
#include "support/obj_reader.hpp"
#include "support/temp_dir.hpp"
#include "tessellation/pass_test_scene.hpp"

#include <quarvel/pipeline.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

namespace quarvel {
namespace {

namespace sem = ir::semantic;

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
