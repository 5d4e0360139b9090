#pragma once

// Choosing an importer or semantic exporter by the path's extension: the compound extension
// ("json.zst") is tried before the last one, and letter case is ignored (ASCII only).

#include "ir/ascii_lower.hpp"

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::ir {

// The extensions to try, without their dots: the stem's extension joined to the last one when the
// stem has one ("json.zst"), then the last one ("zst"). None when the last extension has fewer than
// two characters (no extension, or a file name ending in a dot).
std::vector<std::string> extensionCandidates(const std::filesystem::path& path);

// The first plug-in, in list order, one of whose extensions equals `extension` ignoring ASCII case.
template <class Plugin>
Plugin* findPluginByExtension(std::span<const std::unique_ptr<Plugin>> plugins, std::string_view extension) {
    const std::string wanted = asciiLower(extension);
    for (const auto& plugin : plugins) {
        for (const auto& claimed : plugin->extensions()) {
            if (asciiLower(claimed) == wanted) return plugin.get();
        }
    }
    return nullptr;
}

// The first plug-in claiming one of the path's candidate extensions, in candidate order.
template <class Plugin>
Plugin* findPluginForPath(std::span<const std::unique_ptr<Plugin>> plugins, const std::filesystem::path& path) {
    for (const std::string& extension : extensionCandidates(path)) {
        if (Plugin* plugin = findPluginByExtension(plugins, extension)) return plugin;
    }
    return nullptr;
}

}  // namespace quarvel::ir
