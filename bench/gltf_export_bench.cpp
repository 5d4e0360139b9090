// Writing a large render scene as GLB and as text glTF: many nodes sharing a modest set of meshes, as
// a tessellated detector gives.

#include "ir/gltf_exporter.hpp"

#include "big_render_scene.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

using namespace quarvel::ir;
using quarvel::bench::bigScene;

void writeScene(benchmark::State& state, ExportFormat format, const char* file) {
    const auto scene = bigScene(static_cast<std::size_t>(state.range(0)), 1000, 2000);
    const auto path = std::filesystem::temp_directory_path() / file;
    ExportOptions options;
    options.format = format;
    for (auto _ : state) GltfExporter{}.write(scene, path, options);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
    std::filesystem::remove(std::filesystem::path(path).replace_extension(".bin"));
}

void BM_WriteGlb(benchmark::State& state) { writeScene(state, ExportFormat::Glb, "quarvel-bench.glb"); }
void BM_WriteGltf(benchmark::State& state) { writeScene(state, ExportFormat::Gltf, "quarvel-bench.gltf"); }

BENCHMARK(BM_WriteGlb)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteGltf)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
