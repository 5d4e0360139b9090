#include "error_translation.hpp"

#include "bindings.hpp"
#include "conversions.hpp"

#include <exception>
#include <string>

namespace quarvel::python {

namespace {

// The Python class Error; released when the interpreter runs its exit handlers.
PyObject* errorType = nullptr;

constexpr const char* errorDoc =
    "Raised by every operation of the library that cannot complete; a subclass of RuntimeError.\n\n"
    "str(e) is the message. Each raised instance carries:\n"
    "    code: the code of the failure, such as \"QV0100\" (str).\n"
    "    context: the file, section or operation it is about; may be empty (str).\n"
    "    diagnostic: a Diagnostic of severity Fatal made of the code, the message and the context.\n"
    "    observed: every Diagnostic recorded before the failure, warnings included, in order\n"
    "        (a list; empty when the failure carried none).";

void raiseLibraryError(const Error& error) {
    if (errorType == nullptr) {  // only after the exit handlers ran
        PyErr_SetString(PyExc_RuntimeError, error.what());
        return;
    }
    py::object instance = py::handle(errorType)(toPython(error.what()));
    instance.attr("code") = toPython(error.code());
    instance.attr("context") = toPython(error.context());
    instance.attr("diagnostic") = py::cast(error.diagnostic());
    py::list observed;
    for (const Diagnostic& d : error.observed()) observed.append(py::cast(d, py::return_value_policy::copy));
    instance.attr("observed") = std::move(observed);
    PyErr_SetObject(errorType, instance.ptr());
}

}  // namespace

bool looksLikeConfigPath(std::string_view text) {
    if (text.find('\n') != std::string_view::npos) return false;
    return text.ends_with(".toml") || text.ends_with(".lua");
}

void rethrowWithPathHint(const Error& failure, std::string_view toml) {
    if (!looksLikeConfigPath(toml)) throw failure;
    std::string message = failure.what();
    message += " -- a str is read as TOML text; pass Path(\"";
    message += toml;
    message += "\") to read it as a file";
    throw Error(failure.code(), message, failure.context());
}

void registerErrorType(py::module_& module) {
    PyObject* type = PyErr_NewExceptionWithDoc("quarvel.Error", errorDoc, PyExc_RuntimeError, nullptr);
    if (type == nullptr) throw py::error_already_set();
    Py_XDECREF(errorType);  // a second import of the module replaces the class
    errorType = type;
    module.attr("Error") = py::handle(errorType);

    // Tried before pybind11's own translation of the standard exceptions, which would make the
    // library's Error (a std::runtime_error) a plain RuntimeError.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const Error& error) {
            raiseLibraryError(error);
        }
    });

    // Dropped while the interpreter still runs: a reference released after finalisation would touch
    // freed interpreter state.
    py::module_::import("atexit").attr("register")(py::cpp_function([] { Py_CLEAR(errorType); }));
}

}  // namespace quarvel::python
