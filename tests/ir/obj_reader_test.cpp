// Loads an OBJ export with a real OBJ reader (tinyobjloader, through tests/tools/read_obj.py) and checks
// that the reader sees the geometry, the normals and the materials that were meant.

#include "ir/obj_exporter.hpp"

#include "support/obj_reader.hpp"
#include "support/render_scene_builder.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <string>

namespace quarvel::ir {
namespace {

using nlohmann::json;

// Limited to a scale per axis and a translation, which keeps the expected positions and normals
// simple enough to compute by hand further down.
struct Placement {
    std::array<float, 3> scale;  // the node's world transform: this diagonal, then the translation
    std::array<float, 3> translation;
};

// Fills a column-major 4x4 matrix: i * 5 gives the diagonal elements 0, 5 and 10, and 12 + i the
// translation in 12 to 14. Element 15 stays 1 from the identity.
render::Matrix4f matrix(const Placement& p) {
    render::Matrix4f m = render::identityMatrix4f();
    for (int i = 0; i < 3; ++i) {
        m[static_cast<std::size_t>(i * 5)] = p.scale[static_cast<std::size_t>(i)];
        m[static_cast<std::size_t>(12 + i)] = p.translation[static_cast<std::size_t>(i)];
    }
    return m;
}

TEST(ObjReaderTest, RealReaderSeesTheExportedSceneWithoutComplaint) {
    test::RenderSceneBuilder b;
    const auto steel = b.material("steel", {0.6f, 0.6f, 0.65f, 1});
    // Comes back as the specular value: 0.9 in all three channels for steel, 0 for the two
    // materials that leave it unset.
    b.materialRef(steel).metallicFactor = 0.9f;
    const auto glass = b.material("glass", {0.9f, 0.9f, 1, 0.3f});
    const auto lamp = b.material("lamp", {1, 1, 0.5f, 1});
    // Brighter than 1 on purpose of the input alone: the values below don't check it, but the
    // reader must accept the file without a warning.
    b.materialRef(lamp).emissiveFactor = {2, 2, 1};
    const auto cube = b.cube("cube");
    // About 0.7071, which makes (r, 0, r) a unit vector. It leans between two axes, so an uneven
    // scale changes its direction, whereas a normal along an axis would keep its line.
    const float r = std::sqrt(0.5f);
    const auto slanted = b.mesh("slanted", {{{0, 0, 0}, {r, 0, r}}, {{1, 0, 0}, {r, 0, r}}, {{0, 1, 0}, {r, 0, r}}},
                                {0, 1, 2});

    struct Object {
        const char* node;
        Placement placement;
        std::uint64_t mesh;
        std::uint64_t material;  // 0: none
    };
    // "usemtl" holds until the next one, so only an object ahead of all others goes without a material.
    const Object objects[] = {
        {"bare", {{1, 1, 4}, {0, 0, -20}}, slanted, 0},
        {"box", {{2, 1, 0.5f}, {100, 0, 0}}, cube, steel},
        {"pane", {{-3, 1, 1}, {0, 50, 0}}, slanted, glass},
        {"pane", {{-3, 1, 1}, {0, 50, 0}}, cube, lamp},
    };
    const auto world = b.node("world", std::nullopt);
    std::uint64_t previous = 0;
    for (const auto& o : objects) {
        // Consecutive objects of one node are that node's bindings, in order.
        if (previous != 0 && b.nodeRef(previous).name == o.node) {
            // Adds a second binding to the node just made, so the two "pane" rows share one node
            // and its transform yet are expected as two shapes of the same name.
            b.nodeRef(previous).meshBindings.push_back({o.mesh, o.material});
            continue;
        }
        previous = b.node(o.node, world, {}, {{o.mesh, o.material}});
        // The placement is written straight into the world transform while the translation given
        // to the builder stays at its default, so the positions checked below must come from this
        // matrix.
        b.nodeRef(previous).worldTransform = matrix(o.placement);
    }
    const double scale = 0.01;
    ExportOptions options;
    options.format = ExportFormat::Obj;
    options.bake_unit_scale = true;
    options.unit_scale = scale;
    test::TempDir dir;
    const auto path = dir / "detector.obj";
    ObjExporter{}.write(b.scene(), path, options);

    const json seen = test::readObjWithRealReader(path);
    // Has to stop the test if it fails: reading an absent key through operator[] of a const json
    // is undefined.
    ASSERT_TRUE(seen.contains("ok"));
    EXPECT_TRUE(seen["ok"].get<bool>());
    EXPECT_EQ(seen["error"], "");
    EXPECT_EQ(seen["warning"], "");

    const json& materials = seen["materials"];
    ASSERT_EQ(materials.size(), 3u);
    // Listed in the order the materials were added, since the loop compares by index. The fourth
    // colour component is expected as dissolve, such as 0.3 for glass.
    const struct {
        const char* name;
        std::array<double, 3> diffuse;
        double specular;
        double dissolve;
    } expectedMaterials[] = {{"steel", {0.6, 0.6, 0.65}, 0.9, 1}, {"glass", {0.9, 0.9, 1}, 0, 0.3},
                             {"lamp", {1, 1, 0.5}, 0, 1}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& e = expectedMaterials[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(materials[i]["name"], e.name);
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(materials[i]["diffuse"][c].get<double>(), e.diffuse[c], 1e-6);
            EXPECT_NEAR(materials[i]["specular"][c].get<double>(), e.specular, 1e-6);
        }
        EXPECT_NEAR(materials[i]["dissolve"].get<double>(), e.dissolve, 1e-6);
    }

    const json& shapes = seen["shapes"];
    const json& vertices = seen["vertices"];
    const json& normals = seen["normals"];
    // One shape per binding, not per node: three nodes carry geometry, but four shapes are
    // expected.
    ASSERT_EQ(shapes.size(), std::size(objects));
    for (std::size_t k = 0; k < std::size(objects); ++k) {
        const Object& o = objects[k];
        SCOPED_TRACE(k);
        const json& shape = shapes[k];
        EXPECT_EQ(shape["name"], o.node);
        const auto& mesh = b.scene().meshAssets.at(o.mesh);
        ASSERT_EQ(shape["corners"].size(), mesh.indices.size());
        // Expects a list with a 3 for each triangle, so faces must be neither merged nor dropped.
        EXPECT_EQ(shape["faceSizes"], json(std::vector<int>(mesh.indices.size() / 3, 3)));
        const json& materialIds = shape["materialIds"];
        for (const auto& id : materialIds) {
            if (o.material == 0) {
                // The reader reports -1 for a face without a material.
                EXPECT_EQ(id, -1);
            } else {
                ASSERT_GE(id.get<int>(), 0);
                // The reader numbers materials by their place in its own list, which differs from
                // the scene's ids, so the two are matched by name.
                EXPECT_EQ(materials[id.get<std::size_t>()]["name"], b.scene().materials.at(o.material).name);
            }
        }
        // Every corner names the vertex and normal of the mesh index it came from, placed in the world.
        for (std::size_t i = 0; i < mesh.indices.size(); ++i) {
            const json& corner = shape["corners"][i];
            const auto v = corner[0].get<std::size_t>();
            // Position and normal share one index, which is why v can address both arrays below.
            // The third entry is the texture coordinate, and -1 means there is none.
            EXPECT_EQ(corner[1], corner[0]);
            EXPECT_EQ(corner[2], -1);
            const render::Vertex& source = mesh.vertices.at(mesh.indices[i]);
            std::array<double, 3> n{};
            double length = 0;
            for (std::size_t c = 0; c < 3; ++c) {
                // Normals transform by the inverse transpose, which for a diagonal matrix is a
                // division by the scale. For "bare", scaled by 4 in z, (0.707, 0, 0.707) becomes
                // (0.707, 0, 0.177) and about (0.970, 0, 0.243) at unit length. The -3 of "pane"
                // turns the x component round.
                n[c] = source.normal[c] / o.placement.scale[c];
                length += n[c] * n[c];
            }
            for (std::size_t c = 0; c < 3; ++c) {
                // The unit scale applies after the placement and so covers the translation too:
                // the box's offset of 100 ends up as 1. It is uniform and positive, so it leaves
                // the normals alone.
                const double position =
                    (source.position[c] * o.placement.scale[c] + o.placement.translation[c]) * scale;
                // The tolerance grows with the coordinate above 1 and stays at 1e-5 below it, in
                // line with the limited digits of a float.
                EXPECT_NEAR(vertices.at(3 * v + c).get<double>(), position, 1e-5 * std::max(1.0, std::fabs(position)));
                EXPECT_NEAR(normals.at(3 * v + c).get<double>(), n[c] / std::sqrt(length), 1e-5);
            }
        }
    }
}

}  // namespace
}  // namespace quarvel::ir
