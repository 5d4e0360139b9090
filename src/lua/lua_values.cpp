/*
 * Turns values on the Lua stack into C++ settings and turns refusals into warnings. The free value
 * rules test the exact Lua type and give nothing for a mismatch; LuaOptions fetches a field,
 * passes it to such a rule and pops it again, so a reader leaves the stack at the height it found.
 * A present value that its rule refuses goes to wrongType, which joins a description of the value
 * with the script line being run and hands both to the shared CountedDiagnostics. Table walks
 * bypass metamethods and charge their steps as work.
 */
#include "lua/lua_values.hpp"

#include "config/message_text.hpp"
#include "lua/lua_chunk.hpp"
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
    // An integer goes straight to float, so it is rounded once; by way of a double, one beyond
    // 2^53 could be rounded twice.
    if (lua_isinteger(L, index)) return static_cast<float>(lua_tointeger(L, index));
    const double value = lua_tonumber(L, index);
    // Converting a finite double beyond the float range is undefined in C++: give what rounding to
    // nearest does, the largest float up to half a step above it and an infinity from there on.
    constexpr double largest = std::numeric_limits<float>::max();
    // Halfway between the largest float, 0x1.fffffep127, and the next step, 2^128. A tie rounds to
    // even, which here is the infinity, hence the >= below.
    constexpr double roundsToInfinity = 0x1.ffffffp127;
    if (std::isfinite(value) && std::fabs(value) > largest) {
        const float magnitude =
            std::fabs(value) >= roundsToInfinity ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
        return std::signbit(value) ? -magnitude : magnitude;
    }
    return static_cast<float>(value);
}

// Integers are accepted as well; beyond 2^53 they may be rounded to a neighbouring double.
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
        // Checked before the cast, which is undefined for a value out of range. The bounds are
        // uneven because -2^63 fits a 64-bit integer and 2^63 does not.
        if (!std::isfinite(rounded) || rounded >= limit || rounded < -limit) return std::nullopt;
        integer = static_cast<lua_Integer>(rounded);
    }
    // Keeps the low 32 bits instead of clamping: 4294967297 gives 1, and 2147483648 gives
    // -2147483648. A float such as 2.5 arrives here as 3, and -2.5 as -3.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(integer)));
}

std::optional<std::string> textValue(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TSTRING) return std::nullopt;
    return nameText(L, index);
}

bool isTable(lua_State* L, int index) {
    return lua_type(L, index) == LUA_TTABLE;
}

// One value is pushed in either case, so the caller can pop once without asking which it was.
void pushOption(lua_State* L, int options, std::string_view key) {
    if (isTable(L, options)) {
        pushField(L, options, key);
    } else {
        ensureStack(L, 1);
        lua_pushnil(L);
    }
}

std::size_t rawEntryCount(lua_State* L, int index) {
    // Made absolute because the key and value pushed below would shift a relative index.
    index = lua_absindex(L, index);
    ensureStack(L, 3);
    std::size_t count = 0;
    // Plain lua_next is safe here: no interpreter code runs between the steps.
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        ++count;
        // Drops the value only; the key stays on top, as lua_next needs it to find the following
        // entry.
        lua_pop(L, 1);
    }
    // Charged in one sum after the walk, when lua_next has taken the last key and the stack is
    // back at its starting height.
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
        // Number keys must not be read as text here: lua_tolstring would change such a key to a
        // string in place, and lua_next would then lose its position.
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

namespace {

// The most of a string a message quotes.
constexpr std::size_t kQuotedTextBytes = 64;

// Chunk names longer than this (`load` names a chunk by its whole text) are cited in the
// interpreter's short form.
constexpr std::size_t kLongestCitedChunkName = 256;

}  // namespace

std::string describeLuaValue(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TSTRING: {
            std::size_t size = 0;
            const char* data = lua_tolstring(L, index, &size);  // a string already: no conversion
            // Cut before escaping, so the limit counts bytes of the original: a 100-byte string
            // shows its first 64 and then "...".
            const std::string_view text(data, std::min(size, kQuotedTextBytes));
            return fmt::format("the string '{}{}'", escapeForMessage(text), size > text.size() ? "..." : "");
        }
        case LUA_TNUMBER:
            return fmt::format("{} {}", lua_isinteger(L, index) ? "the integer" : "the number", numberText(L, index));
        case LUA_TBOOLEAN:
            return fmt::format("the boolean {}", lua_toboolean(L, index) ? "true" : "false");
        case LUA_TTABLE:
            // The raw length runs no __len metamethod, so describing a value never calls back into
            // the script.
            return fmt::format("a table of length {}", lua_rawlen(L, index));
        default:
            return fmt::format("a {}", lua_typename(L, lua_type(L, index)));
    }
}

