#include "config/config_includes.hpp"

#include "config/message_text.hpp"
#include "config/toml_key_depth.hpp"

#include <fmt/format.h>

#include <utility>

namespace quarvel::config {
namespace {

// The entries of an `include` value: a string, or the strings of an array. Nothing for any other
// type.
std::optional<std::vector<std::string>> includeEntries(const toml::node& value) {
    if (const auto* text = value.as_string()) return std::vector<std::string>{text->get()};
    const auto* array = value.as_array();
    if (!array) return std::nullopt;
    std::vector<std::string> entries;
    for (const auto& element : *array) {
        if (const auto* text = element.as_string()) entries.push_back(text->get());
    }
    return entries;
}

// "{source path}:{line}:{column}", the context of a text that cannot be parsed.
std::string sourceContext(std::string_view sourcePath, std::size_t line, std::size_t column) {
    return fmt::format("{}:{}:{}", escapeForMessage(sourcePath), line, column);
}

bool concatenatesAtRoot(std::string_view key) {
    return key == "selection_rules" || key == "rules";
}

// Values are moved, not copied: a copy forgets which file and line a value came from, which the
// reader's messages name.
void mergeTables(toml::table& destination, toml::table&& source, bool atRoot) {
    for (auto&& [key, value] : source) {
        if (atRoot && key.str() == "include") continue;
        toml::node* existing = destination.get(key.str());
        if (!existing) {
            destination.insert(key, std::move(value));
        } else if (existing->is_table() && value.is_table()) {
            mergeTables(*existing->as_table(), std::move(*value.as_table()), false);
        } else if (atRoot && concatenatesAtRoot(key.str()) && existing->is_array() && value.is_array()) {
            // Rule lists add up; any other array is one value (a colour must not grow to 6 numbers).
            auto& target = *existing->as_array();
            for (auto& element : *value.as_array()) target.push_back(std::move(element));
        }
    }
}

}  // namespace

std::optional<toml::table> parseTomlReporting(std::string_view text, std::string_view sourcePath,
                                              DiagnosticList& diagnostics) {
    if (const auto at = findOverlongKey(text)) {
        diagnostics.error("QV0001", fmt::format("key or table name of more than {} parts", kMaxKeyParts),
                          sourceContext(sourcePath, at->line, at->column));
        return std::nullopt;
    }
    try {
        toml::table table = toml::parse(text, sourcePath);
        if (const auto at = findOverdeepValue(table)) {
            diagnostics.error("QV0001",
                              fmt::format("tables and arrays nested more than {} levels deep", kMaxValueNesting),
                              sourceContext(sourcePath, at->line, at->column));
            return std::nullopt;
        }
        return table;
    } catch (const toml::parse_error& e) {
        const auto& where = e.source().begin;
        // The parser's description may quote the offending bytes, control characters included.
        diagnostics.error("QV0001", escapeForMessage(e.description()),
                          sourceContext(sourcePath, where.line, where.column));
        return std::nullopt;
    }
}

std::filesystem::path resolveIncludePath(std::string_view includingPath, std::string_view entry) {
    const std::filesystem::path parent = std::filesystem::path(includingPath).parent_path();
    return (parent / std::filesystem::path(entry)).lexically_normal();
}

void resolveIncludes(toml::table& table, std::string_view currentPath, const Fetcher& fetcher, PathSet& loaded,
                     const PathSet& chain, DiagnosticList& diagnostics) {
    const toml::node* value = table.get("include");
    if (!value) return;
    const auto entries = includeEntries(*value);
    if (!entries) {
        diagnostics.warn("QV0005", "'include' must be a string or array of strings", "<include>");
        return;
    }
    table.erase("include");

    std::vector<toml::table> included;
    for (const auto& entry : *entries) {
        const std::string path = resolveIncludePath(currentPath, entry).string();
        if (chain.contains(path)) {
            diagnostics.error("QV0001", fmt::format("circular include detected: '{}'", escapeForMessage(path)),
                              "<include>");
            continue;
        }
        // Tried once per load whatever the outcome: a diamond merges the shared file once, and a
        // missing file is reported once.
        if (!loaded.insert(path).second) continue;
        if (loaded.size() > kMaxIncludedFiles + 1) {  // the set holds the root's own path too
            if (loaded.size() == kMaxIncludedFiles + 2) {  // reported once, for the first file refused
                diagnostics.error("QV0001",
                                  fmt::format("more than {} included files; '{}' is not loaded", kMaxIncludedFiles,
                                              escapeForMessage(path)),
                                  "<include>");
            }
            continue;
        }
        const auto bytes = fetcher(path);
        if (!bytes) {
            diagnostics.error("QV0100", fmt::format("include not found: '{}'", escapeForMessage(path)), "<include>");
            continue;
        }
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        auto parsed = parseTomlReporting(text, path, diagnostics);
        if (!parsed) continue;

        PathSet innerChain = chain;
        innerChain.insert(path);
        resolveIncludes(*parsed, path, fetcher, loaded, innerChain, diagnostics);
        included.push_back(std::move(*parsed));
    }

    if (included.empty()) return;
    toml::table merged;
    for (auto& inc : included) mergeConfigTables(merged, std::move(inc));
    mergeConfigTables(merged, std::move(table));
    table = std::move(merged);
}

void mergeConfigTables(toml::table& destination, toml::table&& source) {
    mergeTables(destination, std::move(source), true);
}

std::vector<std::string> listConfigIncludes(std::string_view text) {
    if (findOverlongKey(text)) return {};
    try {
        const toml::table table = toml::parse(text);
        const toml::node* value = table.get("include");
        if (!value) return {};
        return includeEntries(*value).value_or(std::vector<std::string>{});
    } catch (...) {
        return {};
    }
}

}  // namespace quarvel::config
