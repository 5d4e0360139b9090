#pragma once

// The semantic JSON document: {"header": {"version": 1, "type": "semantic"}, "content": {...}}. The
// writer leaves out every value that holds its default; the reader takes the default when a key is
// absent and ignores keys it does not know.

#include "ir/semantic_scene.hpp"
#include "ir/shape_json.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace quarvel::ir {

// The whole document, records in the iteration order of the scene's maps.
nlohmann::json semanticSceneToJson(const semantic::Scene& scene);

// The four record lists of "content", in the order they are read.
enum class SceneList : std::uint8_t { Nodes, LogVols, Shapes, Materials };
inline constexpr std::array<SceneList, 4> kSceneLists{SceneList::Nodes, SceneList::LogVols, SceneList::Shapes,
                                                      SceneList::Materials};
inline const char* sceneListKey(SceneList list) noexcept {
    constexpr std::array<const char*, 4> keys{"nodes", "logVols", "shapes", "materials"};
    return keys[static_cast<std::size_t>(list)];
}

// One record of a list, stored under its id: a record read under an id already present replaces that
// record in place.
void readSceneRecordJson(const nlohmann::json& record, SceneList list, semantic::Scene& scene);

// Where a record stands in its list: its position in an array, or its key in a list given as an object.
struct RecordIndex {
    std::variant<std::size_t, std::string> at;
    [[nodiscard]] std::string text() const;  // "[12]", "[\"name\"]"
};

// The same, with a fault placed in the record (see json_fault.hpp).
void readSceneRecordJson(const nlohmann::json& record, SceneList list, const RecordIndex& index,
                         semantic::Scene& scene);

// Every record of a list's value, faults placed in their record: an array yields its elements, an object
// its member values in key order, null nothing (and any other value itself).
void readSceneListJson(const nlohmann::json& value, SceneList list, semantic::Scene& scene);

// Fills a newly constructed scene from a parsed document. The id counters are left as they are. Throws
// the JSON library's exceptions at the first fault; records read before it stay in the scene.
void semanticSceneFromJson(const nlohmann::json& document, semantic::Scene& scene);

}  // namespace quarvel::ir

namespace quarvel::ir::semantic {

void to_json(nlohmann::json& j, const Node& node);
void from_json(const nlohmann::json& j, Node& node);
void to_json(nlohmann::json& j, const Daughter& daughter);
void from_json(const nlohmann::json& j, Daughter& daughter);
void to_json(nlohmann::json& j, const LogicalVolume& volume);
void from_json(const nlohmann::json& j, LogicalVolume& volume);
void to_json(nlohmann::json& j, const Material& material);
void from_json(const nlohmann::json& j, Material& material);

}  // namespace quarvel::ir::semantic
