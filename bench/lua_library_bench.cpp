// What the native work allowance of a Lua configuration buys in time: scripts that spend all of it
// in one kind of library work, each ending with the budget error. The time of one evaluation is
// the longest a script can keep the host busy that way.

#include "config/fetcher.hpp"
#include "lua/lua_config.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using quarvel::config::evaluateLuaConfig;

// One row of the table: the label shown beside the timing, and the Lua source passed to the
// evaluator. Both are string literals, so the pointers stay valid for the whole run.
struct HostileScript {
    const char* name;
    const char* text;
};

// The position in this table is the benchmark's argument. Each row first does a bounded setup,
// then work that is endless or far too large to finish. In "plain find", for example, the needle
// is 65,536 times "a" and then a "b" that the text of 1,048,576 "a" lacks, so a match can fail
// only at its last byte.
const HostileScript kScripts[] = {
    {"pattern backtracking", R"~(local s = string.rep("a", 5000) local r = s:find(string.rep("a-", 12) .. "b"))~"},
    {"plain find", R"~(local s = string.rep("a", 1 << 20) local r = s:find(string.rep("a", 1 << 16) .. "b", 1, true))~"},
    {"gsub of empty matches", R"~(local s = string.rep("a", 1 << 20) for i = 1, 1e9 do s:gsub("", "x") end)~"},
    {"balance scans", R"~(local s = string.rep("(", 1 << 20) .. "x" s:match("%b()"))~"},
    {"concatenation", R"~(local s = string.rep("x", 1 << 26) while true do local t = s .. "y" end)~"},
    {"number conversion", R"~(local s = string.rep(" ", 1 << 23) .. "1" while true do tonumber(s) end)~"},
    {"unpack", R"~(local t = {} for i = 1, 1e5 do t[i] = i end while true do local n = select("#", table.unpack(t)) end)~"},
    {"table.insert shifts", R"~(local t = {} for i = 1, 1e5 do t[i] = i end while true do table.insert(t, 1, 0) table.remove(t, 1) end)~"},
    {"sort comparisons", R"~(local t = {} for i = 1, 1e5 do t[i] = (i * 7919) % 100003 end while true do table.sort(t) end)~"},
    {"long string sort", R"~(local s = string.rep("a", 1 << 20) local t = {} for i = 1, 1000 do t[i] = s end table.sort(t))~"},
    {"compiling", R"~(local src = string.rep("a = {1, 2, x = 'y'} ", 1e4) while true do assert(load(src)) end)~"},
    {"collecting", R"~(local t = {} for i = 1, 1e6 do t[i] = {} end while true do collectgarbage() end)~"},
    {"include refused", R"~(for i = 1, 1e9 do include("x.lua") end)~"},
    {"instructions only", R"~(while true do end)~"},
};

void BM_SpendTheWholeBudget(benchmark::State& state) {
    const HostileScript& script = kScripts[state.range(0)];
    state.SetLabel(script.name);
    // Made once outside the loop, so the timing covers evaluation alone.
    const auto fetcher = quarvel::config::ConfigLoader::unrootedFetcher();
    for (auto _ : state) {
        const auto result = evaluateLuaConfig(script.text, "main.lua", fetcher);
        const auto& items = result.diagnostics.items();
        // Only the last diagnostic is checked: earlier ones may precede the budget error, but a
        // script that ends any other way would give a meaningless time.
        if (items.empty() || items.back().message.find("exceeded the instruction budget") == std::string::npos) {
            state.SkipWithError("the script did not end with the budget error");
            break;
        }
    }
}
// DenseRange includes both ends, hence the minus one: 14 scripts give the arguments 0 to 13.
BENCHMARK(BM_SpendTheWholeBudget)->DenseRange(0, std::size(kScripts) - 1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
