/*
 * Copies the configuration's rules and orphan flag into settings, prunes the scene with them and
 * passes the resulting diagnostics on.
 */
#include "selection/selection_step.hpp"

#include "selection/scene_pruning.hpp"

namespace quarvel::selection {

void runSelectionStep(ir::semantic::Scene& scene, const config::QVConfig& model, DiagnosticList& diagnostics) {
    const SelectionSettings settings(model.selectionRules, model.hoistOrphans);
    diagnostics.append(pruneScene(settings, scene));
}

}  // namespace quarvel::selection
