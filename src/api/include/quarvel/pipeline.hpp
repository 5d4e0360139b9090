#pragma once

// The pipeline steps on immutable handles. Each leaves its inputs unchanged and returns a handle with
// the diagnostics of its own work; an empty SceneConfig stands for the default configuration, and an
// empty SemanticScene throws Error "QV0800" with the function's name as context.

#include <quarvel/config.hpp>
#include <quarvel/export.hpp>
#include <quarvel/render_scene.hpp>
#include <quarvel/semantic_scene.hpp>

namespace quarvel {

// Prunes a copy of the scene by the keep/drop rules. Without rules the input handle itself comes back
// with an empty list. Throws Error "QV0401" when the rules drop the root node.
QUARVEL_API SemanticResult applySelection(const SemanticScene& scene, const SceneConfig& config);

// Collapses identical materials, shapes and logical volumes in a copy of the scene, with an Info
// "QV0200" counting them when anything was merged. With deduplicate_shapes off the input handle itself
// comes back with an empty list.
QUARVEL_API SemanticResult deduplicate(const SemanticScene& scene, const SceneConfig& config);

// Meshes the scene as it is: no selection and no deduplication run, whatever the configuration says.
QUARVEL_API RenderResult tessellate(const SemanticScene& scene, const SceneConfig& config);

// Selection (when there are rules), deduplication (when switched on) and tessellation, in this order;
// the list holds their diagnostics in that order. Throws Error "QV0401" when the rules drop the root.
QUARVEL_API RenderResult build(const SemanticScene& scene, const SceneConfig& config);

}  // namespace quarvel
