#pragma once

// Readers of the root sections `selection_rules`, `rules` and `defaults`, called by
// buildConfigModel after `export` and `materials`, in this order. Each one looks at its own root
// key only and appends to the model and the diagnostics (values of the wrong type reported as
// SectionValues does).

#include "config/config_model.hpp"
#include "config/toml_value_rules.hpp"

#include <quarvel/diagnostics.hpp>

#include <toml++/toml.h>

namespace quarvel::config {

void readSelectionRules(const SectionValues& root, QVConfig& config, DiagnosticList& diagnostics);
void readRules(const SectionValues& root, QVConfig& config, DiagnosticList& diagnostics);
void readDefaults(const SectionValues& root, QVConfig& config, DiagnosticList& diagnostics);

}  // namespace quarvel::config
