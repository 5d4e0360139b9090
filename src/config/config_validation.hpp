#pragma once

// Checks on a loaded configuration that no single entry shows: rules naming undefined materials,
// impossible segment counts, material rules that shadow earlier ones, coincident-face removal where no
// merging happens, unit scales no position can be multiplied by, and material values the written files
// cannot hold. Only reports; run by the callers of either front end.

#include "config/config_model.hpp"

#include <quarvel/diagnostics.hpp>

namespace quarvel::config {

// Only the validation's own diagnostics: those of rules with an empty context, a unit scale's with its
// export entry ("export.glb"), a material value's with its material ("materials.steel").
DiagnosticList validateConfig(const QVConfig& config);

}  // namespace quarvel::config
