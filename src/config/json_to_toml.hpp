#pragma once

// The `extras` JSON values of rules and defaults as TOML, for the configuration writer. TOML has no
// null, so null members and elements are left out.

#include <nlohmann/json.hpp>

#include <toml++/toml.h>

#include <cstddef>

namespace quarvel::config {

// Deepest nesting of objects and arrays below an extras object that the writer accepts. The TOML
// parser refuses values nested more than TOML_MAX_NESTED_VALUES deep inside one key's value; a
// member of the extras table is such a value, and its scalars sit one level below the innermost
// container.
inline constexpr std::size_t kMaxExtrasNesting = TOML_MAX_NESTED_VALUES - 1;

// Tables this many levels below the extras object and deeper are marked inline, so that no table
// header grows a long dotted path (the reader refuses keys of more than kMaxKeyParts parts).
inline constexpr std::size_t kInlineExtrasDepth = 16;

// Members in the object's key order. Strings, booleans, integers (signed 64-bit) and floats map to
// their TOML kinds, objects and arrays recursively; null, binary and discarded values are left out.
// A value that is not an object fails as the JSON library's invalid_iterator 207 when its members are
// walked by key (null and empty arrays give an empty table). Throws std::runtime_error for an unsigned
// integer above the signed 64-bit range, which TOML cannot hold, and for containers nested deeper
// than kMaxExtrasNesting.
toml::table jsonToTomlTable(const nlohmann::json& object);

}  // namespace quarvel::config
