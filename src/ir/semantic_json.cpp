/*
 * Converts semantic scenes to and from nlohmann::json values. The to_json and from_json overloads
 * stand in the namespace of the record types, so the library finds them by argument-dependent
 * lookup when a record is put into a json or fetched with get. Writing turns each map of the scene
 * into an array and wraps the arrays in the document. Reading walks the lists, converts one
 * element completely, then stores it under its own id. A fault inside a record gains its list,
 * index and record id on the way out.
 */
#include "ir/semantic_json.hpp"

#include "ir/json_fault.hpp"
#include "ir/json_numbers.hpp"
#include "ir/node_record_json.hpp"
#include "ir/transform_json.hpp"

#include <map>
#include <string>

namespace quarvel::ir::semantic {
namespace {

using json = nlohmann::json;

// A required member, converted; a fault is placed at its key.
template <class Convert>
auto member(const json& record, const char* key, Convert convert) {
    // The lookup runs inside the lambda, so a missing key passes through readingKey just as a bad
    // value does.
    return readingKey(key, [&] { return convert(record.at(key)); });
}

// Iterating a json object yields its values and iterating a scalar yields the scalar itself, so
// without this check a wrong type would be read as a list.
const json& arrayAt(const json& value) {
    if (!value.is_array()) throwJsonTypeMismatch(value, "array");
    return value;
}

// A node record inside a parsed document.
class DocumentNodeRecord {
public:
    // Keeps only a reference: the record must outlive this wrapper.
    explicit DocumentNodeRecord(const json& record) : record_(record) {}

    const json* find(NodeKey key) const {
        // A value that is not an object counts as having no members here, whereas at() throws for
        // it.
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
        // The map hands fromSorted its keys in ascending order, each once; tags is assigned only
        // after every text has converted.
        std::map<std::string, std::string> texts;
        for (const auto& item : value->items()) {
            texts.emplace(item.key(), readingKey(item.key(), [&] { return jsonToString(item.value()); }));
        }
        tags = TagMap::fromSorted(texts);
    }

private:
    const json& record_;
};

}  // namespace

void to_json(json& j, const Node& node) {
    j = json{{"id", node.id}, {"name", node.name}, {"logVolId", node.logVolId}};
    // Comes after the assignment above, which replaces the whole of j and would drop transform
    // keys written earlier.
    writeTransformJson(j, "locRot", "locTrl", node.localTransform);
    if (!node.children.empty()) j["children"] = node.children;
    if (!node.tags.empty()) {
        json& tags = j["tags"] = json::object();
        for (const auto& [key, value] : node.tags) tags[std::string(key)] = value;
    }
    if (!node.sourceSystem.empty()) j["sourceSystem"] = node.sourceSystem;
    // Written as one integer in which bit i is flag i: flags 0 and 2 set give 5.
    if (node.degradation.any()) j["degradation"] = static_cast<std::uint64_t>(node.degradation.to_ulong());
    // Tests presence, not value, so a parent id of 0 is still written.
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
    daughter.name = member(j, "name", jsonToString);
    daughter.logVolId = member(j, "logVolId", jsonToUint64);
    readTransformJson(j, "locRot", "locTrl", daughter.transform);
}

void to_json(json& j, const LogicalVolume& volume) {
    j = json{{"id", volume.id}, {"name", volume.name}, {"shapeId", volume.shapeId}, {"materialId", volume.materialId}};
    if (!volume.daughters.empty()) j["daughters"] = volume.daughters;
}

void from_json(const json& j, LogicalVolume& volume) {
    // Clears a reused volume, so daughters are not added to old ones and their indexes start at 0.
    volume = LogicalVolume{};
    volume.id = member(j, "id", jsonToUint64);
    volume.name = member(j, "name", jsonToString);
    volume.shapeId = member(j, "shapeId", jsonToUint64);
    volume.materialId = member(j, "materialId", jsonToUint64);
    if (const auto it = j.find("daughters"); it != j.end()) {
        readingKey("daughters", [&] {
            for (const auto& d : arrayAt(*it)) {
                // The size before the push is the index of the element being read: with two
                // daughters stored, a fault in the next is placed at element 2.
                volume.daughters.push_back(readingElement(volume.daughters.size(), [&] { return d.get<Daughter>(); }));
            }
        });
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
    material.id = member(j, "id", jsonToUint64);
    material.name = member(j, "name", jsonToString);
    material.density = member(j, "density", jsonToDouble);
    if (const auto it = j.find("color"); it != j.end()) {
        material.color = readingKey("color", [&] {
            const json& c = arrayAt(*it);
            // Fewer than three elements make at() throw; elements after the third are ignored.
            return Rgb{jsonToFloat(c.at(0)), jsonToFloat(c.at(1)), jsonToFloat(c.at(2))};
        });
    }
}

}  // namespace quarvel::ir::semantic

namespace quarvel::ir {
namespace {

using json = nlohmann::json;

template <class Map>
json recordsToJson(const Map& map) {
    // Starting from an explicit array makes an empty map come out as [] rather than null. The
    // map's key is not written separately.
    json out = json::array();
    for (const auto& [id, record] : map) out.push_back(record);
    return out;
}

template <class Record, class Map>
void storeRecord(const json& element, Map& map) {
    // Converts before touching the map, so a record that fails leaves the map as it was.
    Record record = element.template get<Record>();
    // Copied out first, so the key does not depend on a record that is being moved from.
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

std::string RecordIndex::text() const {
    if (const auto* position = std::get_if<std::size_t>(&at)) return elementKey(*position);
    std::string text = "[";
    // dump adds the quotes and escapes, so the key a"b gives ["a\"b"]. The replace handler
    // substitutes invalid UTF-8, where the default one would throw while another fault is being
    // reported.
    text += json(std::get<std::string>(at)).dump(-1, ' ', false, json::error_handler_t::replace);
    text += ']';
    return text;
}

void readSceneRecordJson(const json& record, SceneList list, const RecordIndex& index, semantic::Scene& scene) {
    try {
        readSceneRecordJson(record, list, scene);
    } catch (const JsonFault& fault) {
        // A JsonFault only gains the record's place; a plain library exception is wrapped in one
        // below, so both leave in the same form. The index text is built only here, on failure.
        throw fault.inRecord(sceneListKey(list), index.text(), recordId(record));
    } catch (const json::exception& e) {
        throw JsonFault(e, "").inRecord(sceneListKey(list), index.text(), recordId(record));
    }
}

void readSceneListJson(const json& value, SceneList list, semantic::Scene& scene) {
    if (value.is_object()) {
        // Goes through items() because plain iteration over an object yields the values without
        // the keys that the index needs.
        for (const auto& [key, element] : value.items()) readSceneRecordJson(element, list, RecordIndex{key}, scene);
        return;
    }
    std::size_t position = 0;
    for (const auto& element : value) readSceneRecordJson(element, list, RecordIndex{position++}, scene);
}

void semanticSceneFromJson(const json& document, semantic::Scene& scene) {
    // Only "content" is looked at; the header is not checked here.
    const json& content = document.at("content");
    const json& rootId = content.at("rootId");
    scene.rootId = readingKey("rootId", [&] { return jsonToUint64(rootId); });
    if (const auto it = content.find("sourceFile"); it != content.end()) {
        scene.sourceFile = readingKey("sourceFile", [&] { return jsonToString(*it); });
    }
    // Each list key must be present, since at() throws otherwise, but its value may be null or
    // empty.
    for (const SceneList list : kSceneLists) readSceneListJson(content.at(sceneListKey(list)), list, scene);
}

}  // namespace quarvel::ir
