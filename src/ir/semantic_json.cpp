#include "ir/semantic_json.hpp"

#include "ir/json_numbers.hpp"
#include "ir/node_record_json.hpp"
#include "ir/transform_json.hpp"

#include <map>
#include <string>

namespace quarvel::ir::semantic {
namespace {

using json = nlohmann::json;

const json& arrayAt(const json& value) {
    if (!value.is_array()) throwJsonTypeMismatch(value, "array");
    return value;
}

// A node record inside a parsed document.
class DocumentNodeRecord {
public:
    explicit DocumentNodeRecord(const json& record) : record_(record) {}

    const json* find(NodeKey key) const {
        if (!record_.is_object()) return nullptr;
        const auto it = record_.find(nodeKeyName(key));
        return it == record_.end() ? nullptr : &*it;
    }
    const json& at(NodeKey key) const { return record_.at(nodeKeyName(key)); }
    std::string text(NodeKey key) const { return jsonToString(at(key)); }
    void readTags(TagMap& tags) const {
        const json* value = find(NodeKey::Tags);
        if (value == nullptr) return;
        if (!value->is_object()) throwJsonTypeMismatch(*value, "object");
        std::map<std::string, std::string> texts;
        for (const auto& [key, text] : value->items()) texts.emplace(key, jsonToString(text));
        tags = TagMap::fromSorted(texts);
    }

private:
    const json& record_;
};

}  // namespace

void to_json(json& j, const Node& node) {
    j = json{{"id", node.id}, {"name", node.name}, {"logVolId", node.logVolId}};
    writeTransformJson(j, "locRot", "locTrl", node.localTransform);
    if (!node.children.empty()) j["children"] = node.children;
    if (!node.tags.empty()) {
        json& tags = j["tags"] = json::object();
        for (const auto& [key, value] : node.tags) tags[std::string(key)] = value;
    }
    if (!node.sourceSystem.empty()) j["sourceSystem"] = node.sourceSystem;
    if (node.degradation.any()) j["degradation"] = static_cast<std::uint64_t>(node.degradation.to_ulong());
    if (node.parentId) j["parentId"] = *node.parentId;
}

void from_json(const json& j, Node& node) {
    node = Node{};
    DocumentNodeRecord record(j);
    readNodeRecord(record, node);
}

void to_json(json& j, const Daughter& daughter) {
    j = json{{"name", daughter.name}, {"logVolId", daughter.logVolId}};
    writeTransformJson(j, "locRot", "locTrl", daughter.transform);
}

void from_json(const json& j, Daughter& daughter) {
    daughter.name = jsonToString(j.at("name"));
    daughter.logVolId = jsonToUint64(j.at("logVolId"));
    readTransformJson(j, "locRot", "locTrl", daughter.transform);
}

void to_json(json& j, const LogicalVolume& volume) {
    j = json{{"id", volume.id}, {"name", volume.name}, {"shapeId", volume.shapeId}, {"materialId", volume.materialId}};
    if (!volume.daughters.empty()) j["daughters"] = volume.daughters;
}

void from_json(const json& j, LogicalVolume& volume) {
    volume = LogicalVolume{};
    volume.id = jsonToUint64(j.at("id"));
    volume.name = jsonToString(j.at("name"));
    volume.shapeId = jsonToUint64(j.at("shapeId"));
    volume.materialId = jsonToUint64(j.at("materialId"));
    if (const auto it = j.find("daughters"); it != j.end()) {
        for (const auto& d : arrayAt(*it)) volume.daughters.push_back(d.get<Daughter>());
    }
}

void to_json(json& j, const Material& material) {
    j = json{{"id", material.id}, {"name", material.name}, {"density", material.density}};
    if (material.color) {
        const Rgb& c = *material.color;
        j["color"] = json::array({static_cast<double>(c.r), static_cast<double>(c.g), static_cast<double>(c.b)});
    }
}

void from_json(const json& j, Material& material) {
    material = Material{};
    material.id = jsonToUint64(j.at("id"));
    material.name = jsonToString(j.at("name"));
    material.density = jsonToDouble(j.at("density"));
    if (const auto it = j.find("color"); it != j.end()) {
        const json& c = arrayAt(*it);
        material.color = Rgb{jsonToFloat(c.at(0)), jsonToFloat(c.at(1)), jsonToFloat(c.at(2))};
    }
}

}  // namespace quarvel::ir::semantic

namespace quarvel::ir {
namespace {

using json = nlohmann::json;

template <class Map>
json recordsToJson(const Map& map) {
    json out = json::array();
    for (const auto& [id, record] : map) out.push_back(record);
    return out;
}

template <class Record, class Map>
void storeRecord(const json& element, Map& map) {
    Record record = element.template get<Record>();
    const std::uint64_t id = record.id;
    map.insert_or_assign(id, std::move(record));
}

}  // namespace

json semanticSceneToJson(const semantic::Scene& scene) {
    json content{{"rootId", scene.rootId},
                 {"nodes", recordsToJson(scene.nodes)},
                 {"logVols", recordsToJson(scene.logVols)},
                 {"shapes", recordsToJson(scene.shapes)},
                 {"materials", recordsToJson(scene.materials)}};
    if (!scene.sourceFile.empty()) content["sourceFile"] = scene.sourceFile;
    return json{{"header", {{"version", 1}, {"type", "semantic"}}}, {"content", std::move(content)}};
}

void readSceneRecordJson(const json& record, SceneList list, semantic::Scene& scene) {
    switch (list) {
    case SceneList::Nodes: return storeRecord<semantic::Node>(record, scene.nodes);
    case SceneList::LogVols: return storeRecord<semantic::LogicalVolume>(record, scene.logVols);
    case SceneList::Shapes: return storeRecord<semantic::Shape>(record, scene.shapes);
    case SceneList::Materials: return storeRecord<semantic::Material>(record, scene.materials);
    }
}

void readSceneListJson(const json& value, SceneList list, semantic::Scene& scene) {
    for (const auto& element : value) readSceneRecordJson(element, list, scene);
}

void semanticSceneFromJson(const json& document, semantic::Scene& scene) {
    const json& content = document.at("content");
    scene.rootId = jsonToUint64(content.at("rootId"));
    if (const auto it = content.find("sourceFile"); it != content.end()) scene.sourceFile = jsonToString(*it);
    for (const SceneList list : kSceneLists) readSceneListJson(content.at(sceneListKey(list)), list, scene);
}

}  // namespace quarvel::ir
