/*
 * Builds a JSON value from a TOML node by switching on its type and calling itself for each array
 * element and table value, so stack use grows with the nesting depth of the input.
 */
#include "config/toml_to_json.hpp"

namespace quarvel::config {

nlohmann::json tomlToJson(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::boolean:
            return node.as_boolean()->get();
        case toml::node_type::integer:
            return node.as_integer()->get();
        case toml::node_type::floating_point:
            return node.as_floating_point()->get();
        case toml::node_type::string:
            return node.as_string()->get();
        case toml::node_type::array: {
            // Starts as an explicit array, since a default-constructed json is null and an empty
            // TOML array would then come out as null instead of [].
            nlohmann::json array = nlohmann::json::array();
            for (const auto& element : *node.as_array()) array.push_back(tomlToJson(element));
            return array;
        }
        case toml::node_type::table: {
            nlohmann::json object = nlohmann::json::object();
            for (const auto& [key, value] : *node.as_table()) object[std::string(key.str())] = tomlToJson(value);
            return object;
        }
        default:
            return nullptr;
    }
}

}  // namespace quarvel::config