std::string scriptPlace(lua_State* L) {
    lua_Debug frame;
    // Level 0 is the running function itself, so the search starts at its caller. C functions have
    // a current line of -1 and are passed over.
    for (int level = 1; level <= kMaxFramesToScript && lua_getstack(L, level, &frame); ++level) {
        if (!lua_getinfo(L, "Sl", &frame) || frame.currentline <= 0) continue;
        const std::string_view source(frame.source, frame.srclen);
        return fmt::format("{}:{}", escapeForMessage(source.size() <= kLongestCitedChunkName ? source : frame.short_src),
                           frame.currentline);
    }
    return {};
}

// The index is fixed as absolute, so later pushes don't move it; the table must stay in its slot
// for as long as this object is used.
LuaOptions::LuaOptions(lua_State* L, int index, std::string section, CountedDiagnostics& diagnostics)
    : L_(L), index_(lua_absindex(L, index)), section_(std::move(section)), diagnostics_(diagnostics) {}

void LuaOptions::requireTable() const {
    if (isTable(L_, index_) || lua_isnoneornil(L_, index_)) return;
    const std::string place = scriptPlace(L_);
    diagnostics_.warn("QV0005",
                      fmt::format("{}: the options must be a table, not {}; they are ignored", section_,
                                  describeLuaValue(L_, index_)),
                      place.empty() ? section_ : place);
}

// Nil means the option is unset and is passed over silently. With "yes" under a flag key,
// flagValue gives nothing, the value is not nil, and a warning follows. The report must come
// before the pop, as it describes the value still on top.
template <class Rule>
auto LuaOptions::read(std::string_view key, Rule rule, std::string_view expected) const -> decltype(rule(nullptr, 0)) {
    if (!isTable(L_, index_)) return std::nullopt;
    pushField(L_, index_, key);
    auto value = rule(L_, -1);
    if (!value && !lua_isnil(L_, -1)) wrongType(-1, key, expected);
    lua_pop(L_, 1);
    return value;
}

std::optional<bool> LuaOptions::flag(std::string_view key) const { return read(key, flagValue, "a boolean"); }

std::optional<float> LuaOptions::number(std::string_view key) const { return read(key, floatValue, "a number"); }

std::optional<double> LuaOptions::scale(std::string_view key) const { return read(key, doubleValue, "a number"); }

std::optional<std::int32_t> LuaOptions::integer(std::string_view key) const {
    return read(key, int32Value, "a number within the 64-bit integer range");
}

std::optional<std::string> LuaOptions::text(std::string_view key) const { return read(key, textValue, "a string"); }

// On true the table is left on the stack, and the caller has to pop it.
bool LuaOptions::pushTable(std::string_view key, std::string_view expected) const {
    pushOption(L_, index_, key);
    if (isTable(L_, -1)) return true;
    if (!lua_isnil(L_, -1)) wrongType(-1, key, expected);
    lua_pop(L_, 1);
    return false;
}

// For {1, "x", 0.5} and a start of (0, 0, 0, 1) the result is (1, 0, 0.5, 1), with a warning for
// element 2.
Rgba LuaOptions::color(int array, std::string_view key, Rgba start, std::string_view expected) const {
    array = lua_absindex(L_, array);
    if (lengthOf(L_, array) < 3) {
        wrongType(array, key, expected);
        return start;
    }
    Rgba color = start;
    const auto readComponent = [&](int i) {
        pushElement(L_, array, i);
        if (const auto value = floatValue(L_, -1)) {
            color[static_cast<std::size_t>(i - 1)] = *value;
        } else {
            wrongType(-1, fmt::format("{}[{}]", key, i), "a number");
        }
        lua_pop(L_, 1);
    };
    for (int i = 1; i <= 3; ++i) readComponent(i);
    if (lengthOf(L_, array) >= 4) readComponent(4);
    return color;
}

// A relative index such as -1 works for `value`, because scriptPlace leaves nothing on the stack
// before the value is described.
void LuaOptions::wrongType(int value, std::string_view key, std::string_view expected) const {
    const std::string place = scriptPlace(L_);
    diagnostics_.warn("QV0005",
                      fmt::format("{}: '{}' must be {}, not {}; the value is ignored", section_, escapeForMessage(key),
                                  expected, describeLuaValue(L_, value)),
                      place.empty() ? section_ : place);
}

}  // namespace quarvel::config
