// The public handles over the largest bundled real scene and a large render scene: what reading,
// serialising and reading back cost through the handles (their own part is one copy of the bytes
// into the public byte type and no copy of any scene).

#include "api/handle_access.hpp"
#include "big_render_scene.hpp"

#include <quarvel/render_scene.hpp>
#include <quarvel/semantic_scene.hpp>

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

using namespace quarvel;

const std::filesystem::path kScene = std::filesystem::path(QUARVEL_TEST_DATA_DIR) / "scenes" / "g4_xray_tesdetector.json";

void BM_SemanticReadJson(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(SemanticScene::read(kScene).scene.nodeCount());
}
BENCHMARK(BM_SemanticReadJson)->Unit(benchmark::kMillisecond);

void BM_SemanticBytesRoundTrip(benchmark::State& state) {
    const SemanticScene scene = SemanticScene::read(kScene).scene;
    for (auto _ : state) {
        const std::vector<std::byte> qvb = scene.toQvb();
        benchmark::DoNotOptimize(SemanticScene::read(qvb).scene.nodeCount());
    }
}
BENCHMARK(BM_SemanticBytesRoundTrip)->Unit(benchmark::kMillisecond);

void BM_RenderBytesRoundTrip(benchmark::State& state) {
    const RenderScene scene = makeRenderScene(bench::bigScene(static_cast<std::size_t>(state.range(0)), 200, 500));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<std::byte> qvr = scene.toQvr();
        bytes = qvr.size();
        benchmark::DoNotOptimize(RenderScene::read(qvr).nodeCount());
    }
    state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_RenderBytesRoundTrip)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
