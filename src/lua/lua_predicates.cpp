/*
 * Turns node tests from a script into predicate expressions, charging the parser's work and memory
 * to the evaluation that asked for them. A single string goes straight to the text parser; a table
 * is checked for shape, then each element takes the same path and the results are joined as
 * alternatives. Malformed input is recorded as a diagnostic and yields nothing, while exhausted
 * memory leaves as an exception.
 */
#include "lua/lua_predicates.hpp"

#include "config/message_text.hpp"
#include "config/predicate_expression.hpp"
#include "lua/lua_protected.hpp"
#include "lua/lua_resources.hpp"
#include "lua/lua_values.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace quarvel::config {

std::optional<PredicateExpr> parsePredicateText(LuaEvalContext& context, std::string_view text,
                                                std::string_view where, PendingBytes& pending) {
    // The parse runs outside the interpreter: its time and its memory count like the script's own.
    chargeWork(context, kPredicateWorkPerByte * text.size());
    // The memory still left is the parser's limit, so running out is told apart from a syntax
    // error and ends the evaluation instead of being reported as QV0001.
    auto parsed = parsePredicateExpression(text, memoryLeft(context));
    if (parsed.outOfMemory) throw LuaMemoryExhausted{};
    // The root node's own size is left out: for a list, the buffer charge already covers one slot
    // per element.
    if (parsed.ok()) {
        // Within what the parse was allowed: the tree fits.
        pending.add(predicateFootprint(*parsed.expr) - sizeof(PredicateExpr));
        return std::move(parsed.expr);
    }
    // The message quotes the whole text, escaped (up to four bytes for one).
    requireMemory(context, 4 * text.size() + parsed.error.size());
    context.diagnostics.error(
        "QV0001", fmt::format("failed to parse predicate expression '{}': {}", escapeForMessage(text), parsed.error),
        where);
    return std::nullopt;
}

std::optional<PredicateExpr> readPredicateList(lua_State* L, int index, std::string_view context,
                                               CountedDiagnostics& diagnostics, PendingBytes& pending) {
    LuaEvalContext& evaluation = contextOf(L);
    // Made absolute because the loop below pushes elements, which would shift a relative index.
    index = lua_absindex(L, index);
    if (lua_type(L, index) == LUA_TSTRING) {
        return parsePredicateText(evaluation, nameText(L, index), context, pending);
    }
    if (!isTable(L, index)) {
        diagnostics.error("QV0001", fmt::format("{}: expected a predicate string or list of strings", context), context);
        return std::nullopt;
    }

    const lua_Integer length = lengthOf(L, index);
    // The length may come from `__len`, so it must equal the entry count: `{"a", x = "b"}` has
    // length 1 but two entries and is refused. Negative lengths are caught before the cast.
    if (length < 0 || static_cast<std::size_t>(length) != rawEntryCount(L, index)) {
        diagnostics.error("QV0001", fmt::format("{}: expected an array of predicate strings", context), context);
        return std::nullopt;
    }
    if (length == 0) {
        diagnostics.warn("QV0006", fmt::format("{}: empty predicate list \u2014 entry skipped", context), context);
        return std::nullopt;
    }
    // The list becomes the operands of the joined predicate: its buffer is made once, at its size.
    pending.add(listCost(static_cast<std::size_t>(length), sizeof(PredicateExpr)));
    std::vector<PredicateExpr> predicates;
    predicates.reserve(static_cast<std::size_t>(length));
    for (lua_Integer i = 1; i <= length; ++i) {
        pushElement(L, index, i);
        const auto text = textValue(L, -1);
        // Popped before the check, so both outcomes leave the stack balanced.
        lua_pop(L, 1);
        if (!text) {
            diagnostics.error("QV0001", fmt::format("{}: predicate list entry {} must be a string", context, i), context);
            return std::nullopt;
        }
        auto predicate = parsePredicateText(evaluation, *text, context, pending);
        // One bad entry rejects the whole list; its error is already recorded.
        if (!predicate) return std::nullopt;
        predicates.push_back(std::move(*predicate));
    }
    return makeAnyOf(std::move(predicates));
}

}  // namespace quarvel::config
