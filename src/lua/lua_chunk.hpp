#pragma once

// Running one chunk of script text (the evaluated script, an included script or a module) and
// turning interpreter failures into diagnostics.

#include "lua/lua_eval_context.hpp"

#include <lua.hpp>

#include <string_view>

namespace quarvel::config {

// Loads `text` as source text under `chunkName` and calls it in protected mode with the default
// message handler. On success pushes the chunk's first result (nil when it returned none) and
// returns true; on failure records Error "QV0001" (the interpreter's message, with a traceback for
// run-time errors) with the chunk name as context and returns false, leaving the stack as it was.
bool runLuaChunk(LuaEvalContext& context, std::string_view text, std::string_view chunkName);

// Frames looked at for the script line that raised an error or called a script function: the raising
// or called function itself and any library function (`error`, `pcall`) between it and the script.
inline constexpr int kMaxFramesToScript = 32;

// The message handler of every protected call of an evaluation: the error text (or a fixed text for
// error values that are not strings) followed by the stack traceback.
int luaMessageHandler(lua_State* L);

// The count hook: fails with the budget message, and re-arms itself to fire on every further
// instruction, so that the budget stays spent once it is.
void budgetHook(lua_State* L, lua_Debug* ar);

}  // namespace quarvel::config
