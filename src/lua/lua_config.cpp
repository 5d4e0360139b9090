#include "lua/lua_config.hpp"

#include "config/message_text.hpp"
#include "lua/lua_chunk.hpp"
#include "lua/lua_eval_context.hpp"
#include "lua/lua_protected.hpp"
#include "lua/lua_script_functions.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>

namespace quarvel::config {

const std::array<ScriptFunction, 9> kScriptFunctions{{
    {"config", trampoline<luaConfig>},
    {"export", trampoline<luaExport>},
    {"material", trampoline<luaMaterial>},
    {"keep", trampoline<luaKeep>},
    {"drop", trampoline<luaDrop>},
    {"rule", trampoline<luaRule>},
    {"defaults", trampoline<luaDefaults>},
    {"include", trampoline<luaInclude>},
    {"use", trampoline<luaUse>},
}};

namespace {

// Makes tables handed out by `use` read-only: a proxy over a copy (nested tables become proxies
// too) that refuses assignment, hides its metatable and never hands out the copy. A proxy is
// shared by every `use` of its module, so the chunk also gives a `rawset` that refuses proxies: a
// raw field would shadow the module's value for everyone. The library functions are captured when
// the chunk runs, before any script could replace them.
constexpr char kReadonlyChunk[] = R"lua(
local type, pairs, next, setmetatable, error, tostring, format, rawset =
  type, pairs, next, setmetatable, error, tostring, string.format, rawset
local proxies = setmetatable({}, {__mode = "k"})
local function refuse(key)
  error(format("cannot modify read-only import (key %q)", tostring(key)), 3)
end
local function readonly(value)
  if type(value) ~= "table" then return value end
  local backing = {}
  for k, v in pairs(value) do backing[k] = readonly(v) end
  -- Traversal goes through a closure: handing out `next` and the copy would let a script write
  -- through it.
  local function entries(_, key) return next(backing, key) end
  local proxy = setmetatable({}, {
    __index = backing,
    __newindex = function(_, key) refuse(key) end,
    __pairs = function(proxy) return entries, proxy, nil end,
    __len = function() return #backing end,
    __metatable = false,
  })
  proxies[proxy] = true
  return proxy
end
local function guardedRawset(t, key, value)
  if proxies[t] then refuse(key) end
  rawset(t, key, value)
  return t
end
return readonly, guardedRawset
)lua";

// The interpreter's allocator contract (free on size 0, realloc otherwise), refusing growth beyond
// the limit; the interpreter turns a refusal into its "not enough memory" error.
void* cappedAllocate(void* ud, void* block, std::size_t oldSize, std::size_t newSize) noexcept {
    auto& memory = *static_cast<LuaResources*>(ud);
    const std::size_t held = block ? oldSize : 0;  // without a block, oldSize tells the object kind
    if (newSize == 0) {
        std::free(block);
        memory.memoryUsed -= held;
        return nullptr;
    }
    if (newSize > held && (memory.memoryUsed >= memory.memoryLimit ||
                           newSize - held > memory.memoryLimit - memory.memoryUsed)) {
        return nullptr;
    }
    void* moved = std::realloc(block, newSize);
    if (moved) memory.memoryUsed = memory.memoryUsed - held + newSize;
    return moved;
}

struct StateCloser {
    void operator()(lua_State* L) const noexcept { lua_close(L); }
};
using StateHandle = std::unique_ptr<lua_State, StateCloser>;

// A state with the stock settings (panic and warning functions), then switched to the capped
// allocator; the bytes allocated so far are taken over from the collector's count.
StateHandle newCappedState(LuaResources& memory) {
    StateHandle state(luaL_newstate());
    if (!state) throw std::bad_alloc();
    lua_State* L = state.get();
    memory.memoryUsed =
        static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNT)) * 1024 + static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNTB));
    lua_setallocf(L, cappedAllocate, &memory);
    return state;
}

