#pragma once

// Keep/drop evaluation: the selection rules of a configuration decide, node by node, whether a node
// reachable from the root is kept or dropped. The last matching rule decides; no match keeps.

#include "config/config_model.hpp"
#include "ir/dense_map.hpp"
#include "ir/semantic_scene.hpp"

#include <quarvel/diagnostics.hpp>

#include <cstdint>
#include <utility>
#include <vector>

namespace quarvel::selection {

struct SelectionSettings {
    SelectionSettings(std::vector<config::SelectionRule> rules, bool hoistOrphans)
        : rules(std::move(rules)), hoistOrphans(hoistOrphans) {}

    std::vector<config::SelectionRule> rules;  // configuration order
    // Keep nodes below dropped ones, re-attached to their nearest kept ancestor; otherwise a drop
    // takes the whole subtree with it.
    bool hoistOrphans = false;
};

struct SelectionResult {
    DenseSet<std::uint64_t> kept;     // in breadth-first order from the root
    DenseSet<std::uint64_t> dropped;  // likewise; nodes the walk does not reach are in neither
    // "QV0012" for every rule that matches no node, then "QV0400" for every kept node forced out under a
    // dropped one.
    DiagnosticList diagnostics;
};

// Pure: the scene is only read. Throws std::bad_variant_access for a rule whose predicate has no value.
[[nodiscard]] SelectionResult evaluateSelection(const SelectionSettings& settings, const ir::semantic::Scene& scene);

}  // namespace quarvel::selection
