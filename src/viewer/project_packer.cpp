#include "viewer/project_packer.hpp"

#include "config/config_includes.hpp"
#include "ir/ascii_lower.hpp"
#include "lua/lua_config.hpp"
#include "viewer/bag_project_fs.hpp"
#include "viewer/entry_names.hpp"
#include "viewer/project_manifest.hpp"

#include <fmt/format.h>

#include <deque>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace quarvel::viewer {

namespace {

std::string_view textOf(const SharedBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
}

void copyWholeStore(const ProjectFs& store, ZipWorkingSet& set, std::vector<std::string>* missing) {
    // A listing can name the listed folder again (an archive entry with an empty component), so each
    // folder is walked once.
    std::unordered_set<std::string> walked{""};
    std::deque<std::string> folders{""};
    while (!folders.empty()) {
        const std::string folder = std::move(folders.front());
        folders.pop_front();
        // Copied out before anything else runs: the span lives only until the store changes.
        std::vector<std::pair<std::string, bool>> children;
        for (const FolderEntry& entry : store.listFolder(folder)) children.emplace_back(entry.path, entry.isDirectory);
        for (auto& [path, isDirectory] : children) {
            if (!isDirectory) {
                copyProjectFile(store, set, path, missing);
            } else if (walked.insert(path).second) {
                folders.push_back(std::move(path));
            }
        }
    }
}

// Runs a Lua configuration so that every file it includes or uses is copied; its result is discarded.
void copyLuaClosure(const ProjectFs& store, ZipWorkingSet& set, const std::string& name, const SharedBytes& script,
                    std::vector<std::string>* missing) {
    std::unordered_map<std::string, SharedBytes> fetched;
    fetched.max_load_factor(1.0f);
    const config::Fetcher fetcher = [&](std::string_view wanted) -> std::optional<std::span<const std::uint8_t>> {
        auto it = fetched.find(std::string(wanted));
        if (it == fetched.end()) {
            auto bytes = copyProjectFile(store, set, std::string(wanted), missing);
            if (!bytes) return std::nullopt;
            it = fetched.emplace(std::string(wanted), std::move(*bytes)).first;
        }
        const std::vector<std::byte>& content = *it->second;
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    };
    (void)config::evaluateLuaConfig(textOf(script), name, fetcher);
}

void collectClosure(const ProjectFs& store, ZipWorkingSet& set, std::string_view configName,
                    std::string_view geometryName, std::vector<std::string>* missing) {
    std::unordered_set<std::string> seen;
    seen.max_load_factor(1.0f);
    std::deque<std::string> queue;
    if (!configName.empty()) {
        seen.emplace(configName);
        queue.emplace_back(configName);
    }
    while (!queue.empty()) {
        const std::string name = std::move(queue.front());
        queue.pop_front();
        const auto bytes = copyProjectFile(store, set, name, missing);
        if (!bytes) continue;
        const std::string lower = ir::asciiLower(name);
        if (lower.ends_with(".toml")) {
            for (const std::string& entry : config::listConfigIncludes(textOf(*bytes))) {
                std::string resolved = config::resolveIncludePath(name, entry).string();
                if (seen.insert(resolved).second) queue.push_back(std::move(resolved));
            }
        } else if (lower.ends_with(".lua")) {
            copyLuaClosure(store, set, name, *bytes, missing);
        }
    }
    if (!geometryName.empty() && !seen.contains(std::string(geometryName))) {
        copyProjectFile(store, set, std::string(geometryName), missing);
    }
}

// The manifest takes the name "quarvel.toml" at the archive's root. Refuses (before anything of the set
// is replaced) when that would cost the project a file: when the configuration or the geometry has
// that name (in any letter case, as a case-blind file system would unpack it), or when a copied file of
// that name is not a manifest (one left by an earlier packing is replaced, as intended).
void checkManifestPlace(ZipWorkingSet& set, std::string_view configName, std::string_view geometryName) {
    const std::string manifest = foldCaseAscii(kManifestEntryName);
    for (const auto& [role, name] : {std::pair{"configuration", configName}, std::pair{"geometry file", geometryName}}) {
        if (foldCaseAscii(name) == manifest) {
            throw std::runtime_error(fmt::format("cannot pack: the {} '{}' would be replaced by the project manifest",
                                                 role, name));
        }
    }
    for (const FolderEntry& entry : set.list("")) {
        if (entry.isDirectory || foldCaseAscii(entry.path) != manifest) continue;
        const auto bytes = set.read(entry.path);
        if (bytes && ProjectManifest::fromToml(textOf(*bytes))) continue;
        throw std::runtime_error(
            fmt::format("cannot pack: the project file '{}' is not a manifest and would be replaced by one", entry.path));
    }
}

}  // namespace

std::optional<SharedBytes> copyProjectFile(const ProjectFs& store, ZipWorkingSet& set, const std::string& name,
                                           std::vector<std::string>* missing) {
    // A store may serve such a name (a bag finds files by their last component), but an archive entry
    // named so would be unpacked outside the project's folder.
    OpenedFile file = isSafeEntryName(name) ? store.open(name) : OpenedFile::notFound(name);
    if (file.status != OpenStatus::Opened) {
        if (missing) missing->push_back(name);
        return std::nullopt;
    }
    if (!file.bytes) file.bytes = std::make_shared<const std::vector<std::byte>>();
    set.put(name, file.bytes);  // shared with the store, not copied
    return file.bytes;
}

ZipWorkingSet packProjectArchive(const ProjectFs& store, std::string_view configName, std::string_view geometryName,
                                 std::vector<std::string>* missing) {
    ZipWorkingSet set = ZipWorkingSet::create();
    if (store.canAddFiles()) {
        copyWholeStore(store, set, missing);
    } else {
        collectClosure(store, set, configName, geometryName, missing);
    }
    if (!configName.empty() && !geometryName.empty()) {
        checkManifestPlace(set, configName, geometryName);
        const std::string text =
            ProjectManifest::toToml(ProjectManifest{std::string(configName), std::string(geometryName)});
        const auto* begin = reinterpret_cast<const std::byte*>(text.data());
        set.put(kManifestEntryName, std::vector<std::byte>(begin, begin + text.size()));
    }
    return set;
}

}  // namespace quarvel::viewer
