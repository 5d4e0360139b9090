#include "lua/lua_config.hpp"

#include "config/message_text.hpp"
#include "lua/lua_chunk.hpp"
#include "lua/lua_eval_context.hpp"
#include "lua/lua_library.hpp"
#include "lua/lua_protected.hpp"
#include "lua/lua_resources.hpp"
#include "lua/lua_script_functions.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include <malloc.h>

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

// Makes tables handed out by `use` read-only: a proxy over a copy that refuses assignment, hides its
// metatable and never hands out the copy. Every table reachable from the module's value, as a value or
// as a key, is copied once and gets one proxy: a table met again (shared, or containing itself, as a
// class that is its own __index does) gets the proxy already made, so that no table comes back
// writable and the copy takes time in proportion to the tables, whatever their links. The walk keeps
// its own list of tables to copy rather than recursing, so that depth costs no stack. A proxy is
// shared by every `use` of its module, so the chunk also gives a `rawset` that refuses proxies: a raw
// field would shadow the module's value for everyone. The library functions are captured when the
// chunk runs, before any script could replace them.
constexpr char kReadonlyChunk[] = R"lua(
local type, pairs, next, setmetatable, error, tostring, format, rawset =
  type, pairs, next, setmetatable, error, tostring, string.format, rawset
local proxies = setmetatable({}, {__mode = "k"})
local function refuse(key)
  error(format("cannot modify read-only import (key %q)", tostring(key)), 3)
end
local function newindex(_, key) refuse(key) end
local function proxyOver(backing)
  -- Traversal goes through a closure: handing out `next` and the copy would let a script write
  -- through it.
  local function entries(_, key) return next(backing, key) end
  local proxy = setmetatable({}, {
    __index = backing,
    __newindex = newindex,
    __pairs = function(proxy) return entries, proxy, nil end,
    __len = function() return #backing end,
    __metatable = false,
  })
  proxies[proxy] = true
  return proxy
end
local function readonly(value)
  local made, backings, pending, n = {}, {}, {}, 0
  local function wrap(v)
    if type(v) ~= "table" or proxies[v] then return v end
    local proxy = made[v]
    if not proxy then
      local backing = {}
      proxy = proxyOver(backing)
      made[v], backings[v] = proxy, backing
      n = n + 1
      pending[n] = v
    end
    return proxy
  end
  local root = wrap(value)
  while n > 0 do
    local t = pending[n]
    pending[n] = nil
    n = n - 1
    local backing = backings[t]
    for k, v in pairs(t) do backing[wrap(k)] = wrap(v) end
  end
  return root
end
local function guardedRawset(t, key, value)
  if proxies[t] then refuse(key) end
  rawset(t, key, value)
  return t
end
return readonly, guardedRawset
)lua";

// The interpreter's allocator contract (free on size 0, realloc otherwise), refusing growth beyond
// the limit; the interpreter turns a refusal into its "not enough memory" error. What counts is what
// the heap holds from the system (LuaHeap::held), so that the cap bounds the memory the evaluation
// really keeps. A block that shrinks is never refused, as the interpreter expects. Growth also counts
// as native work: filling new memory (a concatenation, a table constructor, a library's string
// buffer) is work the interpreter does inside a single instruction or call.
void* cappedAllocate(void* ud, void* block, std::size_t oldSize, std::size_t newSize) noexcept {
    auto& context = *static_cast<LuaEvalContext*>(ud);
    LuaResources& memory = context.resources;
    const std::size_t held = block ? oldSize : 0;  // without a block, oldSize tells the object kind
    const std::size_t allowance = newSize <= held ? std::numeric_limits<std::size_t>::max() : memoryLeft(memory);
    const std::size_t before = context.heap.held();
    void* moved = context.heap.reallocate(block, held, newSize, allowance);
    const std::size_t after = context.heap.held();
    countStorage(memory, after > before ? after - before : 0, before > after ? before - after : 0);
    // Once the allowance is spent, the next instruction fails.
    if (moved && newSize > held && context.state) (void)chargeWithin(context, (newSize - held) / kBytesPerWorkStep);
    return moved;
}

// Small blocks freed by the interpreter stay with malloc, which keeps them for later allocations. After
// an evaluation that used much memory the freed pages are handed back to the system, so that a process
// running many hostile scripts one after another does not keep the largest heap any of them made.
constexpr std::size_t kReleaseAfterBytes = std::size_t{32} << 20;

// A large result (the model and the diagnostics) is freed by the caller, after the evaluation has
// handed its own memory back: the next evaluation hands that back first, before it allocates anew.
constinit std::atomic<bool> largeResultHandedOut{false};

void releaseFreedMemory(const LuaResources& resources) noexcept {
    if (resources.memoryPeak >= kReleaseAfterBytes) ::malloc_trim(0);
    // With the interpreter's heap freed, what is still counted is the result.
    if (resources.memoryUsed >= kReleaseAfterBytes) largeResultHandedOut.store(true, std::memory_order_relaxed);
}

