#include "config/toml_rules_reader.hpp"

#include "config/config_keys.hpp"
#include "config/predicate_expression.hpp"
#include "config/predicate_table.hpp"
#include "config/rule_vocabulary.hpp"
#include "config/toml_config_reader.hpp"
#include "config/toml_to_json.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace quarvel::config {
namespace {

constexpr std::string_view kSelectionContext = "selection_rules";
constexpr std::string_view kRulesContext = "rules";
constexpr std::string_view kPredicateExpected = "a string, an array of strings or a table";

// An expression string of the predicate key `key`; a parse failure is recorded and gives nothing.
std::optional<PredicateExpr> parseExpression(const std::string& text, std::string_view key, std::string_view context,
                                             DiagnosticList& diagnostics) {
    PredicateParseResult parsed = parsePredicateExpression(text);
    if (!parsed.ok()) {
        diagnostics.error("QV0001", fmt::format("failed to parse '{}' expression: {}", key, parsed.error), context);
    }
    return std::move(parsed.expr);
}

// The string elements of an array of expressions, parsed in order; other elements are reported and
// passed over. The first failure is recorded and gives nothing.
std::optional<std::vector<PredicateExpr>> parseExpressionArray(const toml::array& array, std::string_view key,
                                                               const SectionValues& values) {
    std::vector<PredicateExpr> predicates;
    for (std::size_t i = 0; i < array.size(); ++i) {
        const auto* text = array.get(i)->as_string();
        if (!text) {
            values.wrongType(*array.get(i), fmt::format("{}[{}]", key, i), kTextExpected);
            continue;
        }
        auto predicate = parseExpression(text->get(), key, values.section(), values.diagnostics());
        if (!predicate) return std::nullopt;
        predicates.push_back(std::move(*predicate));
    }
    return predicates;
}

// The tessellation keys of `values` into `overrides`; an unknown fallback word is recorded and leaves
// `fallback` as it was, and the result is then false.
bool readTessellation(const SectionValues& values, TessellationOverrides& overrides) {
    for (const auto& flag : kTessellationFlags) {
        if (const auto value = values.flag(flag.key)) overrides.*flag.field = *value;
    }
    if (const auto segments = values.integer("max_segments_circle")) overrides.maxSegmentsCircle = *segments;
    const auto word = values.text("fallback");
    if (!word) return true;
    if (const auto mode = parseFallbackMode(*word)) {
        overrides.fallback = *mode;
        return true;
    }
    values.diagnostics().error("QV0001", unknownFallbackMessage(*word), values.section());
    return false;
}

// What a selection key gave: a predicate, nothing (an error is recorded), or an empty list (a
// warning is recorded and the rule is left out without further diagnostics).
struct SelectionPredicate {
    std::optional<PredicateExpr> predicate;
    bool emptyList = false;
};

SelectionPredicate readSelectionPredicate(const toml::node& value, std::string_view key, const SectionValues& values) {
    DiagnosticList& diagnostics = values.diagnostics();
    if (const auto* table = value.as_table()) return {predicateFromTable(*table, diagnostics, kSelectionContext)};
    if (const auto* text = value.as_string()) {
        // A rule whose expression does not parse stays, matching nothing.
        auto predicate = parseExpression(text->get(), key, kSelectionContext, diagnostics);
        return {predicate ? std::move(predicate) : PredicateExpr{BoolPredicate{false}}};
    }
    auto predicates = parseExpressionArray(*value.as_array(), key, values);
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
    const SectionValues values(table, std::string(kSelectionContext), diagnostics);
    SelectionRule rule;
    SelectionPredicate found;
    for (const auto& selection : kSelectionKeys) {
        const toml::node* value = table.get(selection.key);
        if (!value) continue;
        if (!(value->is_table() || value->is_string() || value->is_array())) {
            values.wrongType(*value, selection.key, kPredicateExpected);
            continue;
        }
        rule.action = selection.action;
        found = readSelectionPredicate(*value, selection.key, values);
        break;
    }
    if (found.emptyList) return;
    if (!found.predicate) {
        diagnostics.error("QV0001", "selection_rule must have either a 'keep_if' or 'drop_if' field");
        return;
    }
    rule.predicate = std::move(*found.predicate);
    rule.scope = values.text("scope");
    config.selectionRules.push_back(std::move(rule));
}

// Reads `match` into the rule; false when the rule is to be left out (the reason is recorded).
bool readMatch(const SectionValues& values, Rule& rule) {
    const toml::node* value = values.values().get("match");
    if (!value) return true;
    DiagnosticList& diagnostics = values.diagnostics();
    if (const auto* table = value->as_table()) {
        rule.match = predicateFromTable(*table, diagnostics, kRulesContext);
        return rule.match.has_value();
    }
    if (const auto* text = value->as_string()) {
        rule.match = parseExpression(text->get(), "match", kRulesContext, diagnostics);
        return rule.match.has_value();
    }
    const auto* array = value->as_array();
    if (!array) {
        // Another type: the rule matches every node, which a mistyped test must not do unannounced.
        values.wrongType(*value, "match", kPredicateExpected, " and the rule applies to every node");
        return true;
    }
    if (array->empty()) {
        diagnostics.warn("QV0006",
                         "match is an empty array -- rule will match nothing; remove 'match' entirely to match all nodes",
                         kRulesContext);
        return false;
    }
    auto predicates = parseExpressionArray(*array, "match", values);
    if (!predicates) return false;
    rule.match = makeAnyOf(std::move(*predicates));  // no string element: the constant false
    return true;
}

void readRule(const toml::table& table, QVConfig& config, DiagnosticList& diagnostics) {
    warnUnknownKeys(table, kRuleKeys, kRulesContext, diagnostics);
    const SectionValues values(table, std::string(kRulesContext), diagnostics);
    Rule rule;
    if (!readMatch(values, rule)) return;
    rule.material = values.text("material");
    if (const auto* tessellation = values.table("tessellation")) {
        constexpr std::string_view context = "rules.tessellation";
        warnUnknownKeys(*tessellation, kTessellationKeys, context, diagnostics);
        const SectionValues keys(*tessellation, std::string(context), diagnostics);
        if (!readTessellation(keys, rule.tessellation.emplace())) return;
    }
    if (const auto* extras = values.table("extras")) rule.extras = tomlToJson(*extras);
    config.rules.push_back(std::move(rule));
}

// The tables of a root array of rules; every other element is reported and passed over.
template <class ReadOne>
void readRuleArray(const SectionValues& root, std::string_view key, QVConfig& config, DiagnosticList& diagnostics,
                   ReadOne readOne) {
    const auto* rules = root.array(key);
    if (!rules) return;
    for (std::size_t i = 0; i < rules->size(); ++i) {
        if (const auto* table = rules->get(i)->as_table()) {
            readOne(*table, config, diagnostics);
        } else {
            root.wrongType(*rules->get(i), fmt::format("{}[{}]", key, i), kTableExpected);
        }
    }
}

}  // namespace

void readSelectionRules(const SectionValues& root, QVConfig& config, DiagnosticList& diagnostics) {
    readRuleArray(root, kSelectionContext, config, diagnostics, readSelectionRule);
}

void readRules(const SectionValues& root, QVConfig& config, DiagnosticList& diagnostics) {
    readRuleArray(root, kRulesContext, config, diagnostics, readRule);
}

void readDefaults(const SectionValues& root, QVConfig& config, DiagnosticList& diagnostics) {
    const auto* defaults = root.table("defaults");
    if (!defaults) return;
    warnUnknownKeys(*defaults, kDefaultsKeys, "defaults", diagnostics);
    const SectionValues values(*defaults, "defaults", diagnostics);
    if (const auto* tessellation = values.table("tessellation")) {
        constexpr std::string_view context = "defaults.tessellation";
        warnUnknownKeys(*tessellation, kTessellationKeys, context, diagnostics);
        // An unknown fallback word leaves out only the fallback.
        readTessellation(SectionValues(*tessellation, std::string(context), diagnostics), config.defaults.tessellation);
    }
    if (const auto* extras = values.table("extras")) config.defaults.extras = tomlToJson(*extras);
}

}  // namespace quarvel::config
