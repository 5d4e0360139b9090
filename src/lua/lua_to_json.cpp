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

class JsonConverter {
public:
    JsonConverter(lua_State* L, PendingBytes& pending) : L_(L), context_(contextOf(L)), pending_(pending) {}

    // Each block counted before it is made: a table may hold one table many times over, at every
    // level, and converting that in full could otherwise run without end.
    nlohmann::json convert(int index) {
        chargeWork(context_, 1);
        switch (lua_type(L_, index)) {
            case LUA_TBOOLEAN:
                return lua_toboolean(L_, index) != 0;
            case LUA_TNUMBER:
                if (lua_isinteger(L_, index)) return static_cast<std::int64_t>(lua_tointeger(L_, index));
                return static_cast<double>(lua_tonumber(L_, index));
            case LUA_TSTRING: {
                std::size_t size = 0;
                const char* data = lua_tolstring(L_, index, &size);  // a string: no conversion
                addTextWork(L_, size);
                pending_.add(jsonStringCost(size));
                return std::string(data, size);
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
            // The raw count bounds the length, so the buffer is sized once, never grown.
            const auto elements = static_cast<std::size_t>(length);
            pending_.add(jsonArrayCost(elements));
            nlohmann::json array = nlohmann::json::array();
            array.get_ref<nlohmann::json::array_t&>().reserve(elements);
            for (lua_Integer i = 1; i <= length; ++i) {
                pushElement(L_, index, i);
                array.push_back(convert(-1));
                lua_pop(L_, 1);
            }
            return array;
        }
        pending_.add(jsonObjectCost());
        nlohmann::json object = nlohmann::json::object();
        auto& members = object.get_ref<nlohmann::json::object_t&>();
        ensureStack(L_, 1);
        lua_pushnil(L_);
        while (nextEntry(L_, index)) {
            if (auto key = objectKey(L_, -2)) {
                nlohmann::json value = convert(-1);
                if (const auto existing = members.find(*key); existing != members.end()) {
                    // Two keys with one text: the later value replaces the earlier one.
                    pending_.release(jsonCost(existing->second));
                    existing->second = std::move(value);
                } else {
                    pending_.add(jsonMemberCost(key->size()));
                    members.emplace(std::move(*key), std::move(value));
                }
            }
            lua_pop(L_, 1);
        }
        return object;
    }

    lua_State* L_;
    LuaEvalContext& context_;
    PendingBytes& pending_;
    std::unordered_set<const void*> open_;  // tables on the way from the root to the current one
};

}  // namespace

nlohmann::json luaToJson(lua_State* L, int index, PendingBytes& pending) {
    return JsonConverter(L, pending).convert(index);
}

}  // namespace quarvel::config
