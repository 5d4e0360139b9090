#pragma once

// Turns the root table of a TOML configuration (includes already merged) into the model. Never
// stops early: every problem becomes a diagnostic and the model is returned with them.

#include "config/config_model.hpp"
#include "config/toml_value_rules.hpp"

#include <quarvel/diagnostics.hpp>

#include <toml++/toml.h>

#include <optional>
#include <span>
#include <string_view>

namespace quarvel::config {

// The model and only this reader's diagnostics.
ConfigLoadResult buildConfigModel(const toml::table& root);

// Warning "QV0005" for every key of `table` (not of nested tables) outside `allowed`, in key order.
void warnUnknownKeys(const toml::table& table, std::span<const std::string_view> allowed, std::string_view context,
                     DiagnosticList& diagnostics);

ExportEntry readGltfExportEntry(const SectionValues& entry, std::optional<double> unitScale);
ExportEntry readObjExportEntry(const SectionValues& entry, std::optional<double> unitScale);

}  // namespace quarvel::config
