// Cost of Lua configurations: the fresh restricted interpreter every evaluation pays for, and a
// generated script that fills the model with many materials and rules through the script functions.

#include "config/fetcher.hpp"
#include "lua/lua_config.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using quarvel::config::ConfigLoader;
using quarvel::config::evaluateLuaConfig;

void BM_EvaluateEmptyScript(benchmark::State& state) {
    const auto fetcher = ConfigLoader::unrootedFetcher();
    for (auto _ : state) benchmark::DoNotOptimize(evaluateLuaConfig("", "main.lua", fetcher));
}
BENCHMARK(BM_EvaluateEmptyScript);

void BM_EvaluateGeneratedRules(benchmark::State& state) {
    const std::string script = "for i = 1, " + std::to_string(state.range(0)) + R"( do
          local name = "mat_" .. i
          material(name, {base_color = {i % 7 / 7, 0.5, 0.5}, metallic = 0.5, alpha_mode = "blend"})
          rule{match = {"name ~= \"module_" .. i .. "*\"", "tag.layer == \"" .. i .. "\""}, material = name,
               tessellation = {max_segments_circle = 24, fallback = "bbox"}, extras = {layer = i, tags = {"a", "b"}}}
        end
        keep("!is_leaf || material ~= \"Si*\"")
    )";
    const auto fetcher = ConfigLoader::unrootedFetcher();
    if (evaluateLuaConfig(script, "main.lua", fetcher).diagnostics.hasErrors()) state.SkipWithError("script failed");
    for (auto _ : state) benchmark::DoNotOptimize(evaluateLuaConfig(script, "main.lua", fetcher));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EvaluateGeneratedRules)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
