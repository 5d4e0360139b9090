#pragma once

// The loading steps behind the Config handle, shared by its public operations.

#include "config/config_model.hpp"

#include <quarvel/config.hpp>

#include <filesystem>
#include <string_view>

namespace quarvel {

// A ".lua" path (any letter case) runs as a script, anything else loads as TOML. Throws Error "QV0100"
// when the file cannot be read and "QV0001" when the script run fails outright.
config::ConfigLoadResult loadConfigSource(const std::filesystem::path& path);

// Validates, throws one Error when anything is an error, else wraps the model in a handle.
ConfigResult finishConfigLoad(config::ConfigLoadResult&& result, std::string_view sourceName);

// The loading diagnostics followed by the validation's.
DiagnosticList configCheckDiagnostics(config::ConfigLoadResult&& result);

}  // namespace quarvel
