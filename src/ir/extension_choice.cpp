/*
 * Turns a path's last one or two extensions into lookup keys, leaving their letter case as it
 * stands.
 */
#include "ir/extension_choice.hpp"

namespace quarvel::ir {

std::vector<std::string> extensionCandidates(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() < 2) return {};
    std::vector<std::string> candidates;
    const std::string stemExt = path.stem().extension().string();
    // Only the first dot goes: for "a.json.zst", ".json" is stripped and ".zst" appended whole.
    if (!stemExt.empty()) candidates.push_back(stemExt.substr(1) + ext);
    candidates.push_back(ext.substr(1));
    return candidates;
}

}  // namespace quarvel::ir
