#include "config/toml_rules_reader.hpp"

#include "config/config_keys.hpp"
#include "config/predicate_expression.hpp"
#include "config/predicate_table.hpp"
#include "config/rule_vocabulary.hpp"
#include "config/toml_config_reader.hpp"
#include "config/toml_to_json.hpp"
#include "config/toml_value_rules.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace quarvel::config {
namespace {

constexpr std::string_view kSelectionContext = "selection_rules";
constexpr std::string_view kRulesContext = "rules";

// An expression string of the predicate key `key`; a parse failure is recorded and gives nothing.
std::optional<PredicateExpr> parseExpression(const std::string& text, std::string_view key, std::string_view context,
                                             DiagnosticList& diagnostics) {
    PredicateParseResult parsed = parsePredicateExpression(text);
    if (!parsed.ok()) {
        diagnostics.error("QV0001", fmt::format("failed to parse '{}' expression: {}", key, parsed.error), context);
    }
    return std::move(parsed.expr);
}

// The string elements of an array of expressions, parsed in order; other elements are passed over.
// The first failure is recorded and gives nothing.
std::optional<std::vector<PredicateExpr>> parseExpressionArray(const toml::array& array, std::string_view key,
                                                               std::string_view context, DiagnosticList& diagnostics) {
    std::vector<PredicateExpr> predicates;
    for (const auto& element : array) {
        const auto* text = element.as_string();
        if (!text) continue;
        auto predicate = parseExpression(text->get(), key, context, diagnostics);
        if (!predicate) return std::nullopt;
        predicates.push_back(std::move(*predicate));
    }
    return predicates;
}

// The tessellation keys of `table` into `overrides`; an unknown fallback word is recorded and leaves
// `fallback` as it was, and the result is then false.
bool readTessellation(const toml::table& table, std::string_view context, TessellationOverrides& overrides,
                      DiagnosticList& diagnostics) {
    for (const auto& flag : kTessellationFlags) {
        if (const auto value = readFlag(table.get(flag.key))) overrides.*flag.field = *value;
    }
    if (const auto segments = readInt32(table.get("max_segments_circle"))) overrides.maxSegmentsCircle = *segments;
    const auto word = readText(table.get("fallback"));
    if (!word) return true;
    if (const auto mode = parseFallbackMode(*word)) {
        overrides.fallback = *mode;
        return true;
    }
    diagnostics.error("QV0001", unknownFallbackMessage(*word), context);
    return false;
}

// What a selection key gave: a predicate, nothing (an error is recorded), or an empty list (a
// warning is recorded and the rule is left out without further diagnostics).
struct SelectionPredicate {
    std::optional<PredicateExpr> predicate;
    bool emptyList = false;
};

SelectionPredicate readSelectionPredicate(const toml::node& value, std::string_view key, DiagnosticList& diagnostics) {
    if (const auto* table = value.as_table()) return {predicateFromTable(*table, diagnostics, kSelectionContext)};
    if (const auto* text = value.as_string()) {
        // A rule whose expression does not parse stays, matching nothing.
        auto predicate = parseExpression(text->get(), key, kSelectionContext, diagnostics);
        return {predicate ? std::move(predicate) : PredicateExpr{BoolPredicate{false}}};
    }
    auto predicates = parseExpressionArray(*value.as_array(), key, kSelectionContext, diagnostics);
    if (!predicates) return {};
    if (predicates->empty()) {
        diagnostics.warn(
            "QV0006", fmt::format("'{}' is an empty array (all entries commented out?) -- rule will be skipped", key),
            kSelectionContext);
        return {std::nullopt, true};
    }
    return {makeAnyOf(std::move(*predicates))};
}

void readSelectionRule(const toml::table& table, QVConfig& config, DiagnosticList& diagnostics) {
    warnUnknownKeys(table, kSelectionRuleKeys, kSelectionContext, diagnostics);
    SelectionRule rule;
    SelectionPredicate found;
    for (const auto& selection : kSelectionKeys) {
        const toml::node* value = table.get(selection.key);
        if (!value || !(value->is_table() || value->is_string() || value->is_array())) continue;
        rule.action = selection.action;
        found = readSelectionPredicate(*value, selection.key, diagnostics);
        break;
    }
    if (found.emptyList) return;
    if (!found.predicate) {
        diagnostics.error("QV0001", "selection_rule must have either a 'keep_if' or 'drop_if' field");
        return;
    }
    rule.predicate = std::move(*found.predicate);
    rule.scope = readText(table.get("scope"));
    config.selectionRules.push_back(std::move(rule));
}

// Reads `match` into the rule; false when the rule is to be left out (the reason is recorded).
bool readMatch(const toml::node* value, Rule& rule, DiagnosticList& diagnostics) {
    if (!value) return true;
    if (const auto* table = value->as_table()) {
        rule.match = predicateFromTable(*table, diagnostics, kRulesContext);
        return rule.match.has_value();
    }
    if (const auto* text = value->as_string()) {
        rule.match = parseExpression(text->get(), "match", kRulesContext, diagnostics);
        return rule.match.has_value();
    }
    const auto* array = value->as_array();
    if (!array) return true;  // another type: the rule matches every node
    if (array->empty()) {
        diagnostics.warn("QV0006",
                         "match is an empty array -- rule will match nothing; remove 'match' entirely to match all nodes",
                         kRulesContext);
        return false;
    }
    auto predicates = parseExpressionArray(*array, "match", kRulesContext, diagnostics);
    if (!predicates) return false;
    rule.match = makeAnyOf(std::move(*predicates));  // no string element: the constant false
    return true;
}

void readRule(const toml::table& table, QVConfig& config, DiagnosticList& diagnostics) {
    warnUnknownKeys(table, kRuleKeys, kRulesContext, diagnostics);
    Rule rule;
    if (!readMatch(table.get("match"), rule, diagnostics)) return;
    rule.material = readText(table.get("material"));
    if (const auto* tessellation = table.get_as<toml::table>("tessellation")) {
        constexpr std::string_view context = "rules.tessellation";
        warnUnknownKeys(*tessellation, kTessellationKeys, context, diagnostics);
        if (!readTessellation(*tessellation, context, rule.tessellation.emplace(), diagnostics)) return;
    }
    if (const auto* extras = table.get_as<toml::table>("extras")) rule.extras = tomlToJson(*extras);
    config.rules.push_back(std::move(rule));
}

}  // namespace

