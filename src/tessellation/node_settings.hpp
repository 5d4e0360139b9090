#pragma once

// What the configuration's rules and defaults decide for one node: its tessellation settings (field by
// field, the last matching rule wins over the defaults) and the extras of its render node (the first
// matching rule wins over the defaults).

#include "config/config_model.hpp"
#include "ir/render_scene.hpp"
#include "selection/node_view.hpp"
#include "selection/predicate.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>

namespace quarvel::tessellation {

// One configuration rule prepared for matching; a rule without `match` applies to every node.
struct CompiledRule {
    const config::Rule* rule = nullptr;       // inside the configuration, not owned
    std::optional<selection::Predicate> match;  // engaged exactly when the rule has a match
    ir::render::SharedJson extras;            // the rule's extras, one value for every node it gives them to
    // Whether `match` held for some node asked so far: a rule that matches nothing is reported.
    mutable bool matched = false;

    [[nodiscard]] bool applies(const selection::NodeView& view) const {
        if (!match) return true;
        const bool holds = (*match)(view);
        matched = matched || holds;
        return holds;
    }
};

// The rules of a configuration in order, their matches compiled. Throws std::bad_variant_access for an
// expression without a value.
std::vector<CompiledRule> compileRules(const config::QVConfig& config);

inline constexpr std::int32_t kDefaultSegments = 64;

struct TessellationSettings {
    bool skipGeometry = false;
    bool mergeDescendants = false;
    bool dropCoincidentFaces = false;
    bool averageMaterialStack = false;
    std::int32_t maxSegmentsCircle = kDefaultSegments;
    config::FallbackMode fallback = config::FallbackMode::Skip;
};

TessellationSettings resolveTessellationSettings(std::span<const CompiledRule> rules,
                                                 const config::TessellationOverrides& defaults,
                                                 const selection::NodeView& view);

// Whether any node can bake its subtree: a rule or the defaults set merge_descendants. When none does,
// resolveMergesSubtree is false for every node.
bool canMergeSubtrees(std::span<const CompiledRule> rules, const config::TessellationOverrides& defaults);

// Whether the node bakes its subtree into merged meshes (merge_descendants set, skip_geometry clear), as
// resolveTessellationSettings would decide both: the rules that set them are searched from the last one
// backwards, so the other rules' predicates are not run.
bool resolveMergesSubtree(std::span<const CompiledRule> rules, const config::TessellationOverrides& defaults,
                             const selection::NodeView& view);

// The extras of the defaults as one value (null when unset).
ir::render::SharedJson defaultExtras(const config::QVConfig& config);

// The extras of the first matching rule that has some, else `defaults` (see defaultExtras); else null.
// The value is shared with the rule, not copied.
ir::render::SharedJson resolveNodeExtras(std::span<const CompiledRule> rules, const ir::render::SharedJson& defaults,
                                         const selection::NodeView& view);

// The name of the material definition chosen by the last matching rule that names one; null when none.
const std::string* resolveMaterialRule(std::span<const CompiledRule> rules, const selection::NodeView& view);

}  // namespace quarvel::tessellation
