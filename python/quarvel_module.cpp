// The extension module _quarvel: the public interface of libquarvel for Python programs. The module is
// initialised in two phases (the interpreter creates the module object, then runs moduleExec), and it
// holds no state per module: everything it registers is process-wide.

#include "bindings.hpp"

#include <quarvel/diagnostics.hpp>

#include <exception>
#include <string>

namespace quarvel::python {

namespace {

void registerBindings(py::module_& module) {
    module.attr("__doc__") = "Detector geometry tessellation and export \xe2\x80\x94 the quarvel public API.";
    registerDiagnostics(module);
    registerErrorType(module);
    registerConfigs(module);
    registerScenes(module);
    registerPipeline(module);
    module.def(
        "version", [] { return std::string(quarvel::version()); },
        "The version of the linked library.\n\nReturns:\n    str: such as \"1.2.0\"; VERSION, the module's own, "
        "agrees with it.");
    module.attr("VERSION") = QUARVEL_MODULE_VERSION;
    module.attr("VERSION_MAJOR") = QUARVEL_MODULE_VERSION_MAJOR;
    module.attr("VERSION_MINOR") = QUARVEL_MODULE_VERSION_MINOR;
    module.attr("VERSION_PATCH") = QUARVEL_MODULE_VERSION_PATCH;
}

// The first module object that registered everything. Classes and the exception are registered once per
// process, so a later module object (a re-import after the module left sys.modules, or a reload) takes
// the same attributes from it. Never released: it lives as long as the classes it holds.
PyObject* firstModule = nullptr;

void shareRegisteredAttributes(py::module_& module) {
    const auto first = py::reinterpret_borrow<py::module_>(firstModule);
    const py::dict source = first.attr("__dict__");
    for (const auto& [name, value] : source) {
        if (!py::str(name).cast<std::string>().starts_with("__")) module.attr(name) = value;
    }
    module.attr("__doc__") = first.attr("__doc__");
}

int moduleExec(PyObject* moduleObject) {
    // Types and the exception class are process-wide, so a second interpreter would share objects
    // that belong to the first one.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError, "_quarvel cannot be imported in a sub-interpreter");
        return -1;
    }
    try {
        py::detail::get_internals();
        auto module = py::reinterpret_borrow<py::module_>(moduleObject);
        if (firstModule != nullptr) {
            shareRegisteredAttributes(module);
            return 0;
        }
        registerBindings(module);
        firstModule = module.inc_ref().ptr();
        return 0;
    } catch (py::error_already_set& e) {
        py::raise_from(e, PyExc_ImportError, "Encountered an error while initializing the extension.");
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    return -1;
}

PyModuleDef_Slot moduleSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&moduleExec)},
    {0, nullptr},
};

PyModuleDef moduleDefinition = {
    PyModuleDef_HEAD_INIT,
    "_quarvel",  // m_name
    nullptr,     // m_doc: set during execution
    0,           // m_size: no per-module state
    nullptr,     // m_methods: every function is registered during execution
    moduleSlots,
    nullptr,  // m_traverse
    nullptr,  // m_clear
    nullptr,  // m_free
};

}  // namespace

}  // namespace quarvel::python

extern "C" PYBIND11_EXPORT PyObject* PyInit__quarvel() {
    return PyModuleDef_Init(&quarvel::python::moduleDefinition);
}
