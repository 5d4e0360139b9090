#pragma once

// The predicate expression language: short boolean node tests such as
//   name ~= "pipe*" && !is_leaf || tag.detector == "calo"
// parsed into a PredicateExpr, plus the helpers that join lists of predicates.

#include "config/predicate_expr.hpp"
#include "config/predicate_tokenizer.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::config {

// Deepest nesting a predicate may have: parenthesised groups, calls and "!" operators in an expression,
// compound tables (and, or, not) in the table form. Keeps the recursive readers, and everything that
// later walks the tree recursively (destruction, compiling, writing), far from the end of the stack.
inline constexpr std::size_t kMaxPredicateNesting = 200;

// Either a predicate or the message of the first error met, never both. Messages carry byte offsets
// (from 0) but no diagnostic code: callers wrap them into their own diagnostics.
struct PredicateParseResult {
    std::optional<PredicateExpr> expr;
    std::string error;

    [[nodiscard]] bool ok() const noexcept { return expr.has_value(); }
};

PredicateParseResult parsePredicateExpression(std::string_view text);

// Empty list: constant false; one element: that element; more: an or-node of all, in order.
PredicateExpr makeAnyOf(std::vector<PredicateExpr> predicates);
// Empty list: constant true; one element: that element; more: an and-node of all, in order.
PredicateExpr makeAllOf(std::vector<PredicateExpr> predicates);

// The bytes between the quotes of a string token; escape sequences are kept as written. Text that is
// not quoted at both ends comes back unchanged.
std::string unquoteToken(std::string_view text);

// The recursive-descent levels, loosest binding first. Each starts at the parser's current token and
// leaves it after what it read; parsePredicateExpression is the entry point.
struct PredicateParser {
    std::vector<PredicateToken> tokens;  // ends with the End token
    std::size_t index = 0;               // current token
    std::size_t depth = 0;               // enclosing groups, calls and "!" operators
};

PredicateParseResult parseOrExpr(PredicateParser& parser);
PredicateParseResult parseAndExpr(PredicateParser& parser);
PredicateParseResult parseUnaryExpr(PredicateParser& parser);
PredicateParseResult parsePrimaryExpr(PredicateParser& parser);
PredicateParseResult parseTagExpr(PredicateParser& parser);
PredicateParseResult parseFieldExpr(PredicateParser& parser);

}  // namespace quarvel::config
