#pragma once

// Readies a semantic scene for the tessellation pass: the configuration is validated, then the scene is
// pruned by the selection rules, deduplicated and, on request, cut open by a wedge.

#include "config/config_model.hpp"
#include "ir/semantic_scene.hpp"
#include "tessellation/wedge_cutaway.hpp"

#include <quarvel/diagnostics.hpp>

namespace quarvel::tessellation {

struct PreparedScene {
    config::QVConfig config;
    ir::semantic::Scene scene;
    DiagnosticList diagnostics;
};

// Validation errors throw one Error (context "prepareSceneForTessellation", every validation record
// attached); a dropped root throws Error "QV0401". Selection runs only when there are selection rules,
// deduplication only under deduplicate_shapes (its counts are not reported), the wedge only when
// `wedge.enabled`. Exceptions of the steps pass unchanged.
PreparedScene prepareSceneForTessellation(config::QVConfig config, ir::semantic::Scene scene,
                                          const WedgeOptions& wedge);

}  // namespace quarvel::tessellation
