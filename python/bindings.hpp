#pragma once

// The registration steps of the module, in the order the module runs them.

#include <pybind11/pybind11.h>

namespace quarvel::python {

namespace py = pybind11;

// Diagnostic with its Severity enumeration, then DiagnosticList.
void registerDiagnostics(py::module_& module);
// The exception class Error and the translator that raises it for the library's Error.
void registerErrorType(py::module_& module);
// SceneConfig, OutputConfig, Config, ConfigResult.
void registerConfigs(py::module_& module);
// SemanticScene, SemanticResult, RenderScene, RenderResult.
void registerScenes(py::module_& module);
// apply_selection, deduplicate, tessellate, build.
void registerPipeline(py::module_& module);

// Moves the attribute `name` to the end of the module's attribute order. A result class is made before
// the class whose functions return it, so that their signatures name it, yet is listed after that class.
inline void listLast(py::module_& module, const char* name) {
    const py::object value = module.attr(name);
    py::delattr(module, name);
    module.attr(name) = value;
}

}  // namespace quarvel::python
