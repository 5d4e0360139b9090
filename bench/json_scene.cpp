// Reading and writing the semantic JSON document of the largest bundled detector scene.

#include "ir/json_importer.hpp"
#include "ir/semantic_json.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

const std::filesystem::path kScene = std::filesystem::path(QUARVEL_TEST_DATA_DIR) / "scenes" / "g4_xray_tesdetector.json";

void BM_LoadJsonScene(benchmark::State& state) {
    const quarvel::ir::JsonImporter importer;
    for (auto _ : state) benchmark::DoNotOptimize(importer.load(kScene));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(kScene)));
}
BENCHMARK(BM_LoadJsonScene)->Unit(benchmark::kMillisecond);

void BM_PrintJsonScene(benchmark::State& state) {
    const auto scene = quarvel::ir::JsonImporter{}.load(kScene).scene;
    for (auto _ : state) benchmark::DoNotOptimize(quarvel::ir::semanticSceneToJson(scene).dump());
}
BENCHMARK(BM_PrintJsonScene)->Unit(benchmark::kMillisecond);

}  // namespace
