/*
 * Offers the four scene operations to Python as module functions: selection, deduplication,
 * meshing, and the three in one call. Each is bound through one wrapper template that takes the
 * library function as a compile-time argument, so the wrapper holds no state. pybind11 converts
 * the arguments and the result with the interpreter lock held; the lock is given up just for the
 * library call between them. The steps chain through the `scene` of each result, so registration
 * relies on the scene and result classes being registered earlier.
 */
#include "bindings.hpp"

#include <quarvel/pipeline.hpp>

namespace quarvel::python {

namespace {

using namespace pybind11::literals;

// One pipeline step: the handles are immutable, so the step runs without the interpreter lock.
template <class Result, Result (*Step)(const SemanticScene&, const SceneConfig&)>
Result unlocked(const SemanticScene& scene, const SceneConfig& config) {
    // The guard is destroyed after the return value is built, so the lock is held again when
    // pybind11 turns the result into a Python object. When Step throws, unwinding takes the lock
    // back too, before the exception translator creates Python objects. Nothing between these
    // lines may touch a Python object.
    py::gil_scoped_release released;
    return Step(scene, config);
}

constexpr const char* applySelectionDoc =
    "Apply the configuration's keep/drop selection rules to the scene.\n\n"
    "The last rule that matches a node decides; dropped nodes leave, with the logical volumes, shapes\n"
    "and materials no kept node uses. Without rules the same scene comes back.\n\n"
    "Args:\n    scene: the SemanticScene.\n"
    "    config: the SceneConfig of a configuration; SceneConfig() is the default (no rules).\n\n"
    "Returns:\n    SemanticResult: the new scene and its diagnostics (a \"QV0400\" warning for each kept node\n"
    "        dropped with its parent).\n\n"
    "Raises:\n    Error: \"QV0401\" when the root is dropped; \"QV0800\" for an empty scene.";
constexpr const char* deduplicateDoc =
    "Merge equal shapes, logical volumes and materials of the scene into one each.\n\n"
    "Args:\n    scene: the SemanticScene.\n"
    "    config: the SceneConfig; with deduplicate_shapes = false the same scene comes back.\n\n"
    "Returns:\n    SemanticResult: the new scene and an Info \"QV0200\" counting the merges.\n\n"
    "Raises:\n    Error: \"QV0800\" for an empty scene.";
constexpr const char* tessellateDoc =
    "Mesh the scene into a render scene with the configuration's materials, rules and defaults (no\n"
    "selection, no deduplication).\n\n"
    "Args:\n    scene: the SemanticScene.\n    config: the SceneConfig; SceneConfig() is the default.\n\n"
    "Returns:\n    RenderResult: the render scene and its diagnostics: a Debug \"QV0510\" summary, warnings\n"
    "        such as \"QV0507\" for scene materials no rule covers, errors for shapes that could not be\n"
    "        meshed.\n\n"
    "Raises:\n    Error: \"QV0800\" for an empty scene.";
constexpr const char* buildDoc =
    "apply_selection + deduplicate + tessellate, in that order, as one call.\n\n"
    "Args:\n    scene: the SemanticScene.\n    config: the SceneConfig; SceneConfig() is the default.\n\n"
    "Returns:\n    RenderResult: the render scene and the diagnostics of all three steps.\n\n"
    "Raises:\n    Error: \"QV0401\" when the selection drops the root; \"QV0800\" for an empty scene.";

}  // namespace

// Runs after registerScenes: pybind11 writes the signature text of a function when it is defined,
// and a class not registered by then appears under its C++ name.
void registerPipeline(py::module_& module) {
    // Neither argument takes None: an empty handle is made by its constructor.
    module.def("apply_selection", &unlocked<SemanticResult, &applySelection>, "scene"_a.none(false),
               "config"_a.none(false), applySelectionDoc);
    // The type of the template's second parameter selects the overload taking a scene and a
    // SceneConfig; a change of that signature in the library stops compilation here.
    module.def("deduplicate", &unlocked<SemanticResult, &deduplicate>, "scene"_a.none(false),
               "config"_a.none(false), deduplicateDoc);
    // Returns a RenderResult, so this step ends a chain: `tessellate(deduplicate(s, c).scene, c)`
    // works, but its own `scene` is a RenderScene, which none of these functions takes.
    module.def("tessellate", &unlocked<RenderResult, &tessellate>, "scene"_a.none(false), "config"_a.none(false),
               tessellateDoc);
    // One release of the lock spans the whole chain, while three separate calls from Python take
    // it back between the steps.
    module.def("build", &unlocked<RenderResult, &build>, "scene"_a.none(false), "config"_a.none(false), buildDoc);
}

}  // namespace quarvel::python
