// The script functions `include` and `use`, and the name check they share.

#include "lua/lua_script_composition.hpp"

#include "config/config_includes.hpp"
#include "config/message_text.hpp"
#include "lua/lua_chunk.hpp"
#include "lua/lua_protected.hpp"
#include "lua/lua_resources.hpp"
#include "lua/lua_script_functions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace quarvel::config {
namespace {

namespace fs = std::filesystem;

// Marks a script as running for the duration of its run.
class RunningScript {
public:
    RunningScript(LuaEvalContext& context, std::set<std::string, std::less<>>& active, const std::string& name)
        : context_(context), active_(active), name_(name) {
        context_.scriptStack.push_back(name_);
        try {
            active_.insert(name_);
        } catch (...) {
            context_.scriptStack.pop_back();
            throw;
        }
    }
    ~RunningScript() {
        context_.scriptStack.pop_back();
        active_.erase(name_);
    }
    RunningScript(const RunningScript&) = delete;
    RunningScript& operator=(const RunningScript&) = delete;

private:
    LuaEvalContext& context_;
    std::set<std::string, std::less<>>& active_;
    const std::string& name_;
};

// Fetches and runs a script as `function` ("include" or "use"). On success the script's first
// result is on top of the stack.
bool fetchAndRun(LuaEvalContext& context, std::set<std::string, std::less<>>& active, const std::string& name,
                 const std::string& resolved, std::string_view function) {
    if (active.contains(resolved)) {
        context.diagnostics.error("QV0001", fmt::format("{} cycle detected: '{}'", function, escapeForMessage(name)),
                                  escapeForMessage(resolved));
        return false;
    }
    // Each level holds native and interpreter stack; without a bound a fan of includes runs into
    // the interpreter's stack limit on every branch.
    if (context.scriptStack.size() > kMaxScriptNesting) {
        context.diagnostics.error("QV0001",
                                  fmt::format("{} nested deeper than {} scripts: '{}'", function, kMaxScriptNesting,
                                              escapeForMessage(name)),
                                  escapeForMessage(resolved));
        return false;
    }
    std::optional<std::span<const std::uint8_t>> bytes;
    try {
        bytes = context.fetcher(resolved);
    } catch (const ConfigFileTooLarge& e) {
        context.diagnostics.error("QV0100", oversizeMessage(function, name, e.bytes), escapeForMessage(resolved));
        return false;
    }
    if (!bytes) {
        context.diagnostics.error("QV0100",
                                  fmt::format("{} target not found: '{}'", function, escapeForMessage(name)),
                                  escapeForMessage(resolved));
        return false;
    }
    // Each file counts once, however often it runs: the fetcher holds it once.
    if (!context.readScripts.contains(resolved)) {
        if (bytes->size() > kMaxConfigBytes - std::min(context.scriptBytes, kMaxConfigBytes)) {
            context.diagnostics.error("QV0100", oversizeMessage(function, name, bytes->size()),
                                      escapeForMessage(resolved));
            return false;
        }
        context.readScripts.insert(resolved);
        context.scriptBytes += bytes->size();
    }
    addTextWork(context.state, bytes->size());
    // The fetcher keeps the bytes in place for the whole evaluation.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    RunningScript running(context, active, resolved);
    return runLuaChunk(context, text, resolved);
}

// The first line of the error value on top of the stack, for a message.
std::string firstLineOfError(lua_State* L) {
    if (lua_type(L, -1) != LUA_TSTRING) return "an error that is not a text";
    std::size_t size = 0;
    const char* data = lua_tolstring(L, -1, &size);
    const std::string_view text(data, size);
    return escapeForMessage(text.substr(0, std::min(text.find('\n'), std::size_t{256})));
}

// Replaces the table on top of the stack by its read-only view. When the view cannot be made (memory or
// the budget spent, a module's __pairs failing) the table is replaced by nil and the reason recorded:
// the module is never handed out writable.
void makeReadonly(LuaEvalContext& context, lua_State* L, const std::string& name, const std::string& resolved) {
    const int value = lua_gettop(L);
    ensureStack(L, 3);
    lua_pushcfunction(L, luaMessageHandler);
    bool made = false;
    if (context.readonlyFunction == LUA_NOREF) {
        lua_pushliteral(L, "the read-only chunk is missing");
    } else {
        lua_rawgeti(L, LUA_REGISTRYINDEX, context.readonlyFunction);
        lua_pushvalue(L, value);
        made = lua_pcall(L, 1, 1, value + 1) == LUA_OK;
    }
    if (made) {
        lua_copy(L, -1, value);
    } else {
        const std::string reason = firstLineOfError(L);
        lua_pushnil(L);
        lua_copy(L, -1, value);
        lua_settop(L, value);
        context.diagnostics.error(
            "QV0001", fmt::format("use: '{}' cannot be made read-only, so it gives nil: {}", escapeForMessage(name), reason),
            escapeForMessage(resolved));
    }
    lua_settop(L, value);
}

int pushNil(lua_State* L) {
    ensureStack(L, 1);
    lua_pushnil(L);
    return 1;
}

}  // namespace

std::optional<std::string> resolveScriptPath(LuaEvalContext& context, std::string_view name,
                                             std::string_view function) {
    const fs::path resolved = resolveIncludePath(context.scriptStack.back(), name);
    if (const auto verdict = context.configRoot.judge(name, resolved); verdict != ConfigRoot::Verdict::Inside) {
        context.diagnostics.error("QV0001", refusalMessage(verdict, function, name), function);
        return std::nullopt;
    }
    return resolved.generic_string();
}

int luaInclude(LuaEvalContext& context, lua_State* L) {
    chargeWork(context, kScriptCallWork);
    const std::string name = nameText(L, 1);
    const auto resolved = resolveScriptPath(context, name, "include");
    if (!resolved) return 0;
    // Included scripts give nothing back.
    if (fetchAndRun(context, context.activeIncludes, name, *resolved, "include")) lua_pop(L, 1);
    return 0;
}

int luaUse(LuaEvalContext& context, lua_State* L) {
    chargeWork(context, kScriptCallWork);
    const std::string name = nameText(L, 1);
    const auto resolved = resolveScriptPath(context, name, "use");
    if (!resolved) return pushNil(L);
    if (const auto cached = context.moduleCache.find(*resolved); cached != context.moduleCache.end()) {
        ensureStack(L, 1);
        lua_rawgeti(L, LUA_REGISTRYINDEX, cached->second);
        return 1;
    }
    // A module that fails is not cached: the next `use` runs it again.
    if (!fetchAndRun(context, context.activeModules, name, *resolved, "use")) return pushNil(L);
    if (lua_type(L, -1) == LUA_TTABLE) makeReadonly(context, L, name, *resolved);
    ensureStack(L, 1);
    lua_pushvalue(L, -1);
    const int ref = referenceTop(L);
    context.moduleCache.emplace(*resolved, ref);
    return 1;
}

}  // namespace quarvel::config
