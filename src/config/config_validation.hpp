#pragma once

// Checks on a loaded configuration that no single entry shows: rules naming undefined materials,
// impossible segment counts, material rules that shadow earlier ones, and coincident-face removal
// where no merging happens. Only reports; run by the callers of either front end.

#include "config/config_model.hpp"

#include <quarvel/diagnostics.hpp>

namespace quarvel::config {

// Only the validation's own diagnostics, each with an empty context.
DiagnosticList validateConfig(const QVConfig& config);

}  // namespace quarvel::config
