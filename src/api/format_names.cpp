/*
 * Builds the wording of messages about file formats: why no plug-in matched, and alternatives
 * joined as prose.
 */
#include "api/format_names.hpp"

#include <fmt/format.h>

namespace quarvel {

std::string unmatchedFormatMessage(std::string_view plugin, std::string_view format,
                                   const std::filesystem::path& path) {
    if (format.empty()) return fmt::format("no {} claims the extension of '{}'", plugin, path.string());
    return fmt::format("no {} named '{}' in this build; see formats()", plugin, format);
}

std::string joinAlternatives(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // With three words, index 1 gets the comma and index 2, the last, gets " or "; an empty
        // list gives empty text.
        if (i > 0) text += i + 1 == words.size() ? " or " : ", ";
        text += words[i];
    }
    return text;
}

}  // namespace quarvel
