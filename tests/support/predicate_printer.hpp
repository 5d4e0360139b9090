/*
 * Turns a predicate into one line of text by visiting the alternative its variant holds. Leaves
 * are written directly, while and, or and not call printPredicate again on their operands, so the
 * brackets nest as the tree does. Operands keep their stored order, so trees that differ only in
 * that order print differently.
 */
#pragma once

// Prints a predicate tree in a compact form for test expectations:
//   name~"p*"  path~"p*"  material~"p*"  tag.key  tag.key=="v"  is_leaf  true  false
//   and(a, b)  or(a, b)  not(a)
// Patterns and values are printed as stored, between double quotes.

#include "config/predicate_expr.hpp"

#include <string>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

namespace quarvel::test {

inline std::string printPredicate(const config::PredicateExpr& expr) {
    // An empty operand list still gives the head and brackets, such as and().
    const auto list = [](const char* head, const std::vector<config::PredicateExpr>& operands) {
        std::string out = std::string(head) + "(";
        for (std::size_t i = 0; i < operands.size(); ++i) {
            if (i != 0) out += ", ";
            out += printPredicate(operands[i]);
        }
        return out + ")";
    };
    return std::visit(
        [&](const auto& p) -> std::string {
            using T = std::decay_t<decltype(p)>;
            // The branches for other types must be discarded at compile time, as p lacks their
            // members.
            if constexpr (std::is_same_v<T, config::NameGlobPredicate>) {
                return "name~\"" + p.pattern + "\"";
            } else if constexpr (std::is_same_v<T, config::PathGlobPredicate>) {
                return "path~\"" + p.pattern + "\"";
            } else if constexpr (std::is_same_v<T, config::MaterialGlobPredicate>) {
                return "material~\"" + p.pattern + "\"";
            } else if constexpr (std::is_same_v<T, config::TagPredicate>) {
                // A tag without a value prints as the key alone; a stored empty value still prints
                // =="".
                return "tag." + p.key + (p.value ? "==\"" + *p.value + "\"" : std::string());
            } else if constexpr (std::is_same_v<T, config::IsLeafPredicate>) {
                return "is_leaf";
            } else if constexpr (std::is_same_v<T, config::BoolPredicate>) {
                return p.value ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const config::AndPredicate>>) {
                return list("and", p->operands);
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const config::OrPredicate>>) {
                return list("or", p->operands);
            } else {
                // A new alternative without its own branch stops the build here instead of being
                // handled as a not.
                static_assert(std::is_same_v<T, std::shared_ptr<const config::NotPredicate>>);
                return "not(" + printPredicate(p->operand) + ")";
            }
        },
        expr);
}

}  // namespace quarvel::test
