#pragma once

// The predicate expression language: short boolean node tests such as
//   name ~= "pipe*" && !is_leaf || tag.detector == "calo"
// parsed into a PredicateExpr, plus the helpers that join lists of predicates.

#include "config/predicate_expr.hpp"
#include "config/predicate_tokenizer.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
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
    // The parse was given up because it would take more memory than it was allowed; `error` then
    // reads "not enough memory".
    bool outOfMemory = false;

    [[nodiscard]] bool ok() const noexcept { return expr.has_value(); }
};

// The text is read three times: checked for tokenizer errors, parsed without building anything
// (finding the first parse error and measuring the tree), then parsed into the tree. Memory stays
// within the final tree plus a few bytes of bookkeeping per operator; when that would exceed
// `memoryLimit` bytes, nothing is built.
PredicateParseResult parsePredicateExpression(std::string_view text,
                                              std::size_t memoryLimit = std::numeric_limits<std::size_t>::max());

// Bytes a predicate tree holds in memory: its nodes, operand lists and texts, allocator overhead
// included. What the parse of its text measures, so the two can be compared against one limit.
std::size_t predicateFootprint(const PredicateExpr& predicate);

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
    explicit PredicateParser(std::string_view text);

    PredicateTokenReader reader;  // the text must tokenize without error
    PredicateToken current;
    PredicateToken lookahead;     // the token after `current`
    std::size_t depth = 0;        // enclosing groups, calls and "!" operators

    // The first pass only measures: for every operand list, in the order the lists start, how many
    // operands it takes, and the bytes of the tree. The second builds, reserving each list whole.
    bool measuring = true;
    std::vector<std::uint32_t> listSizes;
    std::size_t nextList = 0;
    std::size_t treeBytes = 0;
    std::size_t memoryLimit = std::numeric_limits<std::size_t>::max();
};

PredicateParseResult parseOrExpr(PredicateParser& parser);
PredicateParseResult parseAndExpr(PredicateParser& parser);
PredicateParseResult parseUnaryExpr(PredicateParser& parser);
PredicateParseResult parsePrimaryExpr(PredicateParser& parser);
PredicateParseResult parseTagExpr(PredicateParser& parser);
PredicateParseResult parseFieldExpr(PredicateParser& parser);

}  // namespace quarvel::config
