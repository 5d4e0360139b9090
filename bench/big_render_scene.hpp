/*
 * Fills a render::Scene in dependency order: eight materials, then the meshes, then a tree of
 * root, groups and leaves. Ids come from the scene's own counters, and a leaf refers to its mesh
 * and material by id, so vertex data is stored once per mesh however many leaves use it. Parent
 * and child links are written on both sides.
 */
#pragma once

// A large render scene as a tessellated detector gives: many nodes sharing a modest set of meshes.

#include "ir/render_scene.hpp"

#include <cmath>
#include <cstddef>
#include <string>

namespace quarvel::bench {

namespace render = quarvel::ir::render;

// `nodeCount` leaves in groups of 100 under the root, each binding one of `meshCount` meshes of about
// `vertexCount` vertices.
inline render::Scene bigScene(std::size_t nodeCount, std::size_t meshCount, std::size_t vertexCount) {
    render::Scene scene;
    for (std::uint64_t i = 0; i < 8; ++i) {
        render::Material m;
        m.id = scene.nextMaterialId++;
        m.name = "material " + std::to_string(i);
        scene.materials.try_emplace(m.id, m);
    }
    for (std::size_t i = 0; i < meshCount; ++i) {
        render::MeshAsset mesh;
        mesh.id = scene.nextMeshId++;
        mesh.name = "mesh " + std::to_string(i);
        for (std::size_t v = 0; v < vertexCount; ++v) {
            const float a = static_cast<float>(v) * 0.01f;
            mesh.vertices.push_back({{std::cos(a) * 10, std::sin(a) * 10, static_cast<float>(v % 7)},
                                     {std::cos(a), std::sin(a), 0}});
        }
        // A strip of overlapping triangles: 500 vertices give 498 of them. Testing v + 2 <
        // vertexCount keeps counts below 2 from wrapping round.
        for (std::uint32_t v = 0; v + 2 < vertexCount; ++v) mesh.indices.insert(mesh.indices.end(), {v, v + 1, v + 2});
        scene.meshAssets.try_emplace(mesh.id, std::move(mesh));
    }
    render::Node root;
    root.id = scene.rootId = scene.nextNodeId++;
    root.name = "world";
    scene.nodes.try_emplace(root.id, root);
    std::uint64_t group = 0;
    for (std::size_t i = 0; i < nodeCount; ++i) {
        // True at i = 0, so `group` is set before the first leaf needs it.
        if (i % 100 == 0) {
            render::Node g;
            g.id = group = scene.nextNodeId++;
            g.name = "group " + std::to_string(i / 100);
            g.parentId = scene.rootId;
            scene.nodes.at(scene.rootId).children.push_back(g.id);
            scene.nodes.try_emplace(g.id, g);
        }
        render::Node leaf;
        leaf.id = scene.nextNodeId++;
        leaf.name = "leaf " + std::to_string(i);
        leaf.parentId = group;
        leaf.localTransform[12] = static_cast<float>(i % 100);
        // Relies on mesh and material ids that start at 1, and on a meshCount above 0. With 200
        // meshes, leaf 250 binds mesh 51 and material 3.
        leaf.meshBindings.push_back({1 + i % meshCount, 1 + i % 8});
        scene.nodes.at(group).children.push_back(leaf.id);
        scene.nodes.try_emplace(leaf.id, std::move(leaf));
    }
    return scene;
}

}  // namespace quarvel::bench
