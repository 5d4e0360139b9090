#pragma once

// The string library's pattern functions `find`, `match`, `gmatch` and `gsub`, with the interpreter's
// pattern language and results, but with every step of matching counted as native work. The
// interpreter's own matcher runs no instructions, so a pathological pattern would otherwise run for
// as long as it likes. Errors, the budget's included, are raised as interpreter errors.

#include <lua.hpp>

#include <cstddef>

namespace quarvel::config {

// A start position as the string functions take it: negative counts from the end; at least 1.
std::size_t startPosition(lua_Integer position, std::size_t length);

int countedFind(lua_State* L);
int countedMatch(lua_State* L);
int countedGmatch(lua_State* L);
int countedGsub(lua_State* L);

}  // namespace quarvel::config
