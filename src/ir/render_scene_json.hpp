#pragma once

// A JSON summary of a render scene: nodes with their transforms and bindings, mesh assets by size and
// provenance, materials by their core PBR factors. Vertex and index data, level-of-detail bindings and
// hints and the optional material factors are left out; only the provenance has a reader.

#include "ir/render_scene.hpp"

#include <nlohmann/json.hpp>

namespace quarvel::ir {

// {"rootId", "nodes", "meshAssets", "materials"}, records in the iteration order of the scene's maps.
// Raises nothing of its own: a NaN or infinity in the scene stays in the value as it is (printed, the
// JSON library writes it as null).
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

// Any number or a boolean; only the low four bits are kept, of a negative number those of its two's
// complement (-1 gives 15), of a floating one after truncation toward zero. A non-finite number, which
// no JSON text holds, is a type error.
void from_json(const nlohmann::json& j, Degradation& degradation);

}  // namespace quarvel::ir::render