void readSelectionRules(const toml::table& root, QVConfig& config, DiagnosticList& diagnostics) {
    const auto* rules = root.get_as<toml::array>("selection_rules");
    if (!rules) return;
    for (const auto& element : *rules) {
        if (const auto* table = element.as_table()) readSelectionRule(*table, config, diagnostics);
    }
}

void readRules(const toml::table& root, QVConfig& config, DiagnosticList& diagnostics) {
    const auto* rules = root.get_as<toml::array>("rules");
    if (!rules) return;
    for (const auto& element : *rules) {
        if (const auto* table = element.as_table()) readRule(*table, config, diagnostics);
    }
}

void readDefaults(const toml::table& root, QVConfig& config, DiagnosticList& diagnostics) {
    const auto* defaults = root.get_as<toml::table>("defaults");
    if (!defaults) return;
    warnUnknownKeys(*defaults, kDefaultsKeys, "defaults", diagnostics);
    if (const auto* tessellation = defaults->get_as<toml::table>("tessellation")) {
        constexpr std::string_view context = "defaults.tessellation";
        warnUnknownKeys(*tessellation, kTessellationKeys, context, diagnostics);
        // An unknown fallback word leaves out only the fallback.
        readTessellation(*tessellation, context, config.defaults.tessellation, diagnostics);
    }
    if (const auto* extras = defaults->get_as<toml::table>("extras")) config.defaults.extras = tomlToJson(*extras);
}

}  // namespace quarvel::config
