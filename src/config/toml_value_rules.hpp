#pragma once

// Which TOML values a configuration field accepts. Each rule gives nothing for a value it does not
// accept (including a missing node); the caller then keeps the field as it was, without a diagnostic.

#include <toml++/toml.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quarvel::config {

// A boolean, or an integer (true when not 0).
std::optional<bool> readFlag(const toml::node* node);

// A float within single-precision range (infinities and NaN too), or an integer that converts
// exactly (within plus or minus 2^24).
std::optional<float> readFloat(const toml::node* node);

// Any float, or an integer that converts exactly (within plus or minus 2^53).
std::optional<double> readDouble(const toml::node* node);

// An integer within the signed 32-bit range, a finite whole float within it, or a boolean (0 or 1).
std::optional<std::int32_t> readInt32(const toml::node* node);

// A string.
std::optional<std::string> readText(const toml::node* node);

}  // namespace quarvel::config
