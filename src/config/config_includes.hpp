#pragma once

// The `include` key of TOML configurations: resolving entries, keeping them inside the configuration's
// folder, fetching and parsing included files within the bounds of one load, detecting cycles, loading
// each file once, and merging included tables into the including one (warning about every value a merge
// drops). The folder rule is shared with the Lua front end's `include` and `use`.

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
// "{source path}:{line}:{column}", and gives nothing. A key of too many parts, and more keys, tables
// and array elements than `values` leaves of kMaxConfigValues (it counts them), are refused before
// parsing, tables and arrays nested too deep after it (see toml_key_depth.hpp).
std::optional<toml::table> parseTomlReporting(std::string_view text, std::string_view sourcePath,
                                              DiagnosticList& diagnostics, std::size_t& values);

// The entry joined to the including file's directory and normalised lexically (the file system is
// not consulted). An absolute entry stands alone.
std::filesystem::path resolveIncludePath(std::string_view includingPath, std::string_view entry);

// The folder that every file a configuration reaches must lie in: the folder of the file the load
// started from (empty for a bare name, such as "<string>"). A name may climb out of the folder of the
// file that names it as long as it stays in this one.
class ConfigRoot {
public:
    enum class Verdict { Inside, Absolute, Outside };

    explicit ConfigRoot(std::string_view sourcePath);

    // `name` as written, `resolved` as resolveIncludePath gives it. Judged as text, and where the root
    // and the name exist on disk also by where they lead, so that a symbolic link cannot lead out.
    // Names that do not exist on disk are the fetcher's affair; a relative root names no place on disk
    // (judged from the process's working directory it would mean nothing).
    Verdict judge(std::string_view name, const std::filesystem::path& resolved);

private:
    std::filesystem::path root_;
    std::optional<std::optional<std::string>> canonical_;  // resolved on first use; inner nothing: none
};

// "{function}: absolute paths are not allowed ('{name}')" or "{function}: '{name}' resolves outside the
// config root" for a refused verdict (the name escaped for the message).
std::string refusalMessage(ConfigRoot::Verdict verdict, std::string_view function, std::string_view name);

// "{function} '{name}' is not loaded: with its {n} bytes the configuration would have more than {limit}".
std::string oversizeMessage(std::string_view function, std::string_view name, std::uintmax_t bytes);

// One load's include pass: where its files must lie, the paths it has tried (and the source path), and
// what it has read and parsed so far against kMaxConfigBytes and kMaxConfigValues.
struct IncludeLoad {
    IncludeLoad(std::string_view sourcePath, const Fetcher& fetcherIn, DiagnosticList& diagnosticsIn)
        : fetcher(fetcherIn), diagnostics(diagnosticsIn), root(sourcePath), loaded{std::string(sourcePath)} {}

    const Fetcher& fetcher;
    DiagnosticList& diagnostics;
    ConfigRoot root;
    PathSet loaded;
    std::size_t bytes = 0;   // of the files read, the source's own text included
    std::size_t values = 0;  // of every file parsed, the source's own text included
};

// Replaces `table` by the merge of its included files (first, in entry order) and itself. `chain`
// holds the paths from the root to this file.
void resolveIncludes(toml::table& table, std::string_view currentPath, const PathSet& chain, IncludeLoad& load);

// Merges `source` into the root table `destination`, moving its values (which keep their source
// places). On a clash the destination's value wins, except that tables merge key by key and the root
// arrays `selection_rules` and `rules` concatenate. The root key "include" is not merged. With
// `dropped`, every value of the source dropped for a different value of the destination is reported
// there as a Warning "QV0005" at its place in its file.
void mergeConfigTables(toml::table& destination, toml::table&& source, DiagnosticList* dropped = nullptr);

// The root `include` entries of a text, as written. Never fails: text that does not parse has none.
std::vector<std::string> listConfigIncludes(std::string_view text);

}  // namespace quarvel::config
