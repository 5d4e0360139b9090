#pragma once

// The state of one Lua evaluation, shared by the script functions. Internal to src/lua: it brings
// the interpreter's headers with it.

#include "config/config_includes.hpp"
#include "config/config_model.hpp"
#include "config/fetcher.hpp"
#include "lua/lua_heap.hpp"
#include "lua/lua_resources.hpp"
#include "lua/lua_stored_memory.hpp"

#include <quarvel/diagnostics.hpp>

#include <lua.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarvel::config {

struct LuaEvalContext {
    LuaEvalContext(const Fetcher& fetcherIn, std::string_view sourceNameIn);

    // Memory and native work spent so far; the interpreter's allocator counts into it too.
    LuaResources resources;
    lua_State* state = nullptr;
    QVConfig model;
    CountedDiagnostics diagnostics{resources};
    const Fetcher& fetcher;
    std::string sourceName;
    ConfigRoot configRoot;                 // the folder of the source name, which every script must lie in
    std::vector<std::string> scriptStack;  // the running script on top
    std::set<std::string, std::less<>> activeIncludes;
    std::set<std::string, std::less<>> activeModules;
    std::unordered_map<std::string, int> moduleCache;  // resolved name -> registry reference
    int readonlyFunction = LUA_NOREF;

    // The interpreter's blocks; outlives the state, and frees what the state left behind.
    LuaHeap heap;

    // Bytes of the scripts read so far (the evaluated one included), each file once, against
    // kMaxConfigBytes.
    std::size_t scriptBytes = 0;
    std::set<std::string, std::less<>> readScripts;

    // Text of a native exception on its way to becoming an interpreter error. Held here rather than
    // in the native function's frame, which is gone by the time the error is raised.
    std::string pendingError;
};

// The context an interpreter state belongs to (kept in the state's extra space).
LuaEvalContext& contextOf(lua_State* L);

}  // namespace quarvel::config
