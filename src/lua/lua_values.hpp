#pragma once

// Reading the options tables of the script functions. Keyed and indexed reads honour metamethods
// (a read-only module table serves as options); key checks and counts use raw traversal.

#include "config/config_model.hpp"
#include "lua/lua_stored_memory.hpp"

#include <quarvel/diagnostics.hpp>

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarvel::config {

// Value rules: each gives nothing for a value it does not accept, and the field then stays as it was.
// A boolean.
std::optional<bool> flagValue(lua_State* L, int index);
// A number, converted to single precision; no range check (beyond it, infinities).
std::optional<float> floatValue(lua_State* L, int index);
// A number.
std::optional<double> doubleValue(lua_State* L, int index);
// An integer's low 32 bits, or a float rounded to the nearest integer (halves away from zero) and
// then taken like an integer; NaN, infinities and floats beyond the 64-bit range are not accepted.
std::optional<std::int32_t> int32Value(lua_State* L, int index);
// A string (a number is not accepted).
std::optional<std::string> textValue(lua_State* L, int index);

bool isTable(lua_State* L, int index);

// Pushes options[key]; nil when the options are not a table.
void pushOption(lua_State* L, int options, std::string_view key);

// options[key] through a value rule; nothing when the options are not a table.
template <class Rule>
auto readOption(lua_State* L, int options, std::string_view key, Rule rule) -> decltype(rule(L, -1)) {
    if (!isTable(L, options)) return std::nullopt;
    pushOption(L, options, key);
    auto value = rule(L, -1);
    lua_pop(L, 1);
    return value;
}

// Entries of the table at `index` by raw traversal.
std::size_t rawEntryCount(lua_State* L, int index);

// Warning "QV0005" "{context}: unknown key '{key}'" for every string key of the table (raw traversal)
// outside `allowed`. Anything but a table is not walked.
void warnUnknownLuaKeys(lua_State* L, int index, std::span<const std::string_view> allowed, std::string_view context,
                        CountedDiagnostics& diagnostics);

// Red, green and blue from elements 1 to 3 of an array of length 3 or more, and alpha from element 4
// when there is one; elements that are not numbers leave their component of `start` unchanged.
Rgba readColorArray(lua_State* L, int index, Rgba start);

}  // namespace quarvel::config
