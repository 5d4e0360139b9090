/*
 * Implements the exception of the public API and folds a list of diagnostics into one such
 * exception. throwIfErrors takes code and context from the first error record, joins the messages
 * of all error records, and attaches the complete list, warnings included, which observed() then
 * exposes as a view.
 */
#include <quarvel/diagnostics.hpp>

namespace quarvel {

Error::Error(std::string_view code, std::string_view message, std::string_view context)
    : std::runtime_error(std::string(message)), code_(code), context_(context) {}

Error::Error(std::string_view code, std::string_view message, std::string_view context, DiagnosticList observed)
    : Error(code, message, context) {
    // An empty list leaves the pointer null, and observed() answers that with an empty span.
    if (observed.size() > 0) observed_ = std::make_shared<const DiagnosticList>(std::move(observed));
}

Error::Error(const Error& other) = default;

Error& Error::operator=(const Error& other) = default;

const std::string& Error::code() const noexcept { return code_; }

const std::string& Error::context() const noexcept { return context_; }

std::span<const Diagnostic> Error::observed() const noexcept {
    if (!observed_) return {};
    return std::span<const Diagnostic>(observed_->items());
}

Diagnostic Error::diagnostic() const {
    return Diagnostic{Diagnostic::Severity::Fatal, code_, what(), context_};
}

void throwIfErrors(const DiagnosticList& diagnostics, std::string_view context) {
    const Diagnostic* first = nullptr;
    std::string message;
    bool several = false;
    for (const auto& d : diagnostics.items()) {
        if (!d.isError()) continue;
        if (first == nullptr) {
            first = &d;
            message = d.message;
            continue;
        }
        // A lone error keeps its bare message. Only the second one puts the first code in front,
        // giving "QV0001: a; QV0002: b".
        if (!several) {
            message = first->code + ": " + first->message;
            several = true;
        }
        message += "; " + d.code + ": " + d.message;
    }
    if (first == nullptr) return;
    throw Error(first->code, message, first->context.empty() ? context : std::string_view(first->context),
                diagnostics);
}

std::string_view version() noexcept { return "1.2.0"; }

}  // namespace quarvel
