#pragma once

// A JSON summary of a render scene: nodes with their transforms and bindings, mesh assets by size and
// provenance, materials by their core PBR factors. Vertex and index data, level-of-detail bindings and
// hints and the optional material factors are left out; only the provenance has a reader.

#include "ir/render_scene.hpp"

#include <nlohmann/json.hpp>

namespace quarvel::ir {

// {"rootId", "nodes", "meshAssets", "materials"}, records in the iteration order of the scene's maps.
// JSON has no NaN or infinity and would print them as null, so a scene holding one is refused with
// std::runtime_error naming where it sits.
nlohmann::json renderSceneToJson(const render::Scene& scene);

}  // namespace quarvel::ir

namespace quarvel::ir::render {

void to_json(nlohmann::json& j, const Node& node);
void to_json(nlohmann::json& j, const MeshBinding& binding);
void to_json(nlohmann::json& j, const MeshAsset& asset);
void to_json(nlohmann::json& j, const Provenance& provenance);
void to_json(nlohmann::json& j, const Material& material);
void to_json(nlohmann::json& j, const Vertex& vertex);

// "sourceSystem", "sourceName" and "degradation" are required, "sourceFile" optional. Throws the JSON
// library's out-of-range error for a missing key and its type error for a value of the wrong kind.
void from_json(const nlohmann::json& j, Provenance& provenance);

// Any number or a boolean; only the low four bits are kept. A negative or non-finite number is a type
// error rather than a wrapped value.
void from_json(const nlohmann::json& j, Degradation& degradation);

}  // namespace quarvel::ir::render
