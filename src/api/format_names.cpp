#include "api/format_names.hpp"

#include <fmt/format.h>

namespace quarvel {

std::string unmatchedFormatMessage(std::string_view plugin, std::string_view format,
                                   const std::filesystem::path& path) {
    if (format.empty()) return fmt::format("no {} claims the extension of '{}'", plugin, path.string());
    return fmt::format("no {} named '{}' in this build; see formats()", plugin, format);
}

}  // namespace quarvel
