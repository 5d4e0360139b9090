#include "config/toml_key_depth.hpp"

#include <utility>
#include <vector>

namespace quarvel::config {
namespace {

// Characters that may stand between the dots of one dotted key (quoted parts are skipped whole).
bool continuesKeyPath(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ' ' || c == '\t';
}

// Calls `visit(c)` for every byte outside strings and comments, and `endLine()` at the end
// of every line outside strings, until `visit` returns true; gives the position it stopped at.
template <class Visit, class EndLine>
std::optional<TextPosition> scanOutsideStrings(std::string_view text, Visit visit, EndLine endLine) {
    const std::size_t n = text.size();
    std::size_t line = 1;
    std::size_t lineStart = 0;
    std::size_t i = 0;
    const auto newLine = [&](std::size_t at) {
        ++line;
        lineStart = at + 1;
    };

    while (i < n) {
        const char c = text[i];
        if (c == '\n') {
            newLine(i++);
            endLine();
        } else if (c == '#') {
            while (i < n && text[i] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            const std::string_view delimiter = c == '"' ? std::string_view("\"\"\"") : std::string_view("'''");
            const bool multiline = text.substr(i, 3) == delimiter;
            i += multiline ? 3 : 1;
            while (i < n) {
                if (c == '"' && text[i] == '\\') {  // an escape, possibly a line-ending backslash
                    if (++i < n && text[i] == '\n') newLine(i);
                    ++i;
                } else if (text[i] == '\n') {
                    if (!multiline) break;  // unterminated: the parser reports it
                    newLine(i++);
                } else if (multiline ? text.substr(i, 3) == delimiter : text[i] == c) {
                    i += multiline ? 3 : 1;
                    // up to two quotes of the content may touch the closing delimiter
                    for (int extra = 0; multiline && extra < 2 && i < n && text[i] == c; ++extra) ++i;
                    break;
                } else {
                    ++i;
                }
            }
        } else {
            if (visit(c)) return TextPosition{line, i - lineStart + 1};
            ++i;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<TextPosition> findOverlongKey(std::string_view text) {
    std::size_t dots = 0;  // dots in the current run of key parts; a quoted part keeps the run going
    return scanOutsideStrings(
        text,
        [&](char c) {
            if (c == '.') return ++dots >= kMaxKeyParts;
            if (!continuesKeyPath(c)) dots = 0;
            return false;
        },
        [&] { dots = 0; });
}

ValueCount countTomlValues(std::string_view text, std::size_t limit) {
    ValueCount count;
    count.beyond = scanOutsideStrings(
        text,
        [&](char c) { return (c == '=' || c == '[' || c == '{' || c == ',') && ++count.values > limit; },
        [] {});
    return count;
}

std::optional<TextPosition> findOverdeepValue(const toml::table& root) {
    // An explicit stack: the walk must not recurse as deep as what it is looking for.
    std::vector<std::pair<const toml::node*, std::size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > kMaxValueNesting) {
            const toml::source_position& at = node->source().begin;
            return TextPosition{at.line, at.column};
        }
        if (const auto* table = node->as_table()) {
            for (const auto& [key, value] : *table) {
                if (value.is_table() || value.is_array()) pending.emplace_back(&value, depth + 1);
            }
        } else if (const auto* array = node->as_array()) {
            for (const auto& value : *array) {
                if (value.is_table() || value.is_array()) pending.emplace_back(&value, depth + 1);
            }
        }
    }
    return std::nullopt;
}

}  // namespace quarvel::config