// The base library's `load`, refusing precompiled chunks whatever mode the script asks for.
int textOnlyLoad(lua_State* L) {
    if (lua_gettop(L) < 3) lua_settop(L, 3);
    if (lua_isnil(L, 3)) {
        lua_pushliteral(L, "t");
        lua_replace(L, 3);
    } else if (lua_type(L, 3) == LUA_TSTRING) {
        luaL_gsub(L, lua_tostring(L, 3), "b", "");
        lua_replace(L, 3);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// The base library's `setmetatable`, refusing metatables that carry `__gc`. Finalizers run with the
// instruction hook switched off (also when the state is closed), so a looping one would never be
// stopped. Only a metatable that has the field when it is set marks a table for finalization, so
// adding the field later is harmless.
int noFinalizerSetmetatable(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    const int type = lua_type(L, 2);
    luaL_argexpected(L, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table");
    if (type == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        if (lua_rawget(L, 2) != LUA_TNIL) return luaL_argerror(L, 2, "'__gc' metamethods are not allowed");
        lua_pop(L, 1);
    }
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL) return luaL_error(L, "cannot change a protected metatable");
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

void openLibrary(lua_State* L, const char* name, lua_CFunction open) {
    luaL_requiref(L, name, open, 1);
    lua_pop(L, 1);
}

// Everything up to running the script, in protected mode so that no error of the setup reaches
// the panic function. Argument 1: the evaluation context.
int setupState(lua_State* L) {
    auto* context = static_cast<LuaEvalContext*>(lua_touserdata(L, 1));
    openLibrary(L, LUA_GNAME, luaopen_base);
    openLibrary(L, LUA_STRLIBNAME, luaopen_string);
    openLibrary(L, LUA_TABLIBNAME, luaopen_table);
    openLibrary(L, LUA_MATHLIBNAME, luaopen_math);
    // Scripts reach files only through include and use.
    lua_pushnil(L);
    lua_setglobal(L, "dofile");
    lua_pushnil(L);
    lua_setglobal(L, "loadfile");
    lua_getglobal(L, "load");
    lua_pushcclosure(L, textOnlyLoad, 1);
    lua_setglobal(L, "load");
    lua_pushcfunction(L, noFinalizerSetmetatable);
    lua_setglobal(L, "setmetatable");

    lua_sethook(L, budgetHook, LUA_MASKCOUNT, kLuaInstructionBudget);

    const int handler = lua_gettop(L) + 1;
    lua_pushcfunction(L, luaMessageHandler);
    if (luaL_loadbufferx(L, kReadonlyChunk, sizeof kReadonlyChunk - 1, "=[qv:readonly]", "t") == LUA_OK &&
        lua_pcall(L, 0, 2, handler) == LUA_OK) {
        lua_setglobal(L, "rawset");
        context->readonlyFunction = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_settop(L, handler - 1);

    for (const ScriptFunction& function : kScriptFunctions) {
        lua_pushcfunction(L, function.entry);
        lua_setglobal(L, function.name);
    }
    return 0;
}

}  // namespace

LuaEvalContext::LuaEvalContext(const Fetcher& fetcherIn, std::string_view sourceNameIn)
    : fetcher(fetcherIn), sourceName(sourceNameIn) {
    // Normalised first, so that "./main.lua" has the root "" rather than ".".
    configRoot = std::filesystem::path(sourceName).lexically_normal().parent_path().generic_string();
    scriptStack.push_back(sourceName);
    moduleCache.max_load_factor(1.0f);
}

LuaEvalContext& contextOf(lua_State* L) {
    return **static_cast<LuaEvalContext**>(lua_getextraspace(L));
}

ConfigLoadResult evaluateLuaConfig(std::string_view script, std::string_view sourceName, const Fetcher& fetcher) {
    // Declared before the state: the state's allocator and script functions use it until it is closed.
    LuaEvalContext context(fetcher, sourceName);
    try {
        const StateHandle state = newCappedState(context.resources);
        lua_State* L = state.get();
        context.state = L;
        *static_cast<LuaEvalContext**>(lua_getextraspace(L)) = &context;

        lua_pushcfunction(L, setupState);
        lua_pushlightuserdata(L, &context);
        if (lua_pcall(L, 1, 0, 0) != LUA_OK) throw std::runtime_error(nameText(L, -1));

        // The script works through the script functions; what it returns is not used.
        if (runLuaChunk(context, script, context.sourceName)) lua_pop(L, 1);
    } catch (const std::exception& e) {
        context.diagnostics.error("QV0001", fmt::format("internal Lua error: {}", escapeForMessage(e.what())),
                                  escapeForMessage(context.sourceName));
    }
    return ConfigLoadResult{std::move(context.model), std::move(context.diagnostics)};
}

}  // namespace quarvel::config
