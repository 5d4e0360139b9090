#pragma once

// Prints a configuration model back as TOML in the keys the TOML reader takes: settings at their
// defaults are left out, predicates are written as tables, extras as TOML tables. Reading the text
// back gives the same model, except where TOML or the key schema cannot say it: materials come back
// in byte order of name with the first of each name only, an alpha cutoff only with the "mask" mode,
// the unused fourth components of the emissive and specular colours as 1, and extras without their
// null values.

#include "config/config_model.hpp"

#include <toml++/toml.h>

#include <string>

namespace quarvel::config {

// The TOML document; empty for the default model. Throws what jsonToTomlTable and predicateToTable
// throw (extras that are not an object, integers TOML cannot hold, nesting no reader takes back), and
// std::runtime_error for a text or key that is not valid UTF-8, which TOML cannot hold.
std::string configToToml(const QVConfig& config);

// The format-specific keys of an export entry: bake_unit_scale, multi_scene and
// scene_name_separator for glTF and GLB, each when present; nothing for OBJ.
void writeGltfExportEntry(toml::table& out, const GltfExportEntry& entry);
void writeGltfExportEntry(toml::table& out, const ObjExportEntry& entry);

}  // namespace quarvel::config
