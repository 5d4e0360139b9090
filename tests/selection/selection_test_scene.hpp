#pragma once

// Small scenes for selection tests: nodes added under their parents, rules written in one line.

#include "ir/scene_operations.hpp"
#include "selection/selection_evaluation.hpp"

#include <quarvel/diagnostics.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quarvel::selection::test {

using ir::semantic::Node;
using ir::semantic::Scene;

// Adds node `id` placing logical volume `logVol`, as the last child of `parent` (which must exist).
inline Node& addNode(Scene& scene, std::uint64_t id, std::string name, std::optional<std::uint64_t> parent,
                     std::uint64_t logVol = 1, ir::Transform local = ir::identityTransform()) {
    Node node;
    node.id = id;
    node.name = std::move(name);
    node.logVolId = logVol;
    node.localTransform = local;
    node.parentId = parent;
    if (parent) scene.nodes.at(*parent).children.push_back(id);
    return scene.nodes.insert_or_assign(id, std::move(node)).first->second;
}

// A logical volume placing `daughters` (by volume id) at the origin.
inline void addVolume(Scene& scene, std::uint64_t id, std::uint64_t shape, std::uint64_t material,
                      const std::vector<std::uint64_t>& daughters = {}) {
    ir::semantic::LogicalVolume volume{id, "lv" + std::to_string(id), shape, material, {}};
    for (const std::uint64_t d : daughters) volume.daughters.push_back({"pv" + std::to_string(d), d, ir::identityTransform()});
    scene.logVols.insert_or_assign(id, std::move(volume));
}

inline void addShape(Scene& scene, std::uint64_t id, ir::semantic::ShapeParams params) {
    scene.shapes.insert_or_assign(id, ir::semantic::Shape{id, std::move(params)});
}

inline void addMaterial(Scene& scene, std::uint64_t id, std::string name) {
    scene.materials.insert_or_assign(id, ir::semantic::Material{id, std::move(name), std::nullopt, 1.0});
}

// Derived fields as an importer leaves them.
inline Scene finished(Scene scene) {
    ir::semantic::computeWorldTransforms(scene);
    ir::semantic::computeNodePaths(scene);
    return scene;
}

inline config::SelectionRule drop(config::PredicateExpr p, std::optional<std::string> scope = std::nullopt) {
    return {config::SelectionAction::Drop, std::move(scope), std::move(p)};
}
inline config::SelectionRule keep(config::PredicateExpr p, std::optional<std::string> scope = std::nullopt) {
    return {config::SelectionAction::Keep, std::move(scope), std::move(p)};
}
inline config::PredicateExpr named(std::string pattern) { return config::NameGlobPredicate{std::move(pattern)}; }

// An expression left without a value by a failed assignment.
inline config::PredicateExpr valuelessPredicate() {
    struct Throws {
        operator config::NameGlobPredicate() const { throw std::runtime_error("no pattern"); }
    };
    config::PredicateExpr e = config::BoolPredicate{true};
    try {
        e.emplace<config::NameGlobPredicate>(Throws{});
    } catch (const std::runtime_error&) {
    }
    return e;
}

inline std::vector<std::uint64_t> ids(const DenseSet<std::uint64_t>& set) { return {set.begin(), set.end()}; }

// (message, context) of every diagnostic, for comparing whole lists.
inline std::vector<std::pair<std::string, std::string>> messages(const DiagnosticList& list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& d : list.items()) {
        out.emplace_back(d.code + " " + d.message, d.context);
    }
    return out;
}

inline std::string forced(std::string_view child, std::string_view parent) {
    return "QV0400 node '" + std::string(child) + "' kept but parent '" + std::string(parent) + "' dropped -- forcing drop";
}

}  // namespace quarvel::selection::test
