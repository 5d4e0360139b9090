/*
 * Gives Python the Diagnostic class, its Severity enumeration and DiagnosticList. Records are
 * copied on their way in and out, so a script holds no reference into a list's storage. Texts
 * enter through the Text caster and leave through toPython, which also copes with bytes that are
 * not UTF-8. The enumeration is a Python class built during registration and kept in
 * severityClass, where the Severity caster finds it for each conversion.
 */
#include "bindings.hpp"
#include "conversions.hpp"

#include <quarvel/diagnostics.hpp>

#include <cstddef>
#include <string>
#include <utility>

namespace quarvel::python {

namespace {

using namespace pybind11::literals;

constexpr const char* diagnosticDoc =
    "One reported problem: a severity, a code such as \"QV0005\", a message and a context (the file,\n"
    "configuration section or operation it is about).\n\n"
    "Diagnostic() is empty, of severity Info; set its properties to fill it. Diagnostics handed out by\n"
    "the library are copies: changing one changes nothing else.";
constexpr const char* severityDoc =
    "How serious a diagnostic is: Debug 0, Info 1, Warning 2, Error 3, Fatal 4.\n\n"
    "Error and Fatal count as errors; the library itself gives Fatal only to Error.diagnostic.";
constexpr const char* listDoc =
    "An ordered list of diagnostics, as the library's operations return them.\n\n"
    "It only grows; diagnostics go in and come out as copies. len() counts them, bool() is true when\n"
    "there is any, and iterating yields a copy of each in order.";
constexpr const char* iteratorDoc = "Iterates over copies of the diagnostics a DiagnosticList held when iteration began.";

// Never destroyed: the class must outlive every conversion, also those during interpreter shutdown.
py::object& severityClass() {
    // Holds no object until registerDiagnostics assigns the enumeration; before that the caster
    // refuses every severity argument.
    static auto* type = new py::object();
    return *type;
}

// Iteration over a list's records as they were when the iterator was made: records are only ever
// appended, so positions below that count stay valid however the list grows meanwhile.
struct DiagnosticIterator {
    // A counted reference to the Python list object, which keeps the records alive even if the
    // script drops the list in mid-loop.
    py::object list;
    std::size_t position = 0;
    // The size when iteration began: a list of 3 that grows to 5 during the loop still yields 3.
    std::size_t end = 0;
};

// The iterator class lives in the scope of Diagnostic and is made on the first iteration.
void ensureIteratorType() {
    // pybind11 refuses to register the same C++ type twice, so calls after the first must stop
    // here.
    if (py::detail::get_type_info(typeid(DiagnosticIterator)) != nullptr) return;
    py::class_<DiagnosticIterator>(py::type::of<Diagnostic>(), "DiagnosticIterator", iteratorDoc)
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", [](DiagnosticIterator& it) {
            // The position never moves back, so an exhausted iterator keeps raising StopIteration,
            // as Python's protocol asks.
            if (it.position >= it.end) throw py::stop_iteration();
            // Fetched anew at each step, because appending in between may move the records.
            const auto& items = it.list.cast<const DiagnosticList&>().items();
            // The lambda's deduced return type is a value, not a reference, so the record is
            // copied before it goes to Python.
            return items[it.position++];
        });
}

// Code "QV0005", message "bad key" and context "a.toml" give Diagnostic QV0005 bad key (a.toml)
// between angle brackets; an empty context drops the parentheses too.
std::string diagnosticRepr(const Diagnostic& d) {
    std::string text = "<Diagnostic " + d.code + " " + d.message;
    if (!d.context.empty()) text += " (" + d.context + ")";
    return text + ">";
}

// The field is a template argument, so the lambdas need no capture. The setter takes Text, not
// std::string, and so refuses bytes.
template <auto Member>
void defineTextProperty(py::class_<Diagnostic>& cls, const char* name, const char* doc) {
    cls.def_property(
        name, [](const Diagnostic& d) { return toPython(d.*Member); },
        [](Diagnostic& d, Text text) { d.*Member = std::move(text.value); }, doc);
}

// Append is a member function pointer that fixes the severity. The method it names must not be
// overloaded, since an auto parameter cannot choose between overloads.
template <auto Append>
void defineAppender(py::class_<DiagnosticList>& cls, const char* name, const char* doc) {
    cls.def(
        name,
        [](DiagnosticList& list, const Text& code, const Text& message, const Text& context) {
            (list.*Append)(code.value, message.value, context.value);
        },
        "code"_a, "message"_a, "context"_a = "", doc);
}

// The docstring of an appender of one severity.
#define QUARVEL_APPENDER_DOC(severity)                                                                   \
    "Append a diagnostic of severity " severity " made of the three texts.\n\n"                         \
    "Args:\n    code: the code, such as \"QV0005\".\n    message: what happened.\n"                    \
    "    context: where it happened; empty by default."

}  // namespace

