#pragma once

// A node test in the table form that predicateFromTable reads back, for the configuration writer.

#include "config/predicate_expr.hpp"

#include <toml++/toml.h>

namespace quarvel::config {

// `type` names the alternative: name_glob, path_glob and material_glob with `pattern`; tag with `key`
// and `value` when it has one; is_leaf; bool with `value`; and and or with `operands`; not with
// `operand`. Every table is inline, as the value of a key such as `keep_if` or `match`.
//
// Throws std::runtime_error for a predicate no reader could take back: compound tables nested more
// than kMaxPredicateNesting deep, or tables and operand arrays nested deeper than the TOML parser's
// limit on nested values (TOML_MAX_NESTED_VALUES; a compound and/or costs two levels, a not one).
toml::table predicateToTable(const PredicateExpr& predicate);

}  // namespace quarvel::config
