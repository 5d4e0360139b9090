#pragma once

// Calling the interpreter from C++ without its errors skipping C++ destructors. The interpreter
// raises errors with longjmp, so C++ code calls only API functions that never raise, and runs
// everything that may raise (metamethods, allocations) through the protected operations below.
// Those turn an interpreter error into the C++ exception LuaRaised, leaving the error value on top
// of the stack; the trampoline of the script function catches it once every C++ object is gone and
// raises the value again in the calling script.

#include "lua/lua_eval_context.hpp"

#include <lua.hpp>

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace quarvel::config {

// An interpreter error happened inside a protected operation; its value is on top of the stack.
struct LuaRaised : std::exception {
    [[nodiscard]] const char* what() const noexcept override { return "Lua error"; }
};

// Room for `n` more stack slots; std::runtime_error when the interpreter cannot give it.
void ensureStack(lua_State* L, int n);

// Pushes value[key], honouring __index.
void pushField(lua_State* L, int index, std::string_view key);
// Pushes value[i], honouring __index.
void pushElement(lua_State* L, int index, lua_Integer i);
// #value, honouring __len. A float result is rounded (halves away from zero) and saturates at the
// integer range; a result that is not a number, or NaN, counts as 0.
lua_Integer lengthOf(lua_State* L, int index);
// One step of raw traversal of the table at `index`, as lua_next: pops a key and pushes the next key
// and its value, or pushes nothing at the end. Protected because the table may have been changed by
// metamethods run since the last step.
bool nextEntry(lua_State* L, int index);
// Moves the top value into the registry; LUA_REFNIL for nil.
int referenceTop(lua_State* L);
// Pushes a string with these bytes.
void pushText(lua_State* L, std::string_view text);

// The text the interpreter writes for a number ("3", "0.5", "1e+20", "2.0", "inf").
std::string numberText(lua_State* L, int index);
// How many times over a text taken from a script may be held natively at once while it is checked
// and reported: the copy, and the context and message of a diagnostic, each escaped (up to four
// bytes for one) and copied into the list.
inline constexpr std::size_t kNativeCopiesPerText = 17;

// A name argument as text: a string unchanged, a number as numberText, anything else "". The copy
// counts as work; one whose copies the evaluation's memory could not hold fails with
// LuaMemoryExhausted.
std::string nameText(lua_State* L, int index);

// A script function: reads its arguments from the stack and returns how many results it pushed.
using NativeFunction = int (*)(LuaEvalContext& context, lua_State* L);

// Runs `function` with every C++ exception caught. Returns its result count, or -1 with an error
// value on top of the stack that the caller must raise.
int runNative(lua_State* L, NativeFunction function) noexcept;

// The C entry point of a script function. Nothing with a destructor is alive when it raises.
template <NativeFunction F>
int trampoline(lua_State* L) {
    const int results = runNative(L, F);
    return results < 0 ? lua_error(L) : results;
}

}  // namespace quarvel::config
