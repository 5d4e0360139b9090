#pragma once

// The node record of the semantic JSON document, read key by key in the order that decides which fault
// is reported first. Both readers go through it: the one over a parsed document and the one over the text
// as it streams in, so the two convert and fail alike.

#include "ir/json_fault.hpp"
#include "ir/json_numbers.hpp"
#include "ir/semantic_scene.hpp"
#include "ir/transform_json.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::ir::semantic {

enum class NodeKey : std::uint8_t { Id, Name, LogVolId, LocRot, LocTrl, Children, Tags, SourceSystem, Degradation, ParentId };

// Literals, so each view ends where its text does and data() is a C string.
inline constexpr std::array<std::string_view, 10> kNodeKeyNames{
    "id", "name", "logVolId", "locRot", "locTrl", "children", "tags", "sourceSystem", "degradation", "parentId"};

inline const char* nodeKeyName(NodeKey key) noexcept { return kNodeKeyNames[static_cast<std::size_t>(key)].data(); }

// The node key spelled `name`; none for a key the record does not know.
inline std::optional<NodeKey> nodeKeyOf(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kNodeKeyNames.size(); ++i) {
        if (name == kNodeKeyNames[i]) return static_cast<NodeKey>(i);
    }
    return std::nullopt;
}

// Fills a node in its default state. `Record` offers find(key) (null when absent), at(key) (the JSON
// library's error when absent), text(key) (a required text) and readTags(map) (nothing when absent, a
// fault placed at the tag's key). Faults are placed at the key read (see json_fault.hpp).
template <class Record>
void readNodeRecord(Record& record, Node& node) {
    const auto keyed = [](NodeKey key, auto&& read) { return readingKey(nodeKeyName(key), read); };
    node.id = keyed(NodeKey::Id, [&] { return jsonToUint64(record.at(NodeKey::Id)); });
    node.name = keyed(NodeKey::Name, [&] { return record.text(NodeKey::Name); });
    node.logVolId = keyed(NodeKey::LogVolId, [&] { return jsonToUint64(record.at(NodeKey::LogVolId)); });
    readTransformValues(record.find(NodeKey::LocRot), record.find(NodeKey::LocTrl), node.localTransform,
                        nodeKeyName(NodeKey::LocRot), nodeKeyName(NodeKey::LocTrl));
    if (const nlohmann::json* children = record.find(NodeKey::Children)) {
        keyed(NodeKey::Children, [&] {
            if (!children->is_array()) throwJsonTypeMismatch(*children, "array");
            node.children.reserve(children->size());
            for (const auto& child : *children) {
                node.children.push_back(readingElement(node.children.size(), [&] { return jsonToUint64(child); }));
            }
        });
    }
    keyed(NodeKey::Tags, [&] { record.readTags(node.tags); });
    if (record.find(NodeKey::SourceSystem) != nullptr) {
        node.sourceSystem = keyed(NodeKey::SourceSystem, [&] { return record.text(NodeKey::SourceSystem); });
    }
    if (const nlohmann::json* v = record.find(NodeKey::Degradation)) {
        node.degradation = keyed(NodeKey::Degradation, [&] { return jsonToDegradation(*v); });
    }
    if (const nlohmann::json* v = record.find(NodeKey::ParentId)) {
        node.parentId = keyed(NodeKey::ParentId, [&] { return jsonToUint64(*v); });
    }
}

}  // namespace quarvel::ir::semantic
