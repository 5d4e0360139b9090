#include "bindings.hpp"

#include <quarvel/pipeline.hpp>

namespace quarvel::python {

namespace {

using namespace pybind11::literals;

// One pipeline step: the handles are immutable, so the step runs without the interpreter lock.
template <class Result, Result (*Step)(const SemanticScene&, const SceneConfig&)>
Result unlocked(const SemanticScene& scene, const SceneConfig& config) {
    py::gil_scoped_release released;
    return Step(scene, config);
}

}  // namespace

void registerPipeline(py::module_& module) {
    // Neither argument takes None: an empty handle is made by its constructor.
    module.def("apply_selection", &unlocked<SemanticResult, &applySelection>, "scene"_a.none(false),
               "config"_a.none(false));
    module.def("deduplicate", &unlocked<SemanticResult, &deduplicate>, "scene"_a.none(false),
               "config"_a.none(false));
    module.def("tessellate", &unlocked<RenderResult, &tessellate>, "scene"_a.none(false), "config"_a.none(false));
    module.def("build", &unlocked<RenderResult, &build>, "scene"_a.none(false), "config"_a.none(false),
               "apply_selection + deduplicate + tessellate, in the order the CLI runs them.");
}

}  // namespace quarvel::python
