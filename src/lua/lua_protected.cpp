#include "lua/lua_protected.hpp"

#include "lua/lua_resources.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace quarvel::config {
namespace {

// The operations below run inside lua_pcall. They hold no C++ objects with destructors, so an
// error may leave them by longjmp.

int getFieldOp(lua_State* L) {
    const auto* key = static_cast<const std::string_view*>(lua_touserdata(L, 2));
    lua_pushlstring(L, key->data(), key->size());
    lua_gettable(L, 1);
    return 1;
}

int getElementOp(lua_State* L) {
    lua_geti(L, 1, lua_tointeger(L, 2));
    return 1;
}

int lengthOp(lua_State* L) {
    lua_len(L, 1);
    return 1;
}

int nextOp(lua_State* L) {
    return lua_next(L, 1) != 0 ? 2 : 0;
}

int referenceOp(lua_State* L) {
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushinteger(L, ref);
    return 1;
}

int pushTextOp(lua_State* L) {
    const auto* text = static_cast<const std::string_view*>(lua_touserdata(L, 1));
    lua_pushlstring(L, text->data(), text->size());
    return 1;
}

// Calls `op` on the top `nargs` values; the results replace them.
void callProtected(lua_State* L, lua_CFunction op, int nargs, int nresults) {
    lua_pushcfunction(L, op);
    lua_insert(L, -(nargs + 1));
    if (lua_pcall(L, nargs, nresults, 0) != LUA_OK) throw LuaRaised{};
}

lua_Integer roundedInteger(lua_Number value) {
    if (std::isnan(value)) return 0;
    const lua_Number rounded = std::round(value);
    // 2^63 is exact as a double; anything at or beyond it does not fit.
    constexpr lua_Number limit = 9223372036854775808.0;
    if (rounded >= limit) return std::numeric_limits<lua_Integer>::max();
    if (rounded < -limit) return std::numeric_limits<lua_Integer>::min();
    return static_cast<lua_Integer>(rounded);
}

}  // namespace

void ensureStack(lua_State* L, int n) {
    if (!lua_checkstack(L, n)) throw std::runtime_error("Lua stack overflow");
}

void pushField(lua_State* L, int index, std::string_view key) {
    addWork(L, 1);
    index = lua_absindex(L, index);
    ensureStack(L, 4);
    lua_pushvalue(L, index);
    lua_pushlightuserdata(L, &key);
    callProtected(L, getFieldOp, 2, 1);
}

void pushElement(lua_State* L, int index, lua_Integer i) {
    addWork(L, 1);
    index = lua_absindex(L, index);
    ensureStack(L, 4);
    lua_pushvalue(L, index);
    lua_pushinteger(L, i);
    callProtected(L, getElementOp, 2, 1);
}

lua_Integer lengthOf(lua_State* L, int index) {
    addWork(L, 1);
    index = lua_absindex(L, index);
    ensureStack(L, 3);
    lua_pushvalue(L, index);
    callProtected(L, lengthOp, 1, 1);
    lua_Integer length = 0;
    if (lua_isinteger(L, -1)) {
        length = lua_tointeger(L, -1);
    } else if (lua_type(L, -1) == LUA_TNUMBER) {
        length = roundedInteger(lua_tonumber(L, -1));
    }
    lua_pop(L, 1);
    return length;
}

bool nextEntry(lua_State* L, int index) {
    addWork(L, 1);
    index = lua_absindex(L, index);
    ensureStack(L, 4);
    lua_pushvalue(L, index);
    lua_insert(L, -2);  // table, key
    callProtected(L, nextOp, 2, 2);
    if (lua_isnil(L, -2)) {
        lua_pop(L, 2);
        return false;
    }
    return true;
}

int referenceTop(lua_State* L) {
    ensureStack(L, 2);
    callProtected(L, referenceOp, 1, 1);
    const int ref = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return ref;
}

void pushText(lua_State* L, std::string_view text) {
    ensureStack(L, 3);
    lua_pushlightuserdata(L, &text);
    callProtected(L, pushTextOp, 1, 1);
}

std::string numberText(lua_State* L, int index) {
    if (lua_isinteger(L, index)) return std::to_string(lua_tointeger(L, index));
    // The interpreter's own format, with ".0" added when the text would read as an integer.
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, LUA_NUMBER_FMT, static_cast<LUAI_UACNUMBER>(lua_tonumber(L, index)));
    std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

std::string nameText(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TSTRING: {
            std::size_t size = 0;
            const char* data = lua_tolstring(L, index, &size);  // a string already: no conversion
            addTextWork(L, size);
            requireMemory(contextOf(L), kNativeCopiesPerText * size);
            return std::string(data, size);
        }
        case LUA_TNUMBER:
            return numberText(L, index);
        default:
            return {};
    }
}

int runNative(lua_State* L, NativeFunction function) noexcept {
    LuaEvalContext& context = contextOf(L);
    bool copied = true;
    try {
        try {
            addWork(L, 1);
            checkResources(context);  // a spent allowance stays spent
            return function(context, L);
        } catch (const LuaRaised&) {
            return -1;  // the error value is on top of the stack
        } catch (const std::exception& e) {
            context.pendingError = e.what();
        } catch (const char* text) {
            context.pendingError = text ? text : "";
        } catch (const std::string& text) {
            context.pendingError = text;
        } catch (...) {
            context.pendingError = "caught (...) exception";
        }
    } catch (...) {
        copied = false;  // copying the text failed (memory)
    }
    // Every C++ object of the call is gone, the exception included: pushing may raise a memory
    // error now without skipping anything.
    if (!copied) {
        lua_pushliteral(L, "not enough memory");
    } else {
        lua_pushlstring(L, context.pendingError.data(), context.pendingError.size());
    }
    return -1;
}

}  // namespace quarvel::config
