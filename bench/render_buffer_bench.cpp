// The render scene's binary form at scale: writing and reading a large scene, whose vertex, index and
// binding arrays should move as block copies.

#include "ir/render_buffer.hpp"

#include "big_render_scene.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace quarvel::ir;
using quarvel::bench::bigScene;

// Times the two directions of the render scene's binary form apart from each other. One benchmark
// serializes a scene built before the loop, the other reads back a buffer prepared before the
// loop, so generating the scene stays out of both timings. The benchmark argument, 10000 or
// 100000, becomes bigScene's first parameter, and both report the buffer size and the byte
// throughput.
void BM_SerializeRenderBuffer(benchmark::State& state) {
    const auto scene = bigScene(static_cast<std::size_t>(state.range(0)), 1000, 2000);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto buffer = serializeRenderBuffer(scene);
        // The buffer dies with the iteration, so its size is kept for the counters set after the
        // loop.
        bytes = buffer.size();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_DeserializeRenderBuffer(benchmark::State& state) {
    const auto buffer = serializeRenderBuffer(bigScene(static_cast<std::size_t>(state.range(0)), 1000, 2000));
    for (auto _ : state) {
        const auto scene = deserializeRenderBuffer(buffer.data(), buffer.size());
        benchmark::DoNotOptimize(scene.nodes.size());
    }
    state.counters["bytes"] = static_cast<double>(buffer.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

BENCHMARK(BM_SerializeRenderBuffer)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeserializeRenderBuffer)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
