#pragma once

// What one evaluation spends besides the instructions the interpreter counts. The script functions
// copy texts and convert tables outside the interpreter's heap, and they and the library functions
// walk tables and texts in native code that runs no instructions; a script calling them in a loop
// must still end within bounds. So that work is counted against kLuaNativeWorkBudget, and what the
// script functions store counts against kLuaMemoryLimit together with the interpreter's heap
// (lua_stored_memory.hpp).

#include "lua/lua_config.hpp"

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string_view>

namespace quarvel::config {

struct LuaEvalContext;

inline constexpr char kBudgetMessage[] = "config script exceeded the instruction budget (possible infinite loop)";

// Instructions between two looks of the count hook at the budgets: rare enough to cost nothing, often
// enough that even instructions working on the largest operands are stopped soon after the time limit.
inline constexpr int kLuaHookInterval = 1000;
static_assert(kLuaInstructionBudget % kLuaHookInterval == 0);

// Native work between two looks at the processor-time limit from inside library calls and script
// functions (some hundreds of microseconds), so that a single long call stops soon after the limit too.
inline constexpr std::uint64_t kWorkPerClockLook = std::uint64_t{1} << 16;

// Bytes that `print` and `warn` of one evaluation may write, together; after them one notice says that
// the rest is dropped.
inline constexpr std::size_t kLuaOutputLimit = std::size_t{1} << 20;

struct LuaResources {
    // The interpreter's heap (what its blocks cost) and what the script functions store and build
    // (lua_stored_memory.hpp).
    std::size_t memoryUsed = 0;
    std::size_t memoryPeak = 0;  // the most memoryUsed has been
    std::size_t memoryLimit = kLuaMemoryLimit;
    std::uint64_t work = 0;
    std::uint64_t nextClockLook = kWorkPerClockLook;  // the work at which the time is looked at next
    std::int64_t instructions = 0;
    bool spent = false;  // the budget error was raised: every further instruction fails too
    std::int64_t timeLimitNs = 0;
    std::int64_t wallStartNs = 0;
    std::int64_t processorStartNs = 0;
    std::size_t outputBytes = 0;  // written by print and warn
};

// The memory of the evaluation is spent; the script sees the interpreter's own text for it.
struct LuaMemoryExhausted : std::exception {
    [[nodiscard]] const char* what() const noexcept override { return "not enough memory"; }
};

// The native work allowance is spent.
struct LuaBudgetSpent : std::exception {
    [[nodiscard]] const char* what() const noexcept override { return kBudgetMessage; }
};

// Starts the evaluation's processor-time limit.
void startClock(LuaResources& resources, std::chrono::nanoseconds limit) noexcept;

// For the count hook, once every kLuaHookInterval instructions: counts them, and tells whether the
// instruction budget and the processor time still hold.
bool intervalWithinBudget(LuaResources& resources) noexcept;

// Whether the processor-time limit still holds.
bool withinTime(const LuaResources& resources) noexcept;

// Makes every further instruction fail with the budget error, so catching it buys no more time.
void makeBudgetSticky(LuaEvalContext& context) noexcept;

// For loops in library functions that charged their whole range before starting: raises the budget
// error once the processor-time limit is passed. Cheap enough to call every few thousand elements.
void checkTimeOrRaise(lua_State* L);

// Writes script output (of print or warn) to `stream`, up to kLuaOutputLimit bytes in one evaluation;
// the first time output is cut off, one notice says so, and later output is dropped.
void writeScriptOutput(lua_State* L, std::FILE* stream, std::string_view text);

// Bytes of text (or of any memory walked or filled) that make one step of native work.
inline constexpr std::uint64_t kBytesPerWorkStep = 16;

// The work of handling a text of `bytes` bytes: a step, and one per kBytesPerWorkStep bytes.
constexpr std::uint64_t textWork(std::uint64_t bytes) noexcept {
    return 1 + bytes / kBytesPerWorkStep;
}

// Counts native work; never fails (the next check reports an allowance that is spent).
void addWork(lua_State* L, std::uint64_t steps) noexcept;
// Counts the work of handling a text of this many bytes.
void addTextWork(lua_State* L, std::size_t bytes) noexcept;

// Fails when an allowance is spent: LuaMemoryExhausted, or LuaBudgetSpent, after which every
// further instruction fails as well.
void checkResources(LuaEvalContext& context);

// Counts `steps` of native work; false, with every further instruction made to fail, when they do
// not fit in what is left of the allowance, or when the processor-time limit has passed (looked at once
// every kWorkPerClockLook steps).
bool chargeWithin(LuaEvalContext& context, std::uint64_t steps) noexcept;

// Counts `steps` of native work, then checks.
void chargeWork(LuaEvalContext& context, std::uint64_t steps);

// For library functions, which fail with interpreter errors rather than C++ exceptions: counts
// `steps` of native work and raises the budget error once the allowance is spent (after which every
// further instruction fails too). The error is a long jump: nothing with a destructor may be alive
// in the frames it leaves.
void chargeOrRaise(lua_State* L, std::uint64_t steps);

// Raises the interpreter's memory error unless `bytes` more fit under the memory cap now.
void requireMemoryOrRaise(lua_State* L, std::size_t bytes);

// Fails with LuaMemoryExhausted unless `bytes` more fit under the memory cap now. Counts nothing:
// for native copies that are dropped again, and for blocks that are counted once made.
void requireMemory(const LuaResources& resources, std::size_t bytes);
void requireMemory(const LuaEvalContext& context, std::size_t bytes);

// Bytes left under the memory cap.
std::size_t memoryLeft(const LuaResources& resources) noexcept;
std::size_t memoryLeft(const LuaEvalContext& context) noexcept;

}  // namespace quarvel::config
