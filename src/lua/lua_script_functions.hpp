#pragma once

// The nine global functions through which a configuration script builds the model. Each reads its
// arguments from the stack of the calling script and returns the number of results it pushed.

#include "lua/lua_eval_context.hpp"

#include <array>
#include <string_view>

namespace quarvel::config {

int luaConfig(LuaEvalContext& context, lua_State* L);
int luaExport(LuaEvalContext& context, lua_State* L);
int luaMaterial(LuaEvalContext& context, lua_State* L);
int luaKeep(LuaEvalContext& context, lua_State* L);
int luaDrop(LuaEvalContext& context, lua_State* L);
int luaRule(LuaEvalContext& context, lua_State* L);
int luaDefaults(LuaEvalContext& context, lua_State* L);
int luaInclude(LuaEvalContext& context, lua_State* L);
int luaUse(LuaEvalContext& context, lua_State* L);

struct ScriptFunction {
    const char* name;
    lua_CFunction entry;
};

// In registration order.
extern const std::array<ScriptFunction, 9> kScriptFunctions;

}  // namespace quarvel::config
