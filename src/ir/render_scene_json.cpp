/*
 * Builds the JSON value of a scene and reads provenance back from JSON. renderSceneToJson pushes
 * the records into arrays, and each push converts through the to_json overload that the library
 * finds in the record type's own namespace. These nest: a node converts its bindings, a mesh asset
 * its provenance.
 */
#include "ir/render_scene_json.hpp"

#include "ir/json_numbers.hpp"

#include <cmath>

namespace quarvel::ir {

nlohmann::json renderSceneToJson(const render::Scene& scene) {
    // Starts as an array because a default json value is null, which an empty scene would
    // otherwise show.
    nlohmann::json nodes = nlohmann::json::array();
    for (const auto& [id, node] : scene.nodes) nodes.push_back(node);
    nlohmann::json meshAssets = nlohmann::json::array();
    for (const auto& [id, asset] : scene.meshAssets) meshAssets.push_back(asset);
    nlohmann::json materials = nlohmann::json::array();
    for (const auto& [id, material] : scene.materials) materials.push_back(material);

    return nlohmann::json{{"rootId", scene.rootId},
                          {"nodes", std::move(nodes)},
                          {"meshAssets", std::move(meshAssets)},
                          {"materials", std::move(materials)}};
}

}  // namespace quarvel::ir

namespace quarvel::ir::render {
namespace {

using json = nlohmann::json;

// Single-precision values widened to double, in order.
template <std::size_t N>
json floats(const std::array<float, N>& values) {
    // Widening is exact, so the float's own rounding becomes visible: 0.8f comes out as
    // 0.800000011920929.
    json array = json::array();
    for (float v : values) array.push_back(static_cast<double>(v));
    return array;
}

}  // namespace

void to_json(json& j, const Node& node) {
    j = json{{"id", node.id},
             {"name", node.name},
             {"localTransform", floats(node.localTransform)},
             {"worldTransform", floats(node.worldTransform)},
             {"children", node.children},
             {"meshBindings", node.meshBindings},
             {"semanticNodeId", node.semanticNodeId}};
    // Only presence is tested, so a parent id of 0 is still written; a node without a parent has
    // no key at all.
    if (node.parentId) j["parentId"] = *node.parentId;
    // Texts, numbers and booleans count even when empty or zero; only null, {} and [] are left out.
    if (!node.extras.get().empty()) j["extras"] = node.extras.get();
}

void to_json(json& j, const MeshBinding& binding) {
    j = json{{"meshId", binding.meshId}, {"materialId", binding.materialId}};
}

void to_json(json& j, const MeshAsset& asset) {
    // indexCount is the raw array length: 7 indices give 7, though they hold just two complete
    // triangles.
    j = json{{"id", asset.id},
             {"name", asset.name},
             {"vertexCount", asset.vertices.size()},
             {"indexCount", asset.indices.size()},
             {"provenance", asset.provenance}};
}

void to_json(json& j, const Provenance& provenance) {
    // The flags become one number, bits 0 and 2 giving 5, and from_json turns it back into the
    // same flags.
    j = json{{"sourceSystem", provenance.sourceSystem},
             {"sourceName", provenance.sourceName},
             {"degradation", static_cast<std::uint64_t>(provenance.degradation.to_ulong())}};
    // The reader leaves a missing sourceFile empty, so dropping the key loses nothing.
    if (!provenance.sourceFile.empty()) j["sourceFile"] = provenance.sourceFile;
}

void to_json(json& j, const Material& material) {
    j = json{{"id", material.id},
             {"name", material.name},
             {"baseColorFactor", floats(material.baseColorFactor)},
             {"metallicFactor", static_cast<double>(material.metallicFactor)},
             {"roughnessFactor", static_cast<double>(material.roughnessFactor)},
             {"emissiveFactor", floats(material.emissiveFactor)},
             {"doubleSided", material.doubleSided}};
}

void to_json(json& j, const Vertex& vertex) {
    j = json{{"position", floats(vertex.position)}, {"normal", floats(vertex.normal)}};
}

void from_json(const json& j, Provenance& provenance) {
    // Filled apart and moved in last, so a throw leaves the caller's value untouched and a missing
    // sourceFile ends up empty instead of keeping old text.
    Provenance read;
    read.sourceSystem = jsonToString(j.at("sourceSystem"));
    read.sourceName = jsonToString(j.at("sourceName"));
    if (const auto it = j.find("sourceFile"); it != j.end()) read.sourceFile = jsonToString(*it);
    read.degradation = jsonToDegradation(j.at("degradation"));
    provenance = std::move(read);
}

void from_json(const json& j, Degradation& degradation) {
    degradation = jsonToDegradation(j);
}

}  // namespace quarvel::ir::render