py::handle severityType() { return severityClass(); }

// Diagnostic is made first because Severity is attached to it and the list's signatures name it.
void registerDiagnostics(py::module_& module) {
    py::class_<Diagnostic> diagnostic(module, "Diagnostic", diagnosticDoc);

    py::list members;
    for (const auto& [name, severity] : {std::pair{"Debug", Diagnostic::Severity::Debug},
                                         std::pair{"Info", Diagnostic::Severity::Info},
                                         std::pair{"Warning", Diagnostic::Severity::Warning},
                                         std::pair{"Error", Diagnostic::Severity::Error},
                                         std::pair{"Fatal", Diagnostic::Severity::Fatal}}) {
        // Values come from the C++ enumerators, so both sides agree. The caster accepts 0 up to
        // Fatal, which therefore has to remain the highest value, with no gaps below it.
        members.append(py::make_tuple(name, static_cast<int>(severity)));
    }
    // Called from C++, enum cannot work out where the class belongs. The module and qualified name
    // match the place it is attached to below, which pickling relies on to find it.
    severityClass() = py::module_::import("enum").attr("Enum")(
        "Severity", members, "module"_a = module.attr("__name__"), "qualname"_a = "Diagnostic.Severity");
    severityClass().attr("__doc__") = severityDoc;
    diagnostic.attr("Severity") = severityClass();

    diagnostic.def(py::init<>(), "An empty diagnostic: severity Info, empty code, message and context.")
        .def_readwrite("severity", &Diagnostic::severity,
                       "The severity, a Diagnostic.Severity member; an int equal to a member's value is taken as "
                       "that member when set.");
    defineTextProperty<&Diagnostic::code>(diagnostic, "code", "The code, such as \"QV0100\".");
    defineTextProperty<&Diagnostic::message>(diagnostic, "message", "What happened, in words.");
    defineTextProperty<&Diagnostic::context>(
        diagnostic, "context", "Where it happened: a path, a configuration section or an operation; may be empty.");
    // The text may hold path bytes that are not UTF-8, so it goes through toPython; a plain
    // std::string return would raise on them.
    diagnostic.def("__repr__", [](const Diagnostic& d) { return toPython(diagnosticRepr(d)); });

    py::class_<DiagnosticList> list(module, "DiagnosticList", listDoc);
    list.def(py::init<>(), "An empty list.")
        .def(
            "add", [](DiagnosticList& self, const Diagnostic& d) { self.add(d); }, "diagnostic"_a,
            "Append a copy of `diagnostic`; later changes to it do not reach the list.\n\n"
            "Args:\n    diagnostic: the Diagnostic to copy.");
    defineAppender<&DiagnosticList::debug>(list, "debug", QUARVEL_APPENDER_DOC("Debug"));
    defineAppender<&DiagnosticList::info>(list, "info", QUARVEL_APPENDER_DOC("Info"));
    defineAppender<&DiagnosticList::warn>(list, "warn", QUARVEL_APPENDER_DOC("Warning"));
    defineAppender<&DiagnosticList::error>(list, "error", QUARVEL_APPENDER_DOC("Error"));
#undef QUARVEL_APPENDER_DOC
    list.def(
            "append",
            [](DiagnosticList& self, const DiagnosticList& other) { self.append(other); },
            "other"_a,
            "Append copies of every diagnostic of `other`, in its order; a list may be appended to itself.\n\n"
            "Args:\n    other: the DiagnosticList to copy from.")
        .def_property_readonly("has_errors", &DiagnosticList::hasErrors,
                               "True when any diagnostic has severity Error or Fatal.")
        .def(
            "items",
            [](const DiagnosticList& self) {
                py::list out;
                // The copy is asked for explicitly: a reference would point into storage that the
                // list may move or free.
                for (const Diagnostic& d : self.items()) out.append(py::cast(d, py::return_value_policy::copy));
                return out;
            },
            "A new list holding a copy of every diagnostic, in order.\n\nReturns:\n    list[Diagnostic]")
        .def("__len__", &DiagnosticList::size)
        .def("__bool__", [](const DiagnosticList& self) { return self.size() != 0; })
        .def("__iter__", [](py::object self) {
            // Must come before the return, whose conversion to Python fails while the iterator
            // class is unregistered.
            ensureIteratorType();
            // Read before self is moved from: braces evaluate left to right, so asking for the
            // size inside them would use an emptied object.
            const std::size_t end = self.cast<const DiagnosticList&>().size();
            return DiagnosticIterator{std::move(self), 0, end};
        });
}

}  // namespace quarvel::python
