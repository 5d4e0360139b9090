#pragma once

// Turns a project held in any store into a self-contained archive: the files are copied into a new
// working set and the manifest "quarvel.toml" is added. A store that accepts added files is copied
// whole; one that does not (a mounted folder, possibly large) gives only the configuration closure of
// the entry configuration and the geometry file. Files that cannot be opened are reported by name.

#include "viewer/project_fs.hpp"
#include "viewer/zip_working_set.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::viewer {

// The manifest's entry name in a packed archive.
inline constexpr std::string_view kManifestEntryName = "quarvel.toml";

// With both names non-empty the manifest names them. Each name that could not be copied is appended
// to `missing` (when given) in the order of the failures. Exceptions of the store, the set or the Lua
// evaluator pass through. Throws std::runtime_error "cannot pack: ..." when the manifest would replace
// a file of the project: the configuration or geometry is named "quarvel.toml" (in any letter case),
// or a file of that name is not a manifest (one from an earlier packing is replaced).
ZipWorkingSet packProjectArchive(const ProjectFs& store, std::string_view configName, std::string_view geometryName,
                                 std::vector<std::string>* missing);

// Opens `name` in the store and puts a copy under that name into the set. Names that cannot be opened,
// and names that would be unpacked outside the archive's folder (see isSafeEntryName), are appended
// to `missing` and give nothing.
std::optional<SharedBytes> copyProjectFile(const ProjectFs& store, ZipWorkingSet& set, const std::string& name,
                                           std::vector<std::string>* missing);

}  // namespace quarvel::viewer
