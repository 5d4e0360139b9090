#include "config/toml_rules_reader.hpp"

namespace quarvel::config {

// Not read yet: these sections need the predicate expression parser. Their keys are allowed at the
// root, so a configuration that has them loads without warnings and without rules.

void readSelectionRules(const toml::table&, QVConfig&, DiagnosticList&) {}

void readRules(const toml::table&, QVConfig&, DiagnosticList&) {}

void readDefaults(const toml::table&, QVConfig&, DiagnosticList&) {}

}  // namespace quarvel::config
