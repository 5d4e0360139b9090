/*
 * Pins the default values of a render scene, a material and a node, and shows that copying a scene
 * copies the mesh records inside it. The copy test stores meshes under ids out of numeric order,
 * changes one vertex in the copy and then reads the same vertex in the source.
 */
#include "ir/render_scene.hpp"

#include <gtest/gtest.h>

namespace quarvel::ir::render {
namespace {

TEST(RenderSceneTest, DefaultsAreAnEmptySceneAndAnOpaqueGreyMaterial) {
    const Scene scene;
    EXPECT_EQ(scene.rootId, 0u);
    EXPECT_TRUE(scene.nodes.empty() && scene.meshAssets.empty() && scene.materials.empty());
    EXPECT_EQ(scene.nextNodeId, 1u);
    EXPECT_EQ(scene.nextMeshId, 1u);
    EXPECT_EQ(scene.nextMaterialId, 1u);

    const Material m;
    EXPECT_EQ(m.baseColorFactor, (std::array<float, 4>{0.8f, 0.8f, 0.8f, 1.0f}));
    EXPECT_EQ(m.metallicFactor, 0.0f);
    EXPECT_EQ(m.roughnessFactor, 0.5f);
    EXPECT_EQ(m.emissiveFactor, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(m.alphaMode, "OPAQUE");
    EXPECT_EQ(m.alphaCutoff, 0.5f);
    EXPECT_FALSE(m.doubleSided);
    EXPECT_FALSE(m.ior || m.transmission || m.clearcoat || m.clearcoatRoughness || m.anisotropyStrength ||
                 m.anisotropyRotation || m.specularFactor || m.specularColorFactor);

    const Node n;
    EXPECT_EQ(n.localTransform, identityMatrix4f());
    EXPECT_EQ(n.worldTransform, identityMatrix4f());
    EXPECT_FALSE(n.parentId.has_value());
    EXPECT_TRUE(n.extras.is_null());
}

TEST(RenderSceneTest, CopiesAreDeepAndKeepInsertionOrder) {
    Scene scene;
    for (std::uint64_t id : {5u, 2u, 9u}) {
        MeshAsset mesh;
        mesh.id = id;
        mesh.vertices = {{{1, 2, 3}, {0, 0, 1}}, {{4, 5, 6}, {0, 1, 0}}, {{7, 8, 9}, {1, 0, 0}}};
        mesh.lodHint = LodHint{{0.1f, 0.2f, 0.3f}, 2.5f};
        scene.meshAssets.try_emplace(id, mesh);
    }
    // Three vertices of six floats each make 3 * 6 * 4 = 72 bytes, so a Vertex has no padding
    // between or after its two triples.
    EXPECT_EQ(scene.meshAssets.at(5).vertices.size() * sizeof(Vertex), 72u);

    Scene copy = scene;
    EXPECT_EQ(copy, scene);
    copy.meshAssets.at(2).vertices[0].position[0] = 100;
    EXPECT_NE(copy, scene);
    EXPECT_EQ(scene.meshAssets.at(2).vertices[0].position[0], 1);
    std::vector<std::uint64_t> order;
    for (const auto& [id, mesh] : copy.meshAssets) order.push_back(id);
    // The ids went in as 5, 2, 9; a map sorted by key would give 2, 5, 9 here.
    EXPECT_EQ(order, (std::vector<std::uint64_t>{5, 2, 9}));
}

}  // namespace
}  // namespace quarvel::ir::render
