#pragma once

// Readers of the root sections `selection_rules`, `rules` and `defaults`, called by
// buildConfigModel after `export` and `materials`, in this order. Each one looks at its own root
// key only and appends to the model and the diagnostics.

#include "config/config_model.hpp"

#include <quarvel/diagnostics.hpp>

#include <toml++/toml.h>

namespace quarvel::config {

void readSelectionRules(const toml::table& root, QVConfig& config, DiagnosticList& diagnostics);
void readRules(const toml::table& root, QVConfig& config, DiagnosticList& diagnostics);
void readDefaults(const toml::table& root, QVConfig& config, DiagnosticList& diagnostics);

}  // namespace quarvel::config
