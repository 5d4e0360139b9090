#pragma once

// Converting the `extras` tables of rules and defaults into JSON values.

#include "lua/lua_stored_memory.hpp"

#include <lua.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>

namespace quarvel::config {

// Deepest nesting of tables in one extras value; deeper tables (and tables that contain themselves)
// are refused rather than followed until the stack runs out.
inline constexpr std::size_t kMaxExtrasDepth = 100;

// Raised for extras nested too deeply or containing themselves; the message says which.
struct ExtrasShapeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// boolean, integer, float, string as themselves; a table whose length (by the length operator)
// is above 0 and equals its raw entry count as an array of elements 1 to n; any other table as an
// object of its raw entries with string keys, and number keys as decimal texts of the rounded
// number; anything else as null. Every block of the value is counted in `pending` before it is made
// (LuaMemoryExhausted), and each value as work (LuaBudgetSpent); a value that fails is uncounted
// again by `pending`, a value returned stays counted there, at jsonCost.
nlohmann::json luaToJson(lua_State* L, int index, PendingBytes& pending);

}  // namespace quarvel::config
