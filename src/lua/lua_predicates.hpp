#pragma once

// Node tests given to `keep`, `drop` and `rule`: an expression string, or an array of them meaning
// "any of".

#include "config/predicate_expr.hpp"
#include "lua/lua_eval_context.hpp"
#include "lua/lua_stored_memory.hpp"

#include <lua.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarvel::config {

// Native work per byte of expression text parsed.
inline constexpr std::uint64_t kPredicateWorkPerByte = 4;

// The expression, or Error "QV0001" (context `where`) with the parser's message and nothing. Its
// work counts against the evaluation's allowance (LuaBudgetSpent), the tree it builds in `pending`
// (LuaMemoryExhausted).
std::optional<PredicateExpr> parsePredicateText(LuaEvalContext& context, std::string_view text,
                                                std::string_view where, PendingBytes& pending);

// A string, or a plain sequence of strings (any of them), as one predicate, its memory counted in
// `pending`. Every other shape is recorded (Error "QV0001", or Warning "QV0006" for an empty list)
// and gives nothing.
std::optional<PredicateExpr> readPredicateList(lua_State* L, int index, std::string_view context,
                                               CountedDiagnostics& diagnostics, PendingBytes& pending);

}  // namespace quarvel::config
