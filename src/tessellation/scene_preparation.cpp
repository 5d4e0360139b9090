/*
 * Applies the steps in a fixed order to one PreparedScene that owns configuration and scene, so
 * each step works on the scene the previous one left: what selection prunes is neither
 * deduplicated nor cut.
 */
#include "tessellation/scene_preparation.hpp"

#include "config/config_validation.hpp"
#include "ir/scene_deduplication.hpp"
#include "selection/selection_step.hpp"

#include <utility>

namespace quarvel::tessellation {

PreparedScene prepareSceneForTessellation(config::QVConfig config, ir::semantic::Scene scene,
                                          const WedgeOptions& wedge) {
    PreparedScene prepared{std::move(config), std::move(scene), {}};

    const DiagnosticList validation = config::validateConfig(prepared.config);
    // Appended before the check for errors, so the records of a configuration that passes reach
    // the caller, ahead of those of the selection step.
    prepared.diagnostics.append(validation);
    throwIfErrors(validation, "prepareSceneForTessellation");

    if (!prepared.config.selectionRules.empty()) {
        selection::runSelectionStep(prepared.scene, prepared.config, prepared.diagnostics);
    }
    if (prepared.config.deduplicateShapes) ir::semantic::deduplicateScene(prepared.scene);
    if (wedge.enabled) runWedgeCut(prepared.scene, wedge);
    return prepared;
}

}  // namespace quarvel::tessellation
