// The script functions `keep`, `drop`, `rule` and `defaults`.

#include "config/config_keys.hpp"
#include "config/rule_vocabulary.hpp"
#include "lua/lua_predicates.hpp"
#include "lua/lua_protected.hpp"
#include "lua/lua_script_functions.hpp"
#include "lua/lua_stored_memory.hpp"
#include "lua/lua_to_json.hpp"
#include "lua/lua_values.hpp"

#include <fmt/format.h>

#include <string>

namespace quarvel::config {
namespace {

// The tessellation table at `index`; every field absent that the table does not set.
TessellationOverrides readTessellationOverrides(lua_State* L, int index, std::string_view context,
                                                CountedDiagnostics& diagnostics) {
    warnUnknownLuaKeys(L, index, kTessellationKeys, context, diagnostics);
    TessellationOverrides overrides;
    for (const auto& flag : kTessellationFlags) overrides.*flag.field = readOption(L, index, flag.key, flagValue);
    overrides.maxSegmentsCircle = readOption(L, index, "max_segments_circle", int32Value);
    if (const auto word = readOption(L, index, "fallback", textValue)) {
        overrides.fallback = parseFallbackMode(*word);
        if (!overrides.fallback) diagnostics.error("QV0001", unknownFallbackMessage(*word), context);
    }
    return overrides;
}

// options[key] when it is a table, else nothing.
std::optional<TessellationOverrides> readTessellationOption(lua_State* L, int options, std::string_view context,
                                                            CountedDiagnostics& diagnostics) {
    pushOption(L, options, "tessellation");
    std::optional<TessellationOverrides> overrides;
    if (isTable(L, -1)) overrides = readTessellationOverrides(L, -1, context, diagnostics);
    lua_pop(L, 1);
    return overrides;
}

// options.extras as JSON when it is a table, else nothing; its memory counted in `pending`. Extras
// that nest too deeply or contain themselves are recorded (Error "QV0001") and dropped.
std::optional<nlohmann::json> readExtrasOption(lua_State* L, int options, std::string_view context,
                                               CountedDiagnostics& diagnostics, PendingBytes& pending) {
    pushOption(L, options, "extras");
    std::optional<nlohmann::json> extras;
    if (isTable(L, -1)) {
        try {
            extras = luaToJson(L, -1, pending);
        } catch (const ExtrasShapeError& e) {
            diagnostics.error("QV0001", e.what(), context);
        }
    }
    lua_pop(L, 1);
    return extras;
}

void addSelectionRule(LuaEvalContext& context, lua_State* L, SelectionAction action, std::string_view where) {
    PendingBytes pending(context.resources);
    auto predicate = readPredicateList(L, 1, where, context.diagnostics, pending);
    if (!predicate) return;
    SelectionRule rule{action, std::nullopt, std::move(*predicate)};
    pending.settle(recordCost(rule));
    storeRecord(context.resources, context.model.selectionRules, std::move(rule), pending);
}

}  // namespace

int luaKeep(LuaEvalContext& context, lua_State* L) {
    addSelectionRule(context, L, SelectionAction::Keep, "keep");
    return 0;
}

int luaDrop(LuaEvalContext& context, lua_State* L) {
    addSelectionRule(context, L, SelectionAction::Drop, "drop");
    return 0;
}

int luaRule(LuaEvalContext& context, lua_State* L) {
    constexpr int options = 1;
    CountedDiagnostics& diagnostics = context.diagnostics;
    warnUnknownLuaKeys(L, options, kRuleKeys, "rule", diagnostics);
    PendingBytes pending(context.resources);
    Rule rule;

    pushOption(L, options, "match");
    const bool predicateGiven = lua_type(L, -1) == LUA_TSTRING || isTable(L, -1);
    if (predicateGiven) {
        rule.match = readPredicateList(L, -1, "rule.match", diagnostics, pending);
    } else if (!lua_isnil(L, -1)) {
        diagnostics.error("QV0001", "rule.match: expected a predicate string or list of strings", "rule");
    }
    lua_pop(L, 1);
    // Like an empty or unusable `match` in TOML, the rule is left out (the reason is recorded).
    if (predicateGiven && !rule.match) return 0;

    rule.material = readOption(L, options, "material", textValue);
    if (rule.material) pending.add(textCost(*rule.material));
    rule.tessellation = readTessellationOption(L, options, "rule.tessellation", diagnostics);
    rule.extras = readExtrasOption(L, options, "rule.extras", diagnostics, pending);
    pending.settle(recordCost(rule));
    storeRecord(context.resources, context.model.rules, std::move(rule), pending);
    return 0;
}

int luaDefaults(LuaEvalContext& context, lua_State* L) {
    constexpr int options = 1;
    CountedDiagnostics& diagnostics = context.diagnostics;
    warnUnknownLuaKeys(L, options, kDefaultsKeys, "defaults", diagnostics);
    Defaults& defaults = context.model.defaults;
    // Each given part replaces its counterpart whole.
    if (auto tessellation = readTessellationOption(L, options, "defaults.tessellation", diagnostics)) {
        defaults.tessellation = *tessellation;
    }
    PendingBytes pending(context.resources);
    if (auto extras = readExtrasOption(L, options, "defaults.extras", diagnostics, pending)) {
        pending.settle(jsonCost(*extras));
        countStorage(context.resources, 0, defaults.extras ? jsonCost(*defaults.extras) : 0);
        defaults.extras = std::move(extras);
        pending.keep();
    }
    return 0;
}

}  // namespace quarvel::config
