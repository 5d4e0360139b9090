/*
 * Keeps the running totals of one evaluation, from instructions and native work to processor time,
 * memory and output, and tells when a limit is passed. startClock must run before the first time
 * check, because limit and start times are 0 until then. Code holding C++ objects uses the
 * functions that throw; library functions use the OrRaise ones, which leave by a long jump. Once
 * the work or time allowance is found spent, the hook is set to run on each instruction, so
 * catching the error gains nothing.
 */
#include "lua/lua_resources.hpp"

#include "lua/lua_chunk.hpp"
#include "lua/lua_eval_context.hpp"

#include <algorithm>

#include <time.h>

namespace quarvel::config {
namespace {

std::int64_t nowNs(clockid_t clock) noexcept {
    timespec t{};
    clock_gettime(clock, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

// The processor clock read here belongs to the calling thread, so the later checks must run on
// that same thread.
void startClock(LuaResources& resources, std::chrono::nanoseconds limit) noexcept {
    resources.timeLimitNs = limit.count();
    resources.wallStartNs = nowNs(CLOCK_MONOTONIC_COARSE);
    resources.processorStartNs = nowNs(CLOCK_THREAD_CPUTIME_ID);
}

bool withinTime(const LuaResources& r) noexcept {
    // A thread takes no more processor time than wall time passes: the cheap coarse clock rules out
    // nearly every look, and only then is the thread's own clock read.
    if (nowNs(CLOCK_MONOTONIC_COARSE) - r.wallStartNs < r.timeLimitNs) return true;
    return nowNs(CLOCK_THREAD_CPUTIME_ID) - r.processorStartNs < r.timeLimitNs;
}

bool intervalWithinBudget(LuaResources& r) noexcept {
    r.instructions += kLuaHookInterval;
    // The budget is a multiple of the interval, so the count lands on it exactly, and that look
    // already fails.
    return r.instructions < kLuaInstructionBudget && withinTime(r);
}

void makeBudgetSticky(LuaEvalContext& context) noexcept {
    context.resources.spent = true;
    lua_sethook(context.state, budgetHook, LUA_MASKCOUNT, 1);
}

void addWork(lua_State* L, std::uint64_t steps) noexcept {
    contextOf(L).resources.work += steps;
}

void addTextWork(lua_State* L, std::size_t bytes) noexcept {
    addWork(L, textWork(bytes));
}

void checkResources(LuaEvalContext& context) {
    const LuaResources& resources = context.resources;
    // Work may equal the budget, as chargeWithin allows; addWork can carry it past without an
    // error, which surfaces here.
    if (resources.work > kLuaNativeWorkBudget) {
        makeBudgetSticky(context);
        throw LuaBudgetSpent{};
    }
    if (resources.memoryUsed > resources.memoryLimit) throw LuaMemoryExhausted{};
}

bool chargeWithin(LuaEvalContext& context, std::uint64_t steps) noexcept {
    std::uint64_t& work = context.resources.work;
    // Compared before adding, so that a huge count cannot wrap the counter round.
    if (work <= kLuaNativeWorkBudget && steps <= kLuaNativeWorkBudget - work) {
        work += steps;
        if (work < context.resources.nextClockLook) return true;
        // With a look due at 65536, a charge taking work from 60000 to 70000 reads the clock and
        // sets the next look at 135536.
        context.resources.nextClockLook = work + kWorkPerClockLook;
        if (withinTime(context.resources)) return true;
    }
    // One past the budget makes each later charge fail, even one of 0 steps, also when it was the
    // time that ran out.
    work = kLuaNativeWorkBudget + 1;
    makeBudgetSticky(context);
    return false;
}

void chargeWork(LuaEvalContext& context, std::uint64_t steps) {
    if (!chargeWithin(context, steps)) throw LuaBudgetSpent{};
    checkResources(context);
}

void checkTimeOrRaise(lua_State* L) {
    LuaEvalContext& context = contextOf(L);
    if (withinTime(context.resources)) return;
    context.resources.work = kLuaNativeWorkBudget + 1;
    makeBudgetSticky(context);
    luaL_error(L, "%s", kBudgetMessage);
}

void writeScriptOutput(lua_State* L, std::FILE* stream, std::string_view text) {
    std::size_t& written = contextOf(L).resources.outputBytes;
    if (written > kLuaOutputLimit) return;  // cut off already, and said so
    // Output that ends exactly at the limit gives no notice; the next non-empty text writes 0
    // bytes and triggers it.
    const std::size_t fits = std::min(text.size(), kLuaOutputLimit - written);
    std::fwrite(text.data(), 1, fits, stream);
    written += fits;
    if (fits < text.size()) {
        std::fprintf(stream, "\n[output of the configuration script stops here: print and warn may write %zu bytes]\n",
                     kLuaOutputLimit);
        written = kLuaOutputLimit + 1;
    }
}

void chargeOrRaise(lua_State* L, std::uint64_t steps) {
    if (!chargeWithin(contextOf(L), steps)) luaL_error(L, "%s", kBudgetMessage);
}

void requireMemoryOrRaise(lua_State* L, std::size_t bytes) {
    if (bytes <= memoryLeft(contextOf(L))) return;
    // The interpreter raises this very text as its memory error.
    lua_pushliteral(L, "not enough memory");
    lua_error(L);
}

std::size_t memoryLeft(const LuaResources& resources) noexcept {
    // memoryUsed can exceed the limit, where the unsigned subtraction would wrap to a huge
    // remainder.
    return resources.memoryUsed < resources.memoryLimit ? resources.memoryLimit - resources.memoryUsed : 0;
}

std::size_t memoryLeft(const LuaEvalContext& context) noexcept { return memoryLeft(context.resources); }

void requireMemory(const LuaResources& resources, std::size_t bytes) {
    if (bytes > memoryLeft(resources)) throw LuaMemoryExhausted{};
}

void requireMemory(const LuaEvalContext& context, std::size_t bytes) { requireMemory(context.resources, bytes); }

}  // namespace quarvel::config
