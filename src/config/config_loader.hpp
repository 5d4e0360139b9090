#pragma once

// Loading a TOML configuration, from a file or from text, with its includes, into the model.
// Validation is left to the callers.

#include "config/config_model.hpp"
#include "config/fetcher.hpp"

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace quarvel::config {

// Throws Error "QV0100" when the file cannot be read; includes resolve against its canonical path.
ConfigLoadResult loadConfigFile(const std::filesystem::path& path);

// Includes resolve against `baseDirectory`; without one, every include is "not found".
ConfigLoadResult loadConfigString(std::string_view text, std::string_view sourceName,
                                  const std::filesystem::path& baseDirectory);

// Warnings one load lists; those beyond are counted in one more warning. A file can hold a hundred
// thousand mistakes, and no one reads a hundred thousand lines.
inline constexpr std::size_t kMaxLoadWarnings = 100;

// Parses, resolves includes through `fetcher`, and reads the model unless an error was recorded
// (the model then holds its defaults). Lists at most kMaxLoadWarnings warnings.
ConfigLoadResult parseConfigText(std::string_view text, std::string_view sourcePath, const Fetcher& fetcher);

// Throws one Error for the errors among the result's diagnostics; otherwise gives the result back.
ConfigLoadResult unwrapLoadResult(ConfigLoadResult result, std::string_view context);

ConfigLoadResult loadConfigFileOrThrow(const std::filesystem::path& path);
ConfigLoadResult loadConfigStringOrThrow(std::string_view text, std::string_view sourceName,
                                         const std::filesystem::path& baseDirectory);
ConfigLoadResult parseConfigTextOrThrow(std::string_view text, std::string_view sourcePath, Fetcher fetcher);

}  // namespace quarvel::config
