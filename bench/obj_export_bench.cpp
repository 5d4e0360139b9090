// Writing a large render scene as OBJ: every binding's vertices are transformed and printed as text.

#include "ir/obj_exporter.hpp"

#include "big_render_scene.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

using namespace quarvel::ir;
using quarvel::bench::bigScene;

void BM_WriteObj(benchmark::State& state) {
    // Few vertices per mesh: OBJ repeats every mesh per binding, so output grows with nodes x vertices.
    const auto scene = bigScene(static_cast<std::size_t>(state.range(0)), 100, 200);
    const auto path = std::filesystem::temp_directory_path() / "quarvel-bench.obj";
    ExportOptions options;
    options.format = ExportFormat::Obj;
    options.bake_unit_scale = true;
    for (auto _ : state) ObjExporter{}.write(scene, path, options);
    const auto bytes = std::filesystem::file_size(path);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    std::filesystem::remove(path);
    std::filesystem::remove(std::filesystem::path(path).replace_extension(".mtl"));
}

BENCHMARK(BM_WriteObj)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
