#include "lua/lua_values.hpp"

#include "config/message_text.hpp"
#include "lua/lua_protected.hpp"
#include "lua/lua_resources.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarvel::config {

std::optional<bool> flagValue(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TBOOLEAN) return std::nullopt;
    return lua_toboolean(L, index) != 0;
}

std::optional<float> floatValue(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TNUMBER) return std::nullopt;
    if (lua_isinteger(L, index)) return static_cast<float>(lua_tointeger(L, index));
    const double value = lua_tonumber(L, index);
    // Converting a finite double beyond the float range is undefined in C++: give what rounding to
    // nearest does, the largest float up to half a step above it and an infinity from there on.
    constexpr double largest = std::numeric_limits<float>::max();
    constexpr double roundsToInfinity = 0x1.ffffffp127;
    if (std::isfinite(value) && std::fabs(value) > largest) {
        const float magnitude =
            std::fabs(value) >= roundsToInfinity ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
        return std::signbit(value) ? -magnitude : magnitude;
    }
    return static_cast<float>(value);
}

std::optional<double> doubleValue(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TNUMBER) return std::nullopt;
    return static_cast<double>(lua_tonumber(L, index));
}

std::optional<std::int32_t> int32Value(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TNUMBER) return std::nullopt;
    lua_Integer integer = 0;
    if (lua_isinteger(L, index)) {
        integer = lua_tointeger(L, index);
    } else {
        const double rounded = std::round(lua_tonumber(L, index));
        constexpr double limit = 9223372036854775808.0;  // 2^63
        if (!std::isfinite(rounded) || rounded >= limit || rounded < -limit) return std::nullopt;
        integer = static_cast<lua_Integer>(rounded);
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(integer)));
}

std::optional<std::string> textValue(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TSTRING) return std::nullopt;
    return nameText(L, index);
}

bool isTable(lua_State* L, int index) {
    return lua_type(L, index) == LUA_TTABLE;
}

void pushOption(lua_State* L, int options, std::string_view key) {
    if (isTable(L, options)) {
        pushField(L, options, key);
    } else {
        ensureStack(L, 1);
        lua_pushnil(L);
    }
}

std::size_t rawEntryCount(lua_State* L, int index) {
    index = lua_absindex(L, index);
    ensureStack(L, 3);
    std::size_t count = 0;
    // Plain lua_next is safe here: no interpreter code runs between the steps.
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        ++count;
        lua_pop(L, 1);
    }
    addWork(L, count);
    return count;
}

void warnUnknownLuaKeys(lua_State* L, int index, std::span<const std::string_view> allowed, std::string_view context,
                        CountedDiagnostics& diagnostics) {
    if (!isTable(L, index)) return;
    index = lua_absindex(L, index);
    ensureStack(L, 3);
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        addWork(L, 1);
        if (lua_type(L, -2) == LUA_TSTRING) {
            const std::string key = nameText(L, -2);
            if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
                diagnostics.warn("QV0005", fmt::format("{}: unknown key '{}'", context, escapeForMessage(key)),
                                 context);
            }
        }
        lua_pop(L, 1);
    }
}

Rgba readColorArray(lua_State* L, int index, Rgba start) {
    index = lua_absindex(L, index);
    if (lengthOf(L, index) < 3) return start;
    Rgba color = start;
    const auto readComponent = [&](int i) {
        pushElement(L, index, i);
        if (const auto value = floatValue(L, -1)) color[static_cast<std::size_t>(i - 1)] = *value;
        lua_pop(L, 1);
    };
    for (int i = 1; i <= 3; ++i) readComponent(i);
    if (lengthOf(L, index) >= 4) readComponent(4);
    return color;
}

}  // namespace quarvel::config
