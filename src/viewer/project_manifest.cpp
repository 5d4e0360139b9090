/*
 * Turns manifest text into a ProjectManifest and back. Reading is all or nothing: the check for
 * overlong keys, the parse and the checks on both names must pass in turn, or the result is
 * nullopt. Writing checks nothing, so toToml also writes names that fromToml would refuse.
 */
#include "viewer/project_manifest.hpp"

#include "config/toml_key_depth.hpp"
#include "viewer/entry_names.hpp"

#include <toml++/toml.h>

#include <exception>
#include <sstream>

namespace quarvel::viewer {

std::optional<ProjectManifest> ProjectManifest::fromToml(std::string_view text) {
    try {
        // Keys of very many parts would exhaust the parser's stack.
        if (config::findOverlongKey(text)) return std::nullopt;
        const toml::table root = toml::parse(text);
        ProjectManifest manifest;
        if (const toml::table* project = root["project"].as_table()) {
            // A key of any other type counts as missing.
            const auto text = [project](std::string_view key) {
                // With config = 5, get_as gives null and the name becomes empty, which is refused
                // below.
                const auto* value = project->get_as<std::string>(key);
                return value ? value->get() : std::string();
            };
            manifest.config = text("config");
            manifest.geometry = text("geometry");
        }
        // Without a project table both names are still empty, so that case ends here too.
        if (manifest.config.empty() || manifest.geometry.empty()) return std::nullopt;
        if (!isSafeEntryName(manifest.config) || !isSafeEntryName(manifest.geometry)) return std::nullopt;
        return manifest;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string ProjectManifest::toToml(const ProjectManifest& manifest) {
    const toml::table root{{"project", toml::table{{"config", manifest.config}, {"geometry", manifest.geometry}}}};
    std::ostringstream out;
    out << "# Project manifest \u2014 names the entry config and geometry so this\n"
           "# archive builds on open. See ProjectManifest.\n"
        << toml::toml_formatter(root) << "\n";
    return out.str();
}

}  // namespace quarvel::viewer
