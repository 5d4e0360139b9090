#pragma once

// The table form of a node test: a TOML table with a string `type` and the fields that type needs,
// e.g. { type = "and", operands = [ { type = "name_glob", pattern = "pipe*" }, { type = "is_leaf" } ] }.

#include "config/predicate_expr.hpp"

#include <quarvel/diagnostics.hpp>

#include <toml++/toml.h>

#include <optional>
#include <string_view>

namespace quarvel::config {

// Nothing after an error, which is recorded as "QV0001" with `context` (the calling section).
// Compound tables (and, or, not) may nest kMaxPredicateNesting deep, like expressions.
std::optional<PredicateExpr> predicateFromTable(const toml::table& table, DiagnosticList& diagnostics,
                                                std::string_view context);

}  // namespace quarvel::config
