#pragma once

// The selection step as the pipeline runs it: the configuration's keep/drop rules prune a scene that
// the caller owns (its private copy).

#include "config/config_model.hpp"
#include "ir/semantic_scene.hpp"

#include <quarvel/diagnostics.hpp>

namespace quarvel::selection {

// Prunes `scene` in place by a copy of the model's selection rules and its hoist_orphans flag, and
// appends the forced-drop warnings to `diagnostics`. A dropped root throws Error "QV0401" (carrying
// those warnings) and appends nothing.
void runSelectionStep(ir::semantic::Scene& scene, const config::QVConfig& model, DiagnosticList& diagnostics);

}  // namespace quarvel::selection
