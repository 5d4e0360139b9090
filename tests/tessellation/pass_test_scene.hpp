/*
 * Builds semantic scenes in code and turns TOML text into configurations, then helps read what a
 * pass made of them. A test adds materials and shapes first, volumes that refer to them by id, and
 * nodes that refer to volumes and to parents already added. Calling scene() last derives the world
 * transforms and paths that the builder itself leaves unset. The remaining helpers reduce
 * diagnostics to comparable text and find render nodes by name.
 */
#pragma once

// Small semantic scenes and configurations for tests of the tessellation pass.

#include "config/config_loader.hpp"
#include "config/config_test_support.hpp"
#include "ir/scene_operations.hpp"
#include "ir/semantic_scene.hpp"
#include "tessellation/tessellation_pass.hpp"

#include "support/semantic_scene_testing.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::test {

namespace sem = ir::semantic;

inline ir::Transform at(double x, double y, double z) { return translated(x, y, z); }

// Ids are handed out from 1 per kind, in call order.
class PassScene {
public:
    std::uint64_t material(std::string name, std::optional<sem::Rgb> color = std::nullopt) {
        const std::uint64_t id = scene_.nextMaterialId++;
        scene_.materials.insert_or_assign(id, sem::Material{id, std::move(name), color, 1.0});
        return id;
    }
    std::uint64_t shape(sem::ShapeParams params) {
        const std::uint64_t id = scene_.nextShapeId++;
        scene_.shapes.insert_or_assign(id, sem::Shape{id, std::move(params)});
        return id;
    }
    // The ids are stored unchecked, so a wrong one shows up only when the scene is used.
    std::uint64_t volume(std::string name, std::uint64_t shapeId, std::uint64_t materialId,
                         std::vector<sem::Daughter> daughters = {}) {
        const std::uint64_t id = scene_.nextLogVolId++;
        scene_.logVols.insert_or_assign(id, sem::LogicalVolume{id, std::move(name), shapeId, materialId, std::move(daughters)});
        return id;
    }
    // The first node without a parent becomes the root.
    std::uint64_t node(std::string name, std::uint64_t volumeId, std::optional<std::uint64_t> parent = std::nullopt,
                       ir::Transform local = ir::identityTransform()) {
        const std::uint64_t id = scene_.nextNodeId++;
        sem::Node n;
        n.id = id;
        n.name = std::move(name);
        n.logVolId = volumeId;
        n.localTransform = local;
        n.parentId = parent;
        // The parent must have been added before, or at() throws; children keep the order of the
        // calls. Ids start from 1, so a rootId of 0 means no root yet, and later nodes without a
        // parent leave it alone.
        if (parent) scene_.nodes.at(*parent).children.push_back(id);
        else if (scene_.rootId == 0) scene_.rootId = id;
        scene_.nodes.insert_or_assign(id, std::move(n));
        return id;
    }
    // Changes made through this reach world transforms and paths only at the next scene() call.
    sem::Node& nodeRef(std::uint64_t id) { return scene_.nodes.at(id); }
    sem::Scene& raw() { return scene_; }

    // World transforms and paths filled in.
    const sem::Scene& scene() {
        // Worked out anew on each call; the reference returned lives no longer than this object.
        sem::computeWorldTransforms(scene_);
        sem::computeNodePaths(scene_);
        return scene_;
    }

private:
    sem::Scene scene_;
};

inline config::QVConfig configFrom(std::string_view toml) {
    auto result = config::loadConfigString(toml, "<string>", {});
    // ASSERT cannot be used in a function that returns a value, so a faulty configuration fails
    // the test but does not stop it.
    EXPECT_FALSE(result.diagnostics.hasErrors()) << toml;
    return std::move(result.config);
}

// "S CODE message @ context" per diagnostic.
using config::test::describe;

inline std::vector<std::string> codes(const DiagnosticList& list) {
    std::vector<std::string> out;
    for (const auto& d : list.items()) out.push_back(d.code);
    return out;
}

// The render node made for the semantic node named `name` (the first one).
inline const ir::render::Node* renderNodeNamed(const ir::render::Scene& scene, std::string_view name) {
    // The pointer refers into `scene` and must not outlive it; it is null when no node has the
    // name.
    for (const auto& [id, node] : scene.nodes) {
        if (node.name == name) return &node;
    }
    return nullptr;
}

}  // namespace quarvel::test
