#pragma once

// Free-form `extras` tables of a configuration as JSON values.

#include <nlohmann/json.hpp>

#include <toml++/toml.h>

namespace quarvel::config {

// Booleans, integers (signed 64-bit), floats and strings map to their JSON kinds, arrays and tables
// recursively; dates and times, which JSON lacks, become null.
nlohmann::json tomlToJson(const toml::node& node);

}  // namespace quarvel::config