void releaseMemoryOfEarlierResults() noexcept {
    if (largeResultHandedOut.exchange(false, std::memory_order_relaxed)) ::malloc_trim(0);
}

struct StateCloser {
    void operator()(lua_State* L) const noexcept { lua_close(L); }
};
using StateHandle = std::unique_ptr<lua_State, StateCloser>;

// Warnings as the stand-alone interpreter gives them: off until a script sends "@on", then
// written to the standard error output, "Lua warning: " and the pieces of one message on one line
// (within the output bound of print and warn).
void warningsOn(void* ud, const char* message, int continued);
void warningsOff(void* ud, const char* message, int continued);

// "@on" and "@off" switch warnings; true for them and any other control message.
bool warningControl(lua_State* L, const char* message, int continued) {
    if (continued || message[0] != '@') return false;
    if (std::strcmp(message + 1, "off") == 0) lua_setwarnf(L, warningsOff, L);
    if (std::strcmp(message + 1, "on") == 0) lua_setwarnf(L, warningsOn, L);
    return true;
}

void warningsOff(void* ud, const char* message, int continued) {
    warningControl(static_cast<lua_State*>(ud), message, continued);
}

void warningPiece(void* ud, const char* message, int continued) {
    auto* L = static_cast<lua_State*>(ud);
    writeScriptOutput(L, stderr, message);
    if (continued) {
        lua_setwarnf(L, warningPiece, L);
    } else {
        writeScriptOutput(L, stderr, "\n");
        lua_setwarnf(L, warningsOn, L);
    }
    std::fflush(stderr);
}

void warningsOn(void* ud, const char* message, int continued) {
    auto* L = static_cast<lua_State*>(ud);
    if (warningControl(L, message, continued)) return;
    writeScriptOutput(L, stderr, "Lua warning: ");
    warningPiece(ud, message, continued);
}

// Every interpreter call is protected; should one not be, the process stops with the error shown.
int unprotectedError(lua_State* L) {
    const char* message = lua_tostring(L, -1);
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", message ? message : "error object is not a string");
    return 0;
}

// A state on the capped allocator from its very first block, with warnings off.
StateHandle newCappedState(LuaEvalContext& context) {
    StateHandle state(lua_newstate(cappedAllocate, &context));
    if (!state) throw std::bad_alloc();
    lua_State* L = state.get();
    lua_atpanic(L, unprotectedError);
    lua_setwarnf(L, warningsOff, L);
    return state;
}

// The auxiliary library makes the metatable of its large string buffers when it first needs one,
// registering it before it sets the metamethods, each step allocating. Should a step fail for
// memory, as it may once a script has filled the cap, the metatable would stay incomplete for the
// rest of the evaluation. So one buffer is made here, while memory is plentiful.
void makeBufferMetatable(lua_State* L) {
    luaL_Buffer b;
    luaL_buffinitsize(L, &b, LUAL_BUFFERSIZE + 1);
    luaL_pushresultsize(&b, 0);
    lua_pop(L, 1);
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
    restrictLibrary(L);
    makeBufferMetatable(L);

    lua_sethook(L, budgetHook, LUA_MASKCOUNT, kLuaHookInterval);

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
    : fetcher(fetcherIn), sourceName(sourceNameIn), configRoot(sourceNameIn) {
    scriptStack.push_back(sourceName);
    moduleCache.max_load_factor(1.0f);
}

LuaEvalContext& contextOf(lua_State* L) {
    return **static_cast<LuaEvalContext**>(lua_getextraspace(L));
}

ConfigLoadResult evaluateLuaConfig(std::string_view script, std::string_view sourceName, const Fetcher& fetcher,
                                   std::chrono::nanoseconds processorTimeLimit) {
    releaseMemoryOfEarlierResults();
    // Declared before the state: the state's allocator and script functions use it until it is closed.
    LuaEvalContext context(fetcher, sourceName);
    context.scriptBytes = script.size();
    startClock(context.resources, processorTimeLimit);
    try {
        const StateHandle state = newCappedState(context);
        lua_State* L = state.get();
        context.state = L;
        *static_cast<LuaEvalContext**>(lua_getextraspace(L)) = &context;

        lua_pushcfunction(L, setupState);
        lua_pushlightuserdata(L, &context);
        if (lua_pcall(L, 1, 0, 0) != LUA_OK) throw std::runtime_error(nameText(L, -1));

        // The script works through the script functions; what it returns is not used.
        if (runLuaChunk(context, script, context.sourceName)) lua_pop(L, 1);
    } catch (const std::exception& e) {
        context.diagnostics.failure("QV0001", fmt::format("internal Lua error: {}", escapeForMessage(e.what())),
                                    escapeForMessage(context.sourceName));
    }
    releaseFreedMemory(context.resources);
    return ConfigLoadResult{std::move(context.model), context.diagnostics.take()};
}

}  // namespace quarvel::config
