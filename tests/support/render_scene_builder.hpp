#pragma once

// Small render scenes for tests: ids come from the scene's counters, as producers hand them out.

#include "ir/render_scene.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarvel::test {

class RenderSceneBuilder {
public:
    // A material with the default values and this name and base colour.
    std::uint64_t material(std::string name, std::array<float, 4> baseColor = {0.8f, 0.8f, 0.8f, 1.0f}) {
        ir::render::Material m;
        m.id = scene_.nextMaterialId++;
        m.name = std::move(name);
        m.baseColorFactor = baseColor;
        const auto id = m.id;
        scene_.materials.try_emplace(id, std::move(m));
        return id;
    }

    std::uint64_t mesh(std::string name, std::vector<ir::render::Vertex> vertices, std::vector<std::uint32_t> indices) {
        ir::render::MeshAsset m;
        m.id = scene_.nextMeshId++;
        m.name = std::move(name);
        m.vertices = std::move(vertices);
        m.indices = std::move(indices);
        const auto id = m.id;
        scene_.meshAssets.try_emplace(id, std::move(m));
        return id;
    }

    // One counter-clockwise triangle in the z = 0 plane, normals +z, corner at `origin`, legs of `size`.
    std::uint64_t triangle(std::string name, std::array<float, 3> origin = {0, 0, 0}, float size = 1) {
        const auto [x, y, z] = origin;
        return mesh(std::move(name),
                    {{{x, y, z}, {0, 0, 1}}, {{x + size, y, z}, {0, 0, 1}}, {{x, y + size, z}, {0, 0, 1}}},
                    {0, 1, 2});
    }

    // A cube from -1 to 1: 24 vertices (flat normals per face) and 12 counter-clockwise triangles.
    std::uint64_t cube(std::string name) {
        std::vector<ir::render::Vertex> vertices;
        std::vector<std::uint32_t> indices;
        for (int axis = 0; axis < 3; ++axis) {
            for (const float sign : {-1.0f, 1.0f}) {
                const int u = (axis + 1) % 3;
                const int v = (axis + 2) % 3;
                const auto base = static_cast<std::uint32_t>(vertices.size());
                for (const auto& [du, dv] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
                    ir::render::Vertex vertex;
                    vertex.position[axis] = sign;
                    vertex.position[u] = static_cast<float>(du) * sign;  // flips the winding with the side
                    vertex.position[v] = static_cast<float>(dv);
                    vertex.normal[axis] = sign;
                    vertices.push_back(vertex);
                }
                for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(base + i);
            }
        }
        return mesh(std::move(name), std::move(vertices), std::move(indices));
    }

    // A node placed by a translation under `parent` (none: the root); its world transform adds the
    // parent's translation, which is exact for scenes built only from translations.
    std::uint64_t node(std::string name, std::optional<std::uint64_t> parent, std::array<float, 3> translation = {},
                       std::vector<ir::render::MeshBinding> bindings = {}) {
        ir::render::Node n;
        n.id = scene_.nextNodeId++;
        n.name = std::move(name);
        n.localTransform[12] = translation[0];
        n.localTransform[13] = translation[1];
        n.localTransform[14] = translation[2];
        n.worldTransform = n.localTransform;
        n.parentId = parent;
        n.meshBindings = std::move(bindings);
        if (parent) {
            auto& p = scene_.nodes.at(*parent);
            p.children.push_back(n.id);
            for (int i = 12; i < 15; ++i) n.worldTransform[i] += p.worldTransform[i];
        } else {
            scene_.rootId = n.id;
        }
        const auto id = n.id;
        scene_.nodes.try_emplace(id, std::move(n));
        return id;
    }

    ir::render::Node& nodeRef(std::uint64_t id) { return scene_.nodes.at(id); }
    ir::render::Material& materialRef(std::uint64_t id) { return scene_.materials.at(id); }
    ir::render::Scene& scene() { return scene_; }

private:
    ir::render::Scene scene_;
};

}  // namespace quarvel::test
