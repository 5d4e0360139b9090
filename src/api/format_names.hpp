#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

// A process-wide list of format names with views over it. Build it in place as a function-local
// static: the views point into the names, so the object must never be copied or moved.
class FormatNames {
public:
    explicit FormatNames(std::vector<std::string> names) : names_(std::move(names)) {
        views_.assign(names_.begin(), names_.end());
    }
    FormatNames(const FormatNames&) = delete;
    FormatNames& operator=(const FormatNames&) = delete;

    [[nodiscard]] std::span<const std::string_view> views() const noexcept { return views_; }

private:
    std::vector<std::string> names_;
    std::vector<std::string_view> views_;
};

// Appends `name` unless the list holds it already (exact comparison).
inline void addFormatName(std::vector<std::string>& names, std::string_view name) {
    for (const auto& existing : names) {
        if (existing == name) return;
    }
    names.emplace_back(name);
}

// Why no plug-in was chosen: `plugin` is "importer" or "exporter"; a given format name is quoted,
// otherwise the whole path text.
std::string unmatchedFormatMessage(std::string_view plugin, std::string_view format,
                                   const std::filesystem::path& path);

// "a", "a or b", "a, b or c".
std::string joinAlternatives(const std::vector<std::string>& words);

// The extensions of a plug-in list, each once and with its dot, in list order, joined for a message:
// ".json, .json.zst, .qvb or .qvb.zst".
template <class PluginList>
std::string claimedExtensions(const PluginList& plugins, std::vector<std::string> extensions = {}) {
    for (const auto& plugin : plugins) {
        for (const std::string& extension : plugin->extensions()) {
            addFormatName(extensions, extension.starts_with('.') ? extension : "." + extension);
        }
    }
    return joinAlternatives(extensions);
}

}  // namespace quarvel
