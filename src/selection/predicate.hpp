#pragma once

// Node predicates: a configuration's predicate expression compiled once into a callable. Every
// predicate owns copies of what it tests against, so it outlives the expression and may be called
// from several threads at once.

#include "config/predicate_expr.hpp"
#include "selection/node_view.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::selection {

using Predicate = std::function<bool(const NodeView&)>;

// Glob tests of the name, the stored path and the material name; the pattern is compiled here.
[[nodiscard]] Predicate makeNameGlobPredicate(std::string pattern);
[[nodiscard]] Predicate makePathGlobPredicate(std::string pattern);
[[nodiscard]] Predicate makeMaterialGlobPredicate(std::string pattern);

// The tag is present and, when `value` is given, holds exactly that value.
[[nodiscard]] Predicate makeTagPredicate(std::string key, std::optional<std::string> value);
[[nodiscard]] Predicate makeIsLeafPredicate();

// Operands run in order and stop at the first deciding answer. No operands: And holds, Or does not.
[[nodiscard]] Predicate makeAndPredicate(std::vector<Predicate> operands);
[[nodiscard]] Predicate makeOrPredicate(std::vector<Predicate> operands);
[[nodiscard]] Predicate makeNotPredicate(Predicate operand);

// Throws std::bad_variant_access for an expression left without a value at any depth.
[[nodiscard]] Predicate compilePredicate(const config::PredicateExpr& expression);

}  // namespace quarvel::selection
