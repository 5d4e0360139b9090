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

}  // namespace quarvel::python
