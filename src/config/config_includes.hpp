#pragma once

// The `include` key of TOML configurations: resolving entries, fetching and parsing included files,
// detecting cycles, loading each file once, and merging included tables into the including one.

#include "config/fetcher.hpp"

#include <quarvel/diagnostics.hpp>

#include <toml++/toml.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::config {

using PathSet = std::set<std::string, std::less<>>;

// Most files one load includes. Paths compare as texts, so a folder linked into itself gives one file
// endlessly many spellings (two such links make the include tree grow exponentially), and a hostile
// chain of files would recurse once per file; the limit bounds both the work and the nesting depth.
// No real configuration comes near it.
inline constexpr std::size_t kMaxIncludedFiles = 256;

// Parses TOML text; a failure records Error "QV0001" with the parser's description and the context
// "{source path}:{line}:{column}", and gives nothing. A key of too many parts is refused before
// parsing, tables and arrays nested too deep after it (see toml_key_depth.hpp).
std::optional<toml::table> parseTomlReporting(std::string_view text, std::string_view sourcePath,
                                              DiagnosticList& diagnostics);

// The entry joined to the including file's directory and normalised lexically (the file system is
// not consulted). An absolute entry stands alone.
std::filesystem::path resolveIncludePath(std::string_view includingPath, std::string_view entry);

// Replaces `table` by the merge of its included files (first, in entry order) and itself.
// `loaded` holds every path tried in the whole load; `chain` the paths from the root to this file.
void resolveIncludes(toml::table& table, std::string_view currentPath, const Fetcher& fetcher, PathSet& loaded,
                     const PathSet& chain, DiagnosticList& diagnostics);

// Merges `source` into the root table `destination`, moving its values (which keep their source
// places). On a clash the destination's value wins, except that tables merge key by key and the root
// arrays `selection_rules` and `rules` concatenate. The root key "include" is not merged.
void mergeConfigTables(toml::table& destination, toml::table&& source);

// The root `include` entries of a text, as written. Never fails: text that does not parse has none.
std::vector<std::string> listConfigIncludes(std::string_view text);

}  // namespace quarvel::config
