// Unions of many parts through the geometry kernel, as the tessellation pass meets them: a real cathode
// (a frame whose windows hold 24 grids of 56 bars, two to a window: 1,360 operations on four boxes, about
// 400,000 triangles out), and chains of 1 to 64 copies of one grid placed apart, whose time
// should grow with the parts and no faster (the fitted line and its error are printed after the runs).
#include "ir/semantic_json_reader.hpp"
#include "ir/semantic_scene.hpp"
#include "tessellation/kernel_bridge.hpp"
#include "tessellation/primitive_tessellator.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <variant>

namespace {

using namespace quarvel;
using namespace quarvel::ir::semantic;

const std::filesystem::path kCathode = std::filesystem::path(QUARVEL_TEST_DATA_DIR) / "fixtures" / "cathode_union_chain.json";
// The cathode's grid of one window: 30 upright and 26 level bars, 55 unions.
constexpr std::uint64_t kGridShape = 184;

const Scene& cathode() {
    static const Scene scene = [] {
        Scene s;
        ir::readSemanticJsonFile(kCathode, s);
        return s;
    }();
    return scene;
}

std::size_t triangles(const ShapeParams& shape, const Scene& scene) {
    static const tessellation::PrimitiveTessellator tessellator;
    const tessellation::Mesh m = tessellation::meshBooleanShape(shape, scene, tessellator, tessellation::TessellationOptions{8});
    if (!m.ok) throw std::runtime_error("boolean failed: " + m.diagnostics.items().front().message);
    return m.indices.size() / 3;
}

void BM_CathodeUnionChain(benchmark::State& state) {
    const Scene& scene = cathode();
    const ShapeParams& root = scene.shapes.find(scene.logVols.begin()->second.shapeId)->second.params;
    std::size_t count = 0;
    for (auto _ : state) count = triangles(root, scene);
    state.counters["triangles"] = static_cast<double>(count);
}
BENCHMARK(BM_CathodeUnionChain)->Unit(benchmark::kMillisecond)->Iterations(1);

// Union(... Union(grid, grid moved), ... grid moved): range 0 copies of the grid, a metre apart.
void BM_UnionChainOfSeparateParts(benchmark::State& state) {
    Scene scene = cathode();
    const auto grid = scene.shapes.find(kGridShape);
    if (grid == scene.shapes.end() || !std::holds_alternative<Union>(grid->second.params)) {
        state.SkipWithError("the cathode's grid is not where it was");
        return;
    }
    const auto parts = static_cast<std::uint64_t>(state.range(0));
    std::uint64_t chain = kGridShape, next = 1'000'000;
    for (std::uint64_t i = 1; i < parts; ++i) {
        ir::Transform moved = ir::identityTransform();
        moved[13] = 100.0 * static_cast<double>(i);
        scene.shapes.try_emplace(next, Shape{next, Union{chain, kGridShape, moved}});
        chain = next++;
    }
    const ShapeParams top = scene.shapes.find(chain)->second.params;
    std::size_t count = 0;
    for (auto _ : state) count = triangles(top, scene);
    state.counters["triangles"] = static_cast<double>(count);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UnionChainOfSeparateParts)
    ->RangeMultiplier(2)
    ->Range(1, 64)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Complexity(benchmark::oN);

}  // namespace
