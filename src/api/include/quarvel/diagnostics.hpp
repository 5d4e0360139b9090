#pragma once

#include <quarvel/export.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel {

// One reported problem. Codes are "QV" and four digits, grouped by area in hundreds.
struct Diagnostic {
    enum class Severity : std::int32_t { Debug = 0, Info = 1, Warning = 2, Error = 3, Fatal = 4 };

    Severity severity = Severity::Info;
    std::string code;
    std::string message;
    std::string context;

    // Error and Fatal count as errors.
    [[nodiscard]] bool isError() const noexcept {
        return static_cast<std::int32_t>(severity) > static_cast<std::int32_t>(Severity::Warning);
    }
};

// Ordered, append-only list of diagnostics. Defined entirely here: clients compile it themselves.
class DiagnosticList {
public:
    void add(Diagnostic d) { items_.push_back(std::move(d)); }
    void debug(std::string_view code, std::string_view message, std::string_view context = {}) {
        push(Diagnostic::Severity::Debug, code, message, context);
    }
    void info(std::string_view code, std::string_view message, std::string_view context = {}) {
        push(Diagnostic::Severity::Info, code, message, context);
    }
    void warn(std::string_view code, std::string_view message, std::string_view context = {}) {
        push(Diagnostic::Severity::Warning, code, message, context);
    }
    void error(std::string_view code, std::string_view message, std::string_view context = {}) {
        push(Diagnostic::Severity::Error, code, message, context);
    }
    void append(const DiagnosticList& other) {
        if (&other == this) {
            // A vector may not insert a range of itself: append a copy.
            const std::vector<Diagnostic> copy = items_;
            items_.insert(items_.end(), copy.begin(), copy.end());
            return;
        }
        items_.insert(items_.end(), other.items_.begin(), other.items_.end());
    }
    [[nodiscard]] bool hasErrors() const noexcept {
        for (const auto& d : items_) {
            if (d.isError()) return true;
        }
        return false;
    }
    [[nodiscard]] const std::vector<Diagnostic>& items() const noexcept { return items_; }
    [[nodiscard]] std::size_t size() const noexcept { return items_.size(); }

private:
    void push(Diagnostic::Severity s, std::string_view code, std::string_view message, std::string_view context) {
        items_.push_back(Diagnostic{s, std::string(code), std::string(message), std::string(context)});
    }

    std::vector<Diagnostic> items_;
};

// The exception of the public API. Copies share one immutable list of the diagnostics the thrower
// had collected, so copying an Error never copies that list.
class QUARVEL_API Error : public std::runtime_error {
public:
    Error(std::string_view code, std::string_view message, std::string_view context);
    Error(std::string_view code, std::string_view message, std::string_view context, DiagnosticList observed);
    // Out of line so that every client shares the library's copy operations.
    Error(const Error& other);
    Error& operator=(const Error& other);
    ~Error() override {}

    [[nodiscard]] const std::string& code() const noexcept;
    [[nodiscard]] const std::string& context() const noexcept;
    [[nodiscard]] std::span<const Diagnostic> observed() const noexcept;
    [[nodiscard]] Diagnostic diagnostic() const;

private:
    std::string code_;
    std::string context_;
    std::shared_ptr<const DiagnosticList> observed_;
};

#ifdef QUARVEL_BUILDING_LIBRARY
// Throws one Error when `diagnostics` holds any error record; see the definition for the message.
// Library code only: libquarvel does not export it, so clients of the shared library never see it.
void throwIfErrors(const DiagnosticList& diagnostics, std::string_view context);
#endif

// The library's version text, "1.2.0".
QUARVEL_API std::string_view version() noexcept;

}  // namespace quarvel
