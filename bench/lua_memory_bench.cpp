// Memory that hostile Lua configuration scripts really take: each runs until the 256 MiB cap (or a
// budget) stops it, in a child process whose peak resident memory above its start is reported
// (counter "peak_MiB"), as is the peak of one process running the whole table twice over ("many").
// The first scripts fill the interpreter's heap; the others make the script functions store records,
// texts and extras outside it.

#include "child_peak_memory.hpp"
#include "config/fetcher.hpp"
#include "lua/lua_config.hpp"

#include <benchmark/benchmark.h>

namespace {

using quarvel::config::ConfigLoader;
using quarvel::config::evaluateLuaConfig;

const char* const kScripts[] = {
    "local t = {} local i = 0 while true do i = i + 1 t['k' .. i] = true end",      // a growing hash part
    "local t = {} local i = 0 while true do i = i + 1 t[i] = tostring(i) end",      // many small strings
    "local t = {} local i = 0 while true do i = i + 1 t[i] = {} end",               // many small tables
    "local t = {} local i = 0 while true do i = i + 1 t[i] = i end",                // a growing array part
    "local s = 'x' while true do s = s .. s end",                                   // a doubling text
    "local t = {} for i = 1, 1e9 do t[i] = string.rep('y', i % 3000) end",          // mixed sizes
    // many small records
    "for i = 1, 1e9 do material('m' .. i, {base_color = '#888888'}) end",
    // many diagnostics
    "for i = 1, 1e9 do config{x = 1} end",
    "local t = {} for i = 1, 200000 do t['unknown_key_number_' .. i] = true end\n"
    "for i = 1, 1e9 do material('m', t) end",
    // rules with texts
    "for i = 1, 1e9 do rule{match = 'name ~= \"a*\"', material = 'steel_' .. string.rep('z', i % 40)} end",
    // extras: one table of 100 members repeated, replacing the defaults again and again
    "local s = {} for i = 1, 100 do s['key' .. i] = i end\n"
    "local t = {} for i = 1, 100000 do t[i] = s end\n"
    "for i = 1, 1e9 do defaults{extras = t} end",
    // extras: one text repeated
    "local s = string.rep('x', 100) local t = {} for i = 1, 1000000 do t[i] = s end\n"
    "for i = 1, 1e9 do rule{extras = t} end",
    // long texts stored twice over
    "local s = string.rep('x', 1 << 23)\n"
    "export('gltf', {scene_name_separator = s}) export('glb', {scene_name_separator = s})\n"
    "local t = {} for i = 1, 1e9 do t[i] = i end",
    // predicate lists and long predicates
    "local l = {} for i = 1, 1000 do l[i] = 'name ~= \"pipe' .. i .. '*\"' end for i = 1, 1e9 do keep(l) end",
    "local p = string.rep('name ~= \"abcdefghijklmnopqrstuvwxyz*\" || ', 2000) .. 'is_leaf'\n"
    "for i = 1, 1e9 do drop(p) end",
};

// Runs the scripts `rounds` times over in a child; the peak resident memory it added, in MiB.
double scriptsPeakMiB(int first, int count, int rounds) {
    return quarvel::bench::childPeakMiB([&] {
        const auto fetcher = ConfigLoader::unrootedFetcher();
        for (int r = 0; r < rounds; ++r) {
            for (int i = first; i < first + count; ++i) benchmark::DoNotOptimize(evaluateLuaConfig(kScripts[i], "m.lua", fetcher));
        }
    });
}

void BM_HostileScriptPeakMemory(benchmark::State& state) {
    double peak = 0;
    for (auto _ : state) peak = scriptsPeakMiB(static_cast<int>(state.range(0)), 1, 1);
    state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_HostileScriptPeakMemory)->DenseRange(0, std::size(kScripts) - 1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ManyHostileScriptsPeakMemory(benchmark::State& state) {
    double peak = 0;
    for (auto _ : state) peak = scriptsPeakMiB(0, static_cast<int>(std::size(kScripts)), 2);
    state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_ManyHostileScriptsPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
