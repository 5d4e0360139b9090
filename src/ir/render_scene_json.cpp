#include "ir/render_scene_json.hpp"

#include "ir/json_numbers.hpp"

#include <cmath>

namespace quarvel::ir {

nlohmann::json renderSceneToJson(const render::Scene& scene) {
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
    json array = json::array();
    for (float v : values) array.push_back(static_cast<double>(v));
    return array;
}

// The low four bits of any number as a two's-complement integer holds them (a floating value truncated
// toward zero first, so -1 and -1.5 give 15), or of a boolean. A value that is not a number, or a
// non-finite one (no JSON text holds it), is a type error.
Degradation lowFourBits(const json& value) {
    switch (value.type()) {
    case json::value_t::boolean:
        return Degradation(value.get<bool>() ? 1 : 0);
    case json::value_t::number_unsigned:
        return Degradation(value.get<std::uint64_t>() & 0xFu);
    case json::value_t::number_integer:
        return Degradation(static_cast<std::uint64_t>(value.get<std::int64_t>()) & 0xFu);
    case json::value_t::number_float: {
        const double d = value.get<double>();
        if (!std::isfinite(d)) throwJsonTypeMismatch(value, "finite number");
        const double low = std::fmod(std::trunc(d), 16.0);  // exact for every double
        return Degradation(static_cast<unsigned long>(low < 0 ? low + 16 : low));
    }
    default:
        throwJsonTypeMismatch(value, "number");
    }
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
    if (node.parentId) j["parentId"] = *node.parentId;
    // Texts, numbers and booleans count even when empty or zero; only null, {} and [] are left out.
    if (!node.extras.empty()) j["extras"] = node.extras;
}

void to_json(json& j, const MeshBinding& binding) {
    j = json{{"meshId", binding.meshId}, {"materialId", binding.materialId}};
}

void to_json(json& j, const MeshAsset& asset) {
    j = json{{"id", asset.id},
             {"name", asset.name},
             {"vertexCount", asset.vertices.size()},
             {"indexCount", asset.indices.size()},
             {"provenance", asset.provenance}};
}

void to_json(json& j, const Provenance& provenance) {
    j = json{{"sourceSystem", provenance.sourceSystem},
             {"sourceName", provenance.sourceName},
             {"degradation", static_cast<std::uint64_t>(provenance.degradation.to_ulong())}};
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
    Provenance read;
    read.sourceSystem = jsonToString(j.at("sourceSystem"));
    read.sourceName = jsonToString(j.at("sourceName"));
    if (const auto it = j.find("sourceFile"); it != j.end()) read.sourceFile = jsonToString(*it);
    read.degradation = lowFourBits(j.at("degradation"));
    provenance = std::move(read);
}

void from_json(const json& j, Degradation& degradation) {
    degradation = lowFourBits(j);
}

}  // namespace quarvel::ir::render
