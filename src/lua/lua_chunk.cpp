#include "lua/lua_chunk.hpp"

#include "config/message_text.hpp"
#include "lua/lua_library.hpp"
#include "lua/lua_protected.hpp"
#include "lua/lua_resources.hpp"

#include <string>

namespace quarvel::config {
namespace {

// Interpreter messages quote script text (which may be any bytes) but are laid out in lines and
// tab-indented traceback frames: escape everything except that layout.
std::string escapeKeepingLayout(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find_first_of("\n\t", start);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        out += escapeForMessage(text.substr(start, stop - start));
        if (end == std::string_view::npos) break;
        out += text[end];
        start = end + 1;
    }
    return out;
}

// The most of an error text a diagnostic keeps. The text is copied out of the interpreter's heap and
// escaped (up to four bytes for one) when the run has failed, perhaps with the memory spent: a script
// raising a text of many megabytes must not make the report of its failure pass the cap many times.
constexpr std::size_t kMaxErrorTextBytes = std::size_t{64} << 10;

// The error value a failed load or run left: a string (its first kMaxErrorTextBytes, saying how much
// was left out), a number's text, or "" for anything else.
std::string errorText(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TNUMBER) return numberText(L, index);
    if (lua_type(L, index) != LUA_TSTRING) return {};
    std::size_t size = 0;
    const char* data = lua_tolstring(L, index, &size);
    if (size <= kMaxErrorTextBytes) return std::string(data, size);
    return std::string(data, kMaxErrorTextBytes) + "... (" + std::to_string(size - kMaxErrorTextBytes) + " more bytes)";
}

// Pushes "chunk:line:" of the innermost script function on the stack (above the handler), or
// "(unknown position):" when there is none.
void pushRaisingPosition(lua_State* L) {
    lua_Debug frame;
    for (int level = 1; level <= kMaxFramesToScript && lua_getstack(L, level, &frame); ++level) {
        luaL_where(L, level);
        if (lua_rawlen(L, -1) > 0) {
            // luaL_where ends in ": "; the position alone is wanted.
            lua_pushlstring(L, lua_tostring(L, -1), lua_rawlen(L, -1) - 1);
            lua_remove(L, -2);
            return;
        }
        lua_pop(L, 1);
    }
    lua_pushliteral(L, "(unknown position):");
}

}  // namespace

int luaMessageHandler(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING) {
        luaL_traceback(L, L, lua_tostring(L, 1), 1);
        return 1;
    }
    // Any other value is described, not converted: a metamethod such as __tostring would run script
    // code inside the handler. The interpreter adds no position to such values, so it is added here.
    // (Nothing here may own memory: a failing push leaves the handler by a long jump.)
    pushRaisingPosition(L);
    if (lua_type(L, 1) == LUA_TNUMBER) {
        lua_pushvalue(L, 1);
        lua_pushfstring(L, "%s error object is a number value (%s)", lua_tostring(L, -2), lua_tostring(L, -1));
    } else {
        lua_pushfstring(L, "%s error object is a %s value", lua_tostring(L, -1), luaL_typename(L, 1));
    }
    luaL_traceback(L, L, lua_tostring(L, -1), 1);
    return 1;
}

void budgetHook(lua_State* L, lua_Debug*) {
    LuaEvalContext& context = contextOf(L);
    if (!context.resources.spent && intervalWithinBudget(context.resources)) return;
    makeBudgetSticky(context);
    luaL_error(L, "%s", kBudgetMessage);
}

bool runLuaChunk(LuaEvalContext& context, std::string_view text, std::string_view chunkName) {
    lua_State* L = context.state;
    const int base = lua_gettop(L);
    ensureStack(L, 3);

    // An unnamed chunk is cited by the start of its text.
    std::string name(chunkName);
    if (name.empty()) name = text.size() > 508 ? std::string(text.substr(0, 508)) + "..." : std::string(text);

    // Compiling runs no instructions: it is charged as native work, like the library's `load`.
    if (!chargeWithin(context, compileWork(text.size()))) {
        context.diagnostics.failure("QV0001", kBudgetMessage, escapeForMessage(chunkName));
        return false;
    }

    lua_pushcfunction(L, luaMessageHandler);
    // lua_load runs the parser in protected mode: a syntax error or a memory error is a status. A failed
    // run leaves the handler's text, or for a memory error or a failing handler the interpreter's own.
    if (luaL_loadbufferx(L, text.data(), text.size(), name.c_str(), "t") != LUA_OK ||
        lua_pcall(L, 0, LUA_MULTRET, base + 1) != LUA_OK) {
        const std::string message = errorText(L, -1);
        lua_settop(L, base);
        context.diagnostics.failure("QV0001", escapeKeepingLayout(message), escapeForMessage(chunkName));
        return false;
    }
    lua_settop(L, base + 2);  // the first result, or nil
    lua_remove(L, base + 1);  // the handler
    return true;
}

}  // namespace quarvel::config
