// Reading and writing the semantic JSON document of the largest bundled detector scene.

#include "config/read_file_bytes.hpp"
#include "ir/json_importer.hpp"
#include "ir/semantic_json.hpp"
#include "ir/semantic_json_reader.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::filesystem::path kScene = std::filesystem::path(QUARVEL_TEST_DATA_DIR) / "scenes" / "g4_xray_tesdetector.json";

void BM_LoadJsonScene(benchmark::State& state) {
    const quarvel::ir::JsonImporter importer;
    for (auto _ : state) benchmark::DoNotOptimize(importer.load(kScene));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(kScene)));
}
BENCHMARK(BM_LoadJsonScene)->Unit(benchmark::kMillisecond);

// The reader that takes any document, which reads what the quick reader gives up on: here the same
// scene with one escaped letter in a key.
void BM_LoadJsonSceneFullReader(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = quarvel::readFileBytes(kScene);
    std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find("\"content\"");
    text.replace(at, 9, "\"cont\\u0065nt\"");
    for (auto _ : state) {
        quarvel::ir::semantic::Scene scene;
        quarvel::ir::readSemanticJsonText(text.data(), text.size(), scene);
        benchmark::DoNotOptimize(scene);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LoadJsonSceneFullReader)->Unit(benchmark::kMillisecond);

void BM_PrintJsonScene(benchmark::State& state) {
    const auto scene = quarvel::ir::JsonImporter{}.load(kScene).scene;
    for (auto _ : state) benchmark::DoNotOptimize(quarvel::ir::semanticSceneToJson(scene).dump());
}
BENCHMARK(BM_PrintJsonScene)->Unit(benchmark::kMillisecond);

}  // namespace
