#include "lua/lua_to_json.hpp"

#include "lua/lua_eval_context.hpp"
#include "lua/lua_protected.hpp"
#include "lua/lua_resources.hpp"
#include "lua/lua_values.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>
#include <unordered_set>

namespace quarvel::config {
namespace {

// The object key of a table key: a string unchanged, a number as its rounded decimal text. Nothing
// for other keys and for numbers no integer can hold.
std::optional<std::string> objectKey(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TSTRING:
            return nameText(L, index);
        case LUA_TNUMBER: {
            if (lua_isinteger(L, index)) return std::to_string(lua_tointeger(L, index));
            const double rounded = std::round(lua_tonumber(L, index));
            constexpr double limit = 9223372036854775808.0;  // 2^63
            if (!std::isfinite(rounded) || rounded >= limit || rounded < -limit) return std::nullopt;
            return std::to_string(static_cast<lua_Integer>(rounded));
        }
        default:
            return std::nullopt;
    }
}

// What a value and an object member hold in memory, roughly: the JSON value, and the map node
// with its key.
constexpr std::size_t kValueBytes = 32;
constexpr std::size_t kMemberBytes = 64;

class JsonConverter {
public:
    explicit JsonConverter(lua_State* L) : L_(L), context_(contextOf(L)) {}

    nlohmann::json convert(int index) {
        // Counted before it is made: a table may hold one table many times over, at every level,
        // and converting that in full could otherwise run without end.
        const int type = lua_type(L_, index);
        spend(context_, kValueBytes + (type == LUA_TSTRING ? lua_rawlen(L_, index) : 0));
        switch (type) {
            case LUA_TBOOLEAN:
                return lua_toboolean(L_, index) != 0;
            case LUA_TNUMBER:
                if (lua_isinteger(L_, index)) return static_cast<std::int64_t>(lua_tointeger(L_, index));
                return static_cast<double>(lua_tonumber(L_, index));
            case LUA_TSTRING: {
                std::size_t size = 0;
                const char* data = lua_tolstring(L_, index, &size);  // a string: no conversion
                return std::string(data, size);                      // counted above
            }
            case LUA_TTABLE:
                return convertTable(lua_absindex(L_, index));
            default:
                return nullptr;
        }
    }

private:
    nlohmann::json convertTable(int index) {
        const void* identity = lua_topointer(L_, index);
        if (open_.contains(identity)) throw ExtrasShapeError("extras: a table contains itself");
        if (open_.size() >= kMaxExtrasDepth) {
            throw ExtrasShapeError(fmt::format("extras: tables nested deeper than {} levels", kMaxExtrasDepth));
        }
        open_.insert(identity);
        nlohmann::json result = convertEntries(index);
        open_.erase(identity);
        return result;
    }

    nlohmann::json convertEntries(int index) {
        const lua_Integer length = lengthOf(L_, index);
        const std::size_t count = rawEntryCount(L_, index);
        if (length > 0 && static_cast<std::size_t>(length) == count) {
            nlohmann::json array = nlohmann::json::array();
            for (lua_Integer i = 1; i <= length; ++i) {
                pushElement(L_, index, i);
                array.push_back(convert(-1));
                lua_pop(L_, 1);
            }
            return array;
        }
        nlohmann::json object = nlohmann::json::object();
        ensureStack(L_, 1);
        lua_pushnil(L_);
        while (nextEntry(L_, index)) {
            if (auto key = objectKey(L_, -2)) {
                spend(context_, kMemberBytes + key->size());
                object[*key] = convert(-1);
            }
            lua_pop(L_, 1);
        }
        return object;
    }

    lua_State* L_;
    LuaEvalContext& context_;
    std::unordered_set<const void*> open_;  // tables on the way from the root to the current one
};

}  // namespace

nlohmann::json luaToJson(lua_State* L, int index) {
    return JsonConverter(L).convert(index);
}

}  // namespace quarvel::config
