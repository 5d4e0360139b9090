#include "config/config_validation.hpp"

#include "config/message_text.hpp"

#include <fmt/format.h>

#include <set>
#include <string>

namespace quarvel::config {
namespace {

bool enabled(const std::optional<bool>& flag) { return flag.value_or(false); }

}  // namespace

DiagnosticList validateConfig(const QVConfig& config) {
    DiagnosticList diagnostics;

    std::set<std::string, std::less<>> materialNames;
    for (const auto& material : config.materials) materialNames.insert(material.name);

    bool dropsCoincidentFaces = enabled(config.defaults.tessellation.dropCoincidentFaces);
    bool mergesDescendants = enabled(config.defaults.tessellation.mergeDescendants);
    bool earlierMaterialRule = false;

    for (const auto& rule : config.rules) {
        if (rule.material && !materialNames.contains(*rule.material)) {
            diagnostics.error("QV0002",
                              fmt::format("rule references undefined material '{}'", escapeForMessage(*rule.material)));
        }
        if (rule.tessellation) {
            const auto& tessellation = *rule.tessellation;
            if (tessellation.maxSegmentsCircle && *tessellation.maxSegmentsCircle < 1) {
                diagnostics.error("QV0003", fmt::format("rule max_segments_circle must be > 0, got {}",
                                                        *tessellation.maxSegmentsCircle));
            }
            dropsCoincidentFaces = dropsCoincidentFaces || enabled(tessellation.dropCoincidentFaces);
            mergesDescendants = mergesDescendants || enabled(tessellation.mergeDescendants);
        }
        if (!rule.material) continue;
        if (!rule.match && earlierMaterialRule) {
            diagnostics.warn(
                "QV0007",
                fmt::format("rule sets material = '{}' with no match predicate; it will shadow every earlier material "
                            "rule (material resolution is last-match-wins). Add a `match` predicate to scope it.",
                            escapeForMessage(*rule.material)));
        }
        earlierMaterialRule = true;
    }

    if (dropsCoincidentFaces && !mergesDescendants) {
        diagnostics.warn("QV0008",
                         "drop_coincident_faces is enabled but merge_descendants is never enabled; "
                         "drop_coincident_faces operates on a merge_descendants group and has no effect without it. "
                         "Set merge_descendants = true on the same nodes.");
    }
    return diagnostics;
}

}  // namespace quarvel::config
