/*
 * Turns configuration text into a TOML table and folds the files named by its root include key
 * into it. parseTomlReporting checks a text against the limits and parses it. resolveIncludes
 * takes each entry through path resolution, the ConfigRoot verdict, the cycle and repeat checks,
 * the fetcher and the byte limit, then parses the file and calls itself on the result before
 * merging. One IncludeLoad is shared by the whole recursion, so its paths and totals cover the
 * entire load, while the chain is copied for each branch.
 */
#include "config/config_includes.hpp"

#include "config/message_text.hpp"
#include "config/toml_key_depth.hpp"
#include "config/toml_value_rules.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

namespace quarvel::config {
namespace {

namespace fs = std::filesystem;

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

// True when `candidate` is `root` followed by at least one component that does not climb out
// (both in lexically normal form). An empty root is the current directory.
bool liesUnder(const fs::path& candidate, const fs::path& root) {
    // With root "cfg", "cfg/a/b.toml" uses up "cfg" and stops at "a", which gives true; "cfg"
    // itself has nothing left and gives false. In normal form ".." occurs only at the front, so
    // the one component after the root is enough to check.
    auto part = candidate.begin();
    for (const auto& rootPart : root) {
        if (part == candidate.end() || *part != rootPart) return false;
        ++part;
    }
    return part != candidate.end() && *part != "..";
}

bool sameValue(const toml::node& a, const toml::node& b) {
    // The as_ calls below need both nodes to be of one type. This also makes the integer 1 and the
    // float 1.0 different values.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case toml::node_type::array: return *a.as_array() == *b.as_array();
        case toml::node_type::string: return *a.as_string() == *b.as_string();
        case toml::node_type::integer: return *a.as_integer() == *b.as_integer();
        case toml::node_type::floating_point: return *a.as_floating_point() == *b.as_floating_point();
        case toml::node_type::boolean: return *a.as_boolean() == *b.as_boolean();
        case toml::node_type::date: return *a.as_date() == *b.as_date();
        case toml::node_type::time: return *a.as_time() == *b.as_time();
        case toml::node_type::date_time: return *a.as_date_time() == *b.as_date_time();
        default: return false;  // tables are merged, not compared
    }
}

// A value of the source that the merge drops for the destination's: said where it stands, unless the
// two are the same value.
void reportDropped(const toml::node& kept, const toml::node& dropped, const std::string& key, DiagnosticList& diagnostics) {
    if (sameValue(kept, dropped)) return;
    const std::string keptPlace = sourcePosition(kept);
    const std::string droppedPlace = sourcePosition(dropped);
    diagnostics.warn("QV0005",
                     fmt::format("'{}': {} is ignored for {}{} (a value of an included file wins over the including "
                                 "file's, and an earlier include's over a later one's)",
                                 key, describeValue(dropped), describeValue(kept),
                                 keptPlace.empty() ? std::string() : " at " + keptPlace),
                     droppedPlace.empty() ? std::string("<include>") : droppedPlace);
}

// The dotted key of `key` in the table whose dotted key is `prefix` (nothing at the root), for messages.
std::string dottedKey(const std::optional<std::string>& prefix, std::string_view key) {
    // Only the key is escaped, because the prefix was built by this function and is escaped
    // already: "defaults" and "extras" give "defaults.extras".
    return (prefix ? *prefix + "." : std::string()) + escapeForMessage(key);
}

// Values are moved, not copied: a copy forgets which file and line a value came from, which the
// reader's messages name. `prefix` is the dotted key of the table being merged (nothing at the root).
void mergeTables(toml::table& destination, toml::table&& source, const std::optional<std::string>& prefix,
                 DiagnosticList* dropped) {
    // Nested calls always pass a prefix, so a nested include, rules or selection_rules key is
    // merged like any other.
    const bool atRoot = !prefix;
    for (auto&& [key, value] : source) {
        // resolveIncludes leaves an include of the wrong type in its table; skipping it here keeps
        // it out of the merged one.
        if (atRoot && key.str() == "include") continue;
        toml::node* existing = destination.get(key.str());
        if (!existing) {
            destination.insert(key, std::move(value));
        } else if (existing->is_table() && value.is_table()) {
            mergeTables(*existing->as_table(), std::move(*value.as_table()), dottedKey(prefix, key.str()), dropped);
        } else if (atRoot && concatenatesAtRoot(key.str()) && existing->is_array() && value.is_array()) {
            // Rule lists add up; any other array is one value (a colour must not grow to 6 numbers).
            auto& target = *existing->as_array();
            // Elements of the source go after those already there: rules [A] in the destination
            // and [B] in the source become [A, B].
            for (auto& element : *value.as_array()) target.push_back(std::move(element));
        } else if (dropped) {
            reportDropped(*existing, value, dottedKey(prefix, key.str()), *dropped);
        }
    }
}

}  // namespace

