/*
 * Prepares the configuration's rules for matching and answers, node by node, what they decide.
 * compileRules comes first; its vector is handed as a span to the resolve functions, which ask a
 * rule through CompiledRule::applies and fall back on the defaults. Tessellation fields and the
 * material go to the last matching rule, extras to the first. A cheap test of whether a rule sets
 * the wanted value comes before its predicate, so a rule's matched flag can stay false although
 * the rule would match.
 */
#include "tessellation/node_settings.hpp"

namespace quarvel::tessellation {

std::vector<CompiledRule> compileRules(const config::QVConfig& config) {
    std::vector<CompiledRule> rules;
    rules.reserve(config.rules.size());
    for (const auto& rule : config.rules) {
        CompiledRule& compiled = rules.emplace_back();
        // Points into config.rules, so the configuration must outlive the compiled rules and its
        // rule list must not be changed meanwhile.
        compiled.rule = &rule;
        if (rule.match) compiled.match = selection::compilePredicate(*rule.match);
        if (rule.extras) compiled.extras = ir::render::SharedJson(*rule.extras);
    }
    return rules;
}

TessellationSettings resolveTessellationSettings(std::span<const CompiledRule> rules,
                                                 const config::TessellationOverrides& defaults,
                                                 const selection::NodeView& view) {
    config::TessellationOverrides chosen;
    // Copies a field only when the rule sets it, so rules combine field by field. If one rule sets
    // maxSegmentsCircle to 32 and a later match sets only skipGeometry, the 32 stays.
    const auto take = [](auto& into, const auto& from) {
        if (from) into = from;
    };
    for (const auto& compiled : rules) {
        const auto& table = compiled.rule->tessellation;
        if (!table || !compiled.applies(view)) continue;
        take(chosen.skipGeometry, table->skipGeometry);
        take(chosen.mergeDescendants, table->mergeDescendants);
        take(chosen.dropCoincidentFaces, table->dropCoincidentFaces);
        take(chosen.averageMaterialStack, table->averageMaterialStack);
        take(chosen.maxSegmentsCircle, table->maxSegmentsCircle);
        take(chosen.fallback, table->fallback);
    }
    // Tests whether a rule set the field, not its value: an explicit false from a rule beats a
    // default of true.
    const auto pick = [](const auto& ruleValue, const auto& defaultValue, auto builtIn) {
        return ruleValue ? *ruleValue : defaultValue.value_or(builtIn);
    };
    TessellationSettings s;
    s.skipGeometry = pick(chosen.skipGeometry, defaults.skipGeometry, false);
    s.mergeDescendants = pick(chosen.mergeDescendants, defaults.mergeDescendants, false);
    s.dropCoincidentFaces = pick(chosen.dropCoincidentFaces, defaults.dropCoincidentFaces, false);
    s.averageMaterialStack = pick(chosen.averageMaterialStack, defaults.averageMaterialStack, false);
    s.maxSegmentsCircle = pick(chosen.maxSegmentsCircle, defaults.maxSegmentsCircle, kDefaultSegments);
    s.fallback = pick(chosen.fallback, defaults.fallback, config::FallbackMode::Skip);
    return s;
}

// Runs no predicate, so true means only that merging is possible: the rule found may match no
// node, or a later rule may switch it off again. False is exact, which lets countWork skip making
// node views.
bool canMergeSubtrees(std::span<const CompiledRule> rules, const config::TessellationOverrides& defaults) {
    if (defaults.mergeDescendants.value_or(false)) return true;
    for (const auto& compiled : rules) {
        const auto& table = compiled.rule->tessellation;
        if (table && table->mergeDescendants.value_or(false)) return true;
    }
    return false;
}

bool resolveMergesSubtree(std::span<const CompiledRule> rules, const config::TessellationOverrides& defaults,
                          const selection::NodeView& view) {
    const auto decide = [&](std::optional<bool> config::TessellationOverrides::*field) {
        for (auto compiled = rules.rbegin(); compiled != rules.rend(); ++compiled) {
            const auto& table = compiled->rule->tessellation;
            // The first hit from the back ends the search even when its value is false, just as a
            // later false overwrites an earlier true in resolveTessellationSettings.
            if (table && (*table).*field && compiled->applies(view)) return *((*table).*field);
        }
        return (defaults.*field).value_or(false);
    };
    // skipGeometry is searched only once mergeDescendants holds, which saves its predicates for
    // the other nodes.
    return decide(&config::TessellationOverrides::mergeDescendants) &&
           !decide(&config::TessellationOverrides::skipGeometry);
}

ir::render::SharedJson defaultExtras(const config::QVConfig& config) {
    return config.defaults.extras ? ir::render::SharedJson(*config.defaults.extras) : ir::render::SharedJson();
}

ir::render::SharedJson resolveNodeExtras(std::span<const CompiledRule> rules, const ir::render::SharedJson& defaults,
                                         const selection::NodeView& view) {
    for (const auto& compiled : rules) {
        // A matching rule without extras does not end the search; the next rule is asked.
        if (compiled.rule->extras && compiled.applies(view)) return compiled.extras;
    }
    return defaults;
}

const std::string* resolveMaterialRule(std::span<const CompiledRule> rules, const selection::NodeView& view) {
    for (auto compiled = rules.rbegin(); compiled != rules.rend(); ++compiled) {
        // The returned pointer refers to the string inside the configuration and is valid as long
        // as that is.
        if (compiled->rule->material && compiled->applies(view)) return &*compiled->rule->material;
    }
    return nullptr;
}

}  // namespace quarvel::tessellation
