#pragma once

// Reading the options tables of the script functions. Keyed and indexed reads honour metamethods
// (a read-only module table serves as options); key checks and counts use raw traversal. A value of the
// wrong type is ignored, and said to be, as the TOML reader says it (LuaOptions).

#include "config/config_model.hpp"
#include "lua/lua_stored_memory.hpp"

#include <quarvel/diagnostics.hpp>

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarvel::config {

// Value rules: each gives nothing for a value it does not accept, and the field then stays as it was.
// A boolean.
std::optional<bool> flagValue(lua_State* L, int index);
// A number, converted to single precision; no range check (beyond it, infinities).
std::optional<float> floatValue(lua_State* L, int index);
// A number.
std::optional<double> doubleValue(lua_State* L, int index);
// An integer's low 32 bits, or a float rounded to the nearest integer (halves away from zero) and
// then taken like an integer; NaN, infinities and floats beyond the 64-bit range are not accepted.
std::optional<std::int32_t> int32Value(lua_State* L, int index);
// A string (a number is not accepted).
std::optional<std::string> textValue(lua_State* L, int index);

bool isTable(lua_State* L, int index);

// Pushes options[key]; nil when the options are not a table.
void pushOption(lua_State* L, int options, std::string_view key);

// Entries of the table at `index` by raw traversal.
std::size_t rawEntryCount(lua_State* L, int index);

// Warning "QV0005" "{context}: unknown key '{key}'" for every string key of the table (raw traversal)
// outside `allowed`. Anything but a table is not walked.
void warnUnknownLuaKeys(lua_State* L, int index, std::span<const std::string_view> allowed, std::string_view context,
                        CountedDiagnostics& diagnostics);

// The value at `index` for messages: "the string '0.001'", "the integer 5", "the number 0.5", "a table".
std::string describeLuaValue(lua_State* L, int index);

// "{chunk}:{line}" of the innermost script function on the call stack; empty when there is none.
std::string scriptPlace(lua_State* L);

// The options of one script function, or a table nested in them, read by the value rules above. A value
// present but refused by its rule is reported as a Warning "QV0005" "{section}: '{key}' must be
// {expected}, not {found}; the value is ignored", with the calling script's place as context (the
// section when no script line is known), and then ignored: the setting keeps its default.
class LuaOptions {
public:
    LuaOptions(lua_State* L, int index, std::string section, CountedDiagnostics& diagnostics);

    // Options that are neither a table nor nil are reported ("... the options must be a table"); they
    // read as an empty table.
    void requireTable() const;

    [[nodiscard]] std::optional<bool> flag(std::string_view key) const;
    [[nodiscard]] std::optional<float> number(std::string_view key) const;
    [[nodiscard]] std::optional<double> scale(std::string_view key) const;
    [[nodiscard]] std::optional<std::int32_t> integer(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> text(std::string_view key) const;

    // Pushes options[key] and gives true when it is a table; a value of another type is reported as
    // not being `expected` and nothing is pushed, as for nil.
    bool pushTable(std::string_view key, std::string_view expected = "a table") const;

    // Red, green and blue from elements 1 to 3 of the array at `array` when its length is 3 or more,
    // and the fourth component from element 4 when there is one; an element that is not a number is
    // reported (as "{key}[{i}]", counted from 1) and leaves its component of `start` unchanged. A
    // shorter array is reported as not being `expected` and gives `start`.
    [[nodiscard]] Rgba color(int array, std::string_view key, Rgba start, std::string_view expected) const;

    // Reports the value at `value`, found under `key`, as not being `expected`.
    void wrongType(int value, std::string_view key, std::string_view expected) const;

    [[nodiscard]] int index() const noexcept { return index_; }
    [[nodiscard]] const std::string& section() const noexcept { return section_; }

private:
    template <class Rule>
    auto read(std::string_view key, Rule rule, std::string_view expected) const -> decltype(rule(nullptr, 0));

    lua_State* L_;
    int index_;
    std::string section_;
    CountedDiagnostics& diagnostics_;
};

}  // namespace quarvel::config
