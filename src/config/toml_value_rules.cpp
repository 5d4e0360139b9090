/*
 * Converts TOML nodes to the C++ types of configuration fields and words the warnings for values
 * that do not fit. The free read functions hold the acceptance rules and know nothing of keys or
 * diagnostics; SectionValues looks up a key in its table, hands the node to one rule and returns
 * what the rule gave. A value that is present but refused passes through wrongType, which combines
 * describeValue and sourcePosition into one warning in the caller's diagnostics list, so even the
 * const readers have that side effect.
 */
#include "config/toml_value_rules.hpp"

#include "config/message_text.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace quarvel::config {

// toml++'s permissive value<T>() applies exactly the acceptance wanted for flags, floats, doubles
// and texts: integers only where they convert exactly, floats only within the target's range.

std::optional<bool> readFlag(const toml::node* node) {
    return node ? node->value<bool>() : std::nullopt;
}

std::optional<float> readFloat(const toml::node* node) {
    return node ? node->value<float>() : std::nullopt;
}

std::optional<double> readDouble(const toml::node* node) {
    return node ? node->value<double>() : std::nullopt;
}

std::optional<std::int32_t> readInt32(const toml::node* node) {
    if (!node) return std::nullopt;
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    if (const auto* i = node->as_integer()) {
        const std::int64_t v = i->get();
        // Compared in 64 bits before narrowing: 2147483648 is refused here, where the cast alone
        // would turn it into -2147483648.
        if (v < lo || v > hi) return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    if (const auto* f = node->as_floating_point()) {
        // Range first: converting an out-of-range double to an integer is undefined.
        const double v = f->get();
        // A double holds both bounds exactly, so 2147483647.0 passes and 2147483648.0 does not;
        // trunc then refuses fractions, as 2.5 becomes 2.
        if (!std::isfinite(v) || v < lo || v > hi || std::trunc(v) != v) return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    if (const auto* b = node->as_boolean()) return b->get() ? 1 : 0;
    return std::nullopt;
}

std::optional<std::string> readText(const toml::node* node) {
    return node ? node->value<std::string>() : std::nullopt;
}

std::string sourcePosition(const toml::node& node) {
    const toml::source_region& source = node.source();
    if (source.begin.line == 0) return {};
    if (source.path && !source.path->empty()) {
        return fmt::format("{}:{}:{}", escapeForMessage(*source.path), source.begin.line, source.begin.column);
    }
    return fmt::format("line {}, column {}", source.begin.line, source.begin.column);
}

std::string describeValue(const toml::node& value) {
    if (const auto* text = value.as_string()) return fmt::format("the string '{}'", escapeForMessage(text->get()));
    if (const auto* integer = value.as_integer()) return fmt::format("the integer {}", integer->get());
    if (const auto* number = value.as_floating_point()) {
        // Written as a float, so that 1.0 does not read as the integer 1.
        std::string text = fmt::format("{}", number->get());
        // Only digits, with perhaps a sign, lack all of these characters: 1.0 formats as "1" and
        // gains ".0", while 0.5, 1e+20, inf and nan stay as they are.
        if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
        return "the number " + text;
    }
    if (const auto* boolean = value.as_boolean()) return fmt::format("the boolean {}", boolean->get());
    if (value.is_table()) return "a table";
    if (const auto* array = value.as_array()) {
        return array->size() == 1 ? std::string("an array of 1 element")
                                  : fmt::format("an array of {} elements", array->size());
    }
    if (value.is_date()) return "a date";
    if (value.is_time()) return "a time";
    return "a date-time";
}

// The result type is the rule's own, an optional or a pointer, and for both of them {} means
// nothing; the nullptr call in decltype is never run.
template <class Rule>
auto SectionValues::read(std::string_view key, Rule rule, std::string_view expected) const
    -> decltype(rule(nullptr)) {
    const toml::node* value = table_.get(key);
    if (value == nullptr) return {};
    auto accepted = rule(value);
    // Tests whether the rule gave a value, not what that value is: an accepted false or 0 sits in
    // a filled optional and draws no warning.
    if (!accepted) wrongType(*value, key, expected);
    return accepted;
}

std::optional<bool> SectionValues::flag(std::string_view key) const { return read(key, readFlag, kFlagExpected); }

std::optional<float> SectionValues::number(std::string_view key) const {
    return read(key, readFloat, kFloatExpected);
}

std::optional<double> SectionValues::scale(std::string_view key) const {
    return read(key, readDouble, kDoubleExpected);
}

std::optional<std::int32_t> SectionValues::integer(std::string_view key) const {
    return read(key, readInt32, kInt32Expected);
}

std::optional<std::string> SectionValues::text(std::string_view key) const {
    return read(key, readText, kTextExpected);
}

// The pointer refers into the section's own table, which must outlive its use.
const toml::table* SectionValues::table(std::string_view key) const {
    return read(key, [](const toml::node* node) { return node ? node->as_table() : nullptr; }, kTableExpected);
}

const toml::array* SectionValues::array(std::string_view key) const {
    return read(key, [](const toml::node* node) { return node ? node->as_array() : nullptr; }, kArrayExpected);
}

void SectionValues::wrongType(const toml::node& value, std::string_view key, std::string_view expected,
                              std::string_view consequence) const {
    const std::string where = sourcePosition(value);
    diagnostics_.warn("QV0005",
                      fmt::format("{}: '{}' must be {}, not {}; the value is ignored{}", section_,
                                  escapeForMessage(key), expected, describeValue(value), consequence),
                      where.empty() ? section_ : where);
}

}  // namespace quarvel::config
