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
    const LuaOptions table(L, index, std::string(context), diagnostics);
    TessellationOverrides overrides;
    // Each entry pairs a key with a pointer to the member it fills, so the loop needs no code for
    // a single flag.
    for (const auto& flag : kTessellationFlags) overrides.*flag.field = table.flag(flag.key);
    overrides.maxSegmentsCircle = table.integer("max_segments_circle");
    if (const auto word = table.text("fallback")) {
        overrides.fallback = parseFallbackMode(*word);
        // An unknown word leaves fallback absent, and the other overrides of the table are still
        // returned.
        if (!overrides.fallback) diagnostics.error("QV0001", unknownFallbackMessage(*word), context);
    }
    return overrides;
}

// options.tessellation when it is a table, else nothing.
std::optional<TessellationOverrides> readTessellationOption(lua_State* L, const LuaOptions& options,
                                                            std::string_view context, CountedDiagnostics& diagnostics) {
    // The table is on the stack only when pushTable returns true, so the early return has nothing
    // to pop.
    if (!options.pushTable("tessellation")) return std::nullopt;
    std::optional<TessellationOverrides> overrides = readTessellationOverrides(L, -1, context, diagnostics);
    lua_pop(L, 1);
    return overrides;
}

// options.extras as JSON when it is a table, else nothing; its memory counted in `pending`. Extras
// that nest too deeply or contain themselves are recorded (Error "QV0001") and dropped.
std::optional<nlohmann::json> readExtrasOption(lua_State* L, const LuaOptions& options, std::string_view context,
                                               CountedDiagnostics& diagnostics, PendingBytes& pending) {
    if (!options.pushTable("extras")) return std::nullopt;
    std::optional<nlohmann::json> extras;
    try {
        // Only a shape error is handled here, and the pop below then relies on the table being on
        // top again. LuaRaised passes through without that pop, which keeps its error value on top
        // for the trampoline.
        extras = luaToJson(L, -1, pending);
    } catch (const ExtrasShapeError& e) {
        diagnostics.error("QV0001", e.what(), context);
    }
    lua_pop(L, 1);
    return extras;
}

// Memory is counted in `pending` while the predicate is being built, so a huge list meets the
// memory cap before the rule exists. Without a usable predicate no rule is stored.
void addSelectionRule(LuaEvalContext& context, lua_State* L, SelectionAction action, std::string_view where) {
    PendingBytes pending(context.resources);
    auto predicate = readPredicateList(L, 1, where, context.diagnostics, pending);
    if (!predicate) return;
    SelectionRule rule{action, std::nullopt, std::move(*predicate)};
    // Corrects the running count to what the finished rule holds: with 300 bytes pending and a
    // cost of 260, 40 are released; with a cost of 340, 40 more are requested, which can throw
    // LuaMemoryExhausted. It has to precede the move, since recordCost reads the rule.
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

// The rule is built in a local and stored as the last step, so an exception on the way leaves the
// model's rules as they were.
int luaRule(LuaEvalContext& context, lua_State* L) {
    CountedDiagnostics& diagnostics = context.diagnostics;
    const LuaOptions options(L, 1, "rule", diagnostics);
    options.requireTable();
    warnUnknownLuaKeys(L, options.index(), kRuleKeys, "rule", diagnostics);
    PendingBytes pending(context.resources);
    Rule rule;

    pushOption(L, options.index(), "match");
    // lua_isstring would accept numbers too; comparing the type sends `match = 5` to the error
    // below.
    const bool predicateGiven = lua_type(L, -1) == LUA_TSTRING || isTable(L, -1);
    if (predicateGiven) {
        rule.match = readPredicateList(L, -1, "rule.match", diagnostics, pending);
    } else if (!lua_isnil(L, -1)) {
        diagnostics.error("QV0001", "rule.match: expected a predicate string or list of strings", "rule");
    }
    lua_pop(L, 1);
    // Like an empty or unusable `match` in TOML, the rule is left out (the reason is recorded).
    if (predicateGiven && !rule.match) return 0;

    rule.material = options.text("material");
    // Counted before the extras are read, so that their conversion sees only the memory that is
    // really left.
    if (rule.material) pending.add(textCost(*rule.material));
    // Takes no `pending`, as recordCost counts just the match, the material and the extras of a
    // rule.
    rule.tessellation = readTessellationOption(L, options, "rule.tessellation", diagnostics);
    rule.extras = readExtrasOption(L, options, "rule.extras", diagnostics, pending);
    pending.settle(recordCost(rule));
    storeRecord(context.resources, context.model.rules, std::move(rule), pending);
    return 0;
}

// A part that is not given keeps its value from an earlier call: setting tessellation in one call
// and extras in the next leaves both set. Tessellation is assigned before the extras are read, so
// it stays changed if reading them throws.
int luaDefaults(LuaEvalContext& context, lua_State* L) {
    CountedDiagnostics& diagnostics = context.diagnostics;
    const LuaOptions options(L, 1, "defaults", diagnostics);
    options.requireTable();
    warnUnknownLuaKeys(L, options.index(), kDefaultsKeys, "defaults", diagnostics);
    Defaults& defaults = context.model.defaults;
    // Each given part replaces its counterpart whole.
    if (auto tessellation = readTessellationOption(L, options, "defaults.tessellation", diagnostics)) {
        defaults.tessellation = *tessellation;
    }
    PendingBytes pending(context.resources);
    if (auto extras = readExtrasOption(L, options, "defaults.extras", diagnostics, pending)) {
        // The old extras are still counted at this point, so old and new must fit under the cap
        // together: replacing 4000 bytes by 6000 needs room for 10000 until the next line gives
        // 4000 back. If that fails, the old extras remain in place.
        pending.settle(jsonCost(*extras));
        // The old cost must be taken before the assignment below destroys the value it is computed
        // from.
        countStorage(context.resources, 0, defaults.extras ? jsonCost(*defaults.extras) : 0);
        defaults.extras = std::move(extras);
        pending.keep();
    }
    return 0;
}

}  // namespace quarvel::config
