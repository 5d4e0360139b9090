#pragma once

// Node tests given to `keep`, `drop` and `rule`: an expression string, or an array of them meaning
// "any of".

#include "config/predicate_expr.hpp"
#include "lua/lua_eval_context.hpp"

#include <quarvel/diagnostics.hpp>

#include <lua.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarvel::config {

// Native work per byte of expression text parsed.
inline constexpr std::uint64_t kPredicateWorkPerByte = 4;

// The expression, or Error "QV0001" (context `where`) with the parser's message and nothing. Its
// work and memory count against the evaluation's allowances (LuaBudgetSpent, LuaMemoryExhausted).
std::optional<PredicateExpr> parsePredicateText(LuaEvalContext& context, std::string_view text,
                                                std::string_view where);

// A string, or a plain sequence of strings (any of them), as one predicate. Every other shape is
// recorded (Error "QV0001", or Warning "QV0006" for an empty list) and gives nothing.
std::optional<PredicateExpr> readPredicateList(lua_State* L, int index, std::string_view context,
                                               DiagnosticList& diagnostics);

}  // namespace quarvel::config
