#pragma once

// Small semantic scenes for the wedge cutaway tests: nodes placing shapes at chosen spots around the
// z axis, and lookups of what the pass made of them.

#include "ir/scene_operations.hpp"
#include "ir/semantic_scene.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::test {

class WedgeSceneBuilder {
public:
    ir::semantic::Scene scene;

    std::uint64_t material(const std::string& name) {
        const std::uint64_t id = nextMaterial_++;
        scene.materials.insert_or_assign(id, ir::semantic::Material{id, name, std::nullopt, 1.0});
        return id;
    }

    std::uint64_t shape(const ir::semantic::ShapeParams& params) {
        const std::uint64_t id = nextShape_++;
        scene.shapes.insert_or_assign(id, ir::semantic::Shape{id, params});
        return id;
    }

    std::uint64_t volume(const std::string& name, std::uint64_t shapeId, std::uint64_t materialId) {
        const std::uint64_t id = nextVolume_++;
        scene.logVols.insert_or_assign(id, ir::semantic::LogicalVolume{id, name, shapeId, materialId, {}});
        return id;
    }

    // A node placing `volumeId` at `local` in `parent` (the root when none; the first node made is the root).
    std::uint64_t node(const std::string& name, std::uint64_t volumeId, std::optional<std::uint64_t> parent = std::nullopt,
                       const ir::Transform& local = ir::identityTransform()) {
        const std::uint64_t id = nextNode_++;
        ir::semantic::Node n;
        n.id = id;
        n.name = name;
        n.logVolId = volumeId;
        n.localTransform = local;
        if (scene.nodes.empty()) {
            scene.rootId = id;
        } else {
            n.parentId = parent.value_or(scene.rootId);
            scene.nodes.at(*n.parentId).children.push_back(id);
        }
        scene.nodes.insert_or_assign(id, n);
        return id;
    }

    // Shape, volume "<name>_lv" of the first material (0 when there is none) and node in one go.
    std::uint64_t place(const std::string& name, const ir::semantic::ShapeParams& params,
                        std::optional<std::uint64_t> parent = std::nullopt,
                        const ir::Transform& local = ir::identityTransform()) {
        const std::uint64_t materialId = scene.materials.empty() ? 0 : scene.materials.values().front().first;
        return node(name, volume(name + "_lv", shape(params), materialId), parent, local);
    }

    // World transforms as a reader would have left them.
    ir::semantic::Scene build() {
        ir::semantic::computeWorldTransforms(scene);
        return scene;
    }

private:
    std::uint64_t nextMaterial_ = 1;
    std::uint64_t nextShape_ = 1;
    std::uint64_t nextVolume_ = 1;
    std::uint64_t nextNode_ = 1;
};

inline const ir::semantic::LogicalVolume* volumeNamed(const ir::semantic::Scene& scene, const std::string& name) {
    for (const auto& [id, volume] : scene.logVols) {
        if (volume.name == name) return &volume;
    }
    return nullptr;
}

inline const ir::semantic::LogicalVolume& volumeOf(const ir::semantic::Scene& scene, std::uint64_t nodeId) {
    return scene.logVols.at(scene.nodes.at(nodeId).logVolId);
}

}  // namespace quarvel::test
