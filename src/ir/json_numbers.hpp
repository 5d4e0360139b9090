#pragma once

// Checked conversions of JSON values to the number types of the scene models. A value of the wrong
// kind, or a number the target type cannot hold, raises the JSON library's type error; nothing reaches
// a conversion whose result would be undefined.

#include <nlohmann/json.hpp>

#include <bitset>
#include <cstdint>
#include <string>

namespace quarvel::ir {

// Any number, a floating value truncated toward zero; booleans refused.
std::uint64_t jsonToUint64(const nlohmann::json& value);

// Any number (truncated toward zero) or a boolean (0 or 1).
std::int32_t jsonToInt32(const nlohmann::json& value);

// Any number; booleans refused.
double jsonToDouble(const nlohmann::json& value);

// Any number or a boolean (0 or 1).
float jsonToFloat(const nlohmann::json& value);

// A JSON string.
std::string jsonToString(const nlohmann::json& value);

// A degradation mask: any number (as jsonToUint64 takes it) or a boolean (0 or 1), of which only the
// low four bits are kept.
std::bitset<4> jsonToDegradation(const nlohmann::json& value);

// The type error raised when `value` is not of the kind `expected` names ("number", "array", ...).
[[noreturn]] void throwJsonTypeMismatch(const nlohmann::json& value, const char* expected);

}  // namespace quarvel::ir
