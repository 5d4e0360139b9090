#pragma once

// The manifest "quarvel.toml" of a packed project: the entry configuration and the geometry file that
// the project builds from, as the table `project` with the string keys `config` and `geometry`.

#include <optional>
#include <string>
#include <string_view>

namespace quarvel::viewer {

struct ProjectManifest {
    std::string config;    // entry configuration (TOML or Lua) within the project
    std::string geometry;  // geometry file within the project

    // Nothing for text that is not TOML, lacks either name as a non-empty string, or names a file
    // outside the project (absolute, climbing with "..", with a drive letter or a backslash). Other
    // keys and tables are ignored. Never throws.
    static std::optional<ProjectManifest> fromToml(std::string_view text);
    // The manifest file's text: two comment lines, the table, a final line break.
    static std::string toToml(const ProjectManifest& manifest);
};

}  // namespace quarvel::viewer
