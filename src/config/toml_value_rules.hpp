#pragma once

// Which TOML values a configuration field accepts. Each rule gives nothing for a value it does not
// accept (including a missing node); the caller then keeps the field as it was. A value of the wrong
// type is ignored that way, but not silently: SectionValues reads a section's keys and reports each value
// its rule refuses.

#include <quarvel/diagnostics.hpp>

#include <toml++/toml.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quarvel::config {

// A boolean, or an integer (true when not 0).
std::optional<bool> readFlag(const toml::node* node);

// A float within single-precision range (infinities and NaN too), or an integer that converts
// exactly (within plus or minus 2^24).
std::optional<float> readFloat(const toml::node* node);

// Any float, or an integer that converts exactly (within plus or minus 2^53).
std::optional<double> readDouble(const toml::node* node);

// An integer within the signed 32-bit range, a finite whole float within it, or a boolean (0 or 1).
std::optional<std::int32_t> readInt32(const toml::node* node);

// A string.
std::optional<std::string> readText(const toml::node* node);

// What each rule takes, in the words of the wrong-type warning.
inline constexpr std::string_view kFlagExpected = "a boolean";
inline constexpr std::string_view kFloatExpected = "a number that single precision holds";
inline constexpr std::string_view kDoubleExpected = "a number";
inline constexpr std::string_view kInt32Expected = "a whole number in the signed 32-bit range";
inline constexpr std::string_view kTextExpected = "a string";
inline constexpr std::string_view kTableExpected = "a table";
inline constexpr std::string_view kArrayExpected = "an array";

// The value, for messages: "the string '0.001'", "the integer 5", "the number 0.5", "a table".
std::string describeValue(const toml::node& value);

// Where a value came from: "{path}:{line}:{column}", "line {line}, column {column}" for text without a
// path, or nothing for a value made in memory.
std::string sourcePosition(const toml::node& node);

// The values of one section of a configuration, read by the rules above. A value present but refused
// by its rule is reported as a Warning "QV0005" "{section}: '{key}' must be {expected}, not {found}; the
// value is ignored{consequence}", with the value's place in its file as context (the section when the
// place is not known), and is then ignored as the rules say: the setting keeps its default.
class SectionValues {
public:
    SectionValues(const toml::table& table, std::string section, DiagnosticList& diagnostics)
        : table_(table), section_(std::move(section)), diagnostics_(diagnostics) {}

    [[nodiscard]] std::optional<bool> flag(std::string_view key) const;
    [[nodiscard]] std::optional<float> number(std::string_view key) const;
    [[nodiscard]] std::optional<double> scale(std::string_view key) const;
    [[nodiscard]] std::optional<std::int32_t> integer(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> text(std::string_view key) const;
    [[nodiscard]] const toml::table* table(std::string_view key) const;
    [[nodiscard]] const toml::array* array(std::string_view key) const;

    // Reports `value`, found under `key` ("base_color[1]" for an element), as not being `expected`;
    // `consequence` (", so ...") says what ignoring it does when that is more than keeping a default.
    void wrongType(const toml::node& value, std::string_view key, std::string_view expected,
                   std::string_view consequence = {}) const;

    [[nodiscard]] const toml::table& values() const noexcept { return table_; }
    [[nodiscard]] const std::string& section() const noexcept { return section_; }
    [[nodiscard]] DiagnosticList& diagnostics() const noexcept { return diagnostics_; }

private:
    template <class Rule>
    auto read(std::string_view key, Rule rule, std::string_view expected) const -> decltype(rule(nullptr));

    const toml::table& table_;
    std::string section_;
    DiagnosticList& diagnostics_;
};

}  // namespace quarvel::config