std::optional<toml::table> parseTomlReporting(std::string_view text, std::string_view sourcePath,
                                              DiagnosticList& diagnostics, std::size_t& values) {
    if (const auto at = findOverlongKey(text)) {
        diagnostics.error("QV0001", fmt::format("key or table name of more than {} parts", kMaxKeyParts),
                          sourceContext(sourcePath, at->line, at->column));
        return std::nullopt;
    }
    // The min keeps the unsigned subtraction from wrapping once the total has passed the limit:
    // with a limit of 100, 60 used leaves 40, and 120 used leaves 0.
    const ValueCount count = countTomlValues(text, kMaxConfigValues - std::min(values, kMaxConfigValues));
    values += count.values;
    if (count.beyond) {
        diagnostics.error("QV0001",
                          fmt::format("more than {} keys, tables and array elements in the configuration",
                                      kMaxConfigValues),
                          sourceContext(sourcePath, count.beyond->line, count.beyond->column));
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
    // "conf/main.toml" with the entry "../shared/a.toml" gives "shared/a.toml". Normalising also
    // turns "a.toml" and "./a.toml" into one text, which the path comparisons in resolveIncludes
    // depend on.
    const std::filesystem::path parent = std::filesystem::path(includingPath).parent_path();
    return (parent / std::filesystem::path(entry)).lexically_normal();
}

// Normalised first, so that "./main.toml" has the root "" rather than ".".
ConfigRoot::ConfigRoot(std::string_view sourcePath)
    : root_(fs::path(sourcePath).lexically_normal().parent_path()) {}

ConfigRoot::Verdict ConfigRoot::judge(std::string_view name, const fs::path& resolved) {
    // Tests the name as written, because the resolved path is absolute too whenever the including
    // file's path is.
    if (fs::path(name).has_root_directory()) return Verdict::Absolute;
    if (!liesUnder(resolved, root_)) return Verdict::Outside;
    // The outer optional records that the lookup was made and the inner one its outcome, so a root
    // that is relative or cannot be resolved is not looked up again.
    if (!canonical_) {
        std::error_code ec;
        const fs::path canonical = root_.has_root_directory() ? fs::canonical(root_, ec) : fs::path();
        canonical_ = canonical.empty() || ec ? std::nullopt : std::optional<std::string>(canonical.string());
    }
    if (!*canonical_) return Verdict::Inside;
    std::error_code ec;
    // Follows symbolic links: with root "/cfg", a "/cfg/a.toml" that links to "/srv/a.toml" passes
    // the textual test but is Outside here. An error leaves the textual verdict standing.
    const fs::path target = fs::canonical(resolved, ec);
    return ec || liesUnder(target, fs::path(**canonical_)) ? Verdict::Inside : Verdict::Outside;
}

std::string refusalMessage(ConfigRoot::Verdict verdict, std::string_view function, std::string_view name) {
    if (verdict == ConfigRoot::Verdict::Absolute) {
        return fmt::format("{}: absolute paths are not allowed ('{}')", function, escapeForMessage(name));
    }
    return fmt::format("{}: '{}' resolves outside the config root", function, escapeForMessage(name));
}

std::string oversizeMessage(std::string_view function, std::string_view name, std::uintmax_t bytes) {
    return fmt::format("{} '{}' is not loaded: with its {} bytes the configuration would have more than the {} "
                       "bytes it may have",
                       function, escapeForMessage(name), bytes, kMaxConfigBytes);
}

void resolveIncludes(toml::table& table, std::string_view currentPath, const PathSet& chain, IncludeLoad& load) {
    DiagnosticList& diagnostics = load.diagnostics;
    const toml::node* value = table.get("include");
    if (!value) return;
    const auto entries = includeEntries(*value);
    if (!entries) {
        diagnostics.warn("QV0005", "'include' must be a string or array of strings", "<include>");
        return;
    }
    // Dropped here so that the key is gone even if no file gets merged. The erase ends the life of
    // the node behind value, while entries holds copies.
    table.erase("include");

    std::vector<toml::table> included;
    for (const auto& entry : *entries) {
        const fs::path resolved = resolveIncludePath(currentPath, entry);
        // Refused entries are skipped before they reach load.loaded, so they use up none of the
        // file limit.
        if (const auto verdict = load.root.judge(entry, resolved); verdict != ConfigRoot::Verdict::Inside) {
            diagnostics.error("QV0001", refusalMessage(verdict, "include", entry), "<include>");
            continue;
        }
        const std::string path = resolved.string();
        // Has to come before the loaded test: a file on the chain is in load.loaded too, so a
        // cycle such as a to b to a would otherwise be passed over in silence as a repeat.
        if (chain.contains(path)) {
            diagnostics.error("QV0001", fmt::format("circular include detected: '{}'", escapeForMessage(path)),
                              "<include>");
            continue;
        }
        // Tried once per load whatever the outcome: a diamond merges the shared file once, and a
        // missing file is reported once.
        if (!load.loaded.insert(path).second) continue;
        // With a limit of 256, the 256th included file brings the set to 257 and is read; the next
        // makes it 258 and is refused with the message; later ones go beyond 258 and are refused
        // without one.
        if (load.loaded.size() > kMaxIncludedFiles + 1) {  // the set holds the root's own path too
            if (load.loaded.size() == kMaxIncludedFiles + 2) {  // reported once, for the first file refused
                diagnostics.error("QV0001",
                                  fmt::format("more than {} included files; '{}' is not loaded", kMaxIncludedFiles,
                                              escapeForMessage(path)),
                                  "<include>");
            }
            continue;
        }
        std::optional<std::span<const std::uint8_t>> bytes;
        try {
            // The span only borrows the bytes, which must stay valid until the text is parsed
            // below. Exceptions other than ConfigFileTooLarge are not caught here and leave the
            // whole load.
            bytes = load.fetcher(path);
        } catch (const ConfigFileTooLarge& e) {
            diagnostics.error("QV0100", oversizeMessage("include", path, e.bytes), "<include>");
            continue;
        }
        if (!bytes) {
            diagnostics.error("QV0100", fmt::format("include not found: '{}'", escapeForMessage(path)), "<include>");
            continue;
        }
        // A file that exactly fills the remaining allowance is accepted. The min guards against
        // wrapping, as load.bytes may start above the limit from the source text alone.
        if (bytes->size() > kMaxConfigBytes - std::min(load.bytes, kMaxConfigBytes)) {
            diagnostics.error("QV0100", oversizeMessage("include", path, bytes->size()), "<include>");
            continue;
        }
        load.bytes += bytes->size();
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        auto parsed = parseTomlReporting(text, path, diagnostics, load.values);
        if (!parsed) continue;

        // Copied, so that siblings stay off each other's chain: two files that both include a
        // third are no cycle.
        PathSet innerChain = chain;
        innerChain.insert(path);
        resolveIncludes(*parsed, path, innerChain, load);
        included.push_back(std::move(*parsed));
    }

    if (included.empty()) return;
    toml::table merged;
    // The first table merged wins: with x = 1 in the first include, 2 in the second and 3 in the
    // including file, x ends as 1, and both 2 and 3 are reported as ignored.
    for (auto& inc : included) mergeConfigTables(merged, std::move(inc), &diagnostics);
    mergeConfigTables(merged, std::move(table), &diagnostics);
    table = std::move(merged);
}

void mergeConfigTables(toml::table& destination, toml::table&& source, DiagnosticList* dropped) {
    mergeTables(destination, std::move(source), std::nullopt, dropped);
}

// Entries are neither resolved nor judged nor fetched, and the includes of included files are not
// followed.
std::vector<std::string> listConfigIncludes(std::string_view text) {
    if (findOverlongKey(text) || countTomlValues(text, kMaxConfigValues).beyond) return {};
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
