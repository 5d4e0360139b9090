#include "bindings.hpp"
#include "conversions.hpp"

#include <quarvel/diagnostics.hpp>

#include <cstddef>
#include <string>
#include <utility>

namespace quarvel::python {

namespace {

using namespace pybind11::literals;

// Never destroyed: the class must outlive every conversion, also those during interpreter shutdown.
py::object& severityClass() {
    static auto* type = new py::object();
    return *type;
}

// Iteration over a list's records as they were when the iterator was made: records are only ever
// appended, so positions below that count stay valid however the list grows meanwhile.
struct DiagnosticIterator {
    py::object list;
    std::size_t position = 0;
    std::size_t end = 0;
};

// The iterator class lives in the scope of Diagnostic and is made on the first iteration.
void ensureIteratorType() {
    if (py::detail::get_type_info(typeid(DiagnosticIterator)) != nullptr) return;
    py::class_<DiagnosticIterator>(py::type::of<Diagnostic>(), "DiagnosticIterator")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", [](DiagnosticIterator& it) {
            if (it.position >= it.end) throw py::stop_iteration();
            const auto& items = it.list.cast<const DiagnosticList&>().items();
            return items[it.position++];
        });
}

std::string diagnosticRepr(const Diagnostic& d) {
    std::string text = "<Diagnostic " + d.code + " " + d.message;
    if (!d.context.empty()) text += " (" + d.context + ")";
    return text + ">";
}

template <auto Member>
void defineTextProperty(py::class_<Diagnostic>& cls, const char* name) {
    cls.def_property(
        name, [](const Diagnostic& d) { return toPython(d.*Member); },
        [](Diagnostic& d, Text text) { d.*Member = std::move(text.value); });
}

template <auto Append>
void defineAppender(py::class_<DiagnosticList>& cls, const char* name) {
    cls.def(
        name,
        [](DiagnosticList& list, const Text& code, const Text& message, const Text& context) {
            (list.*Append)(code.value, message.value, context.value);
        },
        "code"_a, "message"_a, "context"_a = "");
}

}  // namespace

py::handle severityType() { return severityClass(); }

void registerDiagnostics(py::module_& module) {
    py::class_<Diagnostic> diagnostic(module, "Diagnostic");

    py::list members;
    for (const auto& [name, severity] : {std::pair{"Debug", Diagnostic::Severity::Debug},
                                         std::pair{"Info", Diagnostic::Severity::Info},
                                         std::pair{"Warning", Diagnostic::Severity::Warning},
                                         std::pair{"Error", Diagnostic::Severity::Error},
                                         std::pair{"Fatal", Diagnostic::Severity::Fatal}}) {
        members.append(py::make_tuple(name, static_cast<int>(severity)));
    }
    severityClass() = py::module_::import("enum").attr("Enum")(
        "Severity", members, "module"_a = module.attr("__name__"), "qualname"_a = "Diagnostic.Severity");
    diagnostic.attr("Severity") = severityClass();

    diagnostic.def(py::init<>()).def_readwrite("severity", &Diagnostic::severity);
    defineTextProperty<&Diagnostic::code>(diagnostic, "code");
    defineTextProperty<&Diagnostic::message>(diagnostic, "message");
    defineTextProperty<&Diagnostic::context>(diagnostic, "context");
    diagnostic.def("__repr__", [](const Diagnostic& d) { return toPython(diagnosticRepr(d)); });

    py::class_<DiagnosticList> list(module, "DiagnosticList");
    list.def(py::init<>()).def(
        "add", [](DiagnosticList& self, const Diagnostic& d) { self.add(d); }, "diagnostic"_a);
    defineAppender<&DiagnosticList::debug>(list, "debug");
    defineAppender<&DiagnosticList::info>(list, "info");
    defineAppender<&DiagnosticList::warn>(list, "warn");
    defineAppender<&DiagnosticList::error>(list, "error");
    list.def(
            "append",
            [](DiagnosticList& self, const DiagnosticList& other) { self.append(other); },
            "other"_a)
        .def_property_readonly("has_errors", &DiagnosticList::hasErrors)
        .def("items",
             [](const DiagnosticList& self) {
                 py::list out;
                 for (const Diagnostic& d : self.items()) out.append(py::cast(d, py::return_value_policy::copy));
                 return out;
             })
        .def("__len__", &DiagnosticList::size)
        .def("__bool__", [](const DiagnosticList& self) { return self.size() != 0; })
        .def("__iter__", [](py::object self) {
            ensureIteratorType();
            const std::size_t end = self.cast<const DiagnosticList&>().size();
            return DiagnosticIterator{std::move(self), 0, end};
        });
}

}  // namespace quarvel::python
