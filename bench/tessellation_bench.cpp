// Meshing shapes with the primitive tessellator: every meshable shape of the bundled detector scenes,
// rotational shapes at high segment counts, and a large facet solid.

#include "ir/json_importer.hpp"
#include "tessellation/primitive_tessellator.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace {

namespace sem = quarvel::ir::semantic;
using quarvel::tessellation::Mesh;
using quarvel::tessellation::PrimitiveTessellator;
using quarvel::tessellation::TessellationOptions;

// Times PrimitiveTessellator on shapes prepared before the loop. The bundled shapes are meshed as
// one batch per iteration, and the single shapes go through meshOne; both sum their vertices over
// all iterations and hand the totals to countOutput. The benchmark argument becomes the
// tessellation option, and for the facet solid the same number also sets how many facets are
// built.
std::vector<sem::ShapeParams> bundledShapes() {
    std::vector<sem::ShapeParams> shapes;
    const PrimitiveTessellator tessellator;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(QUARVEL_TEST_DATA_DIR) / "scenes")) {
        if (entry.path().extension() != ".json") continue;
        const auto scene = quarvel::ir::JsonImporter{}.load(entry.path()).scene;
        for (const auto& [id, shape] : scene.shapes) {
            // Filtering here lets the timed loop mesh every collected shape without asking again.
            // The parameters are copied, since the scene is gone after this file.
            if (tessellator.supports(shape.params)) shapes.push_back(shape.params);
        }
    }
    return shapes;
}

void countOutput(benchmark::State& state, std::int64_t shapes, std::int64_t vertices) {
    state.SetItemsProcessed(shapes);
    // Expects the total over all iterations: kIsRate divides it by the measured time, giving
    // vertices per second. A count from one iteration would come out too low.
    state.counters["vertices"] = benchmark::Counter(static_cast<double>(vertices), benchmark::Counter::kIsRate);
}

// Segments per full circle as the argument.
void BM_BundledSceneShapes(benchmark::State& state) {
    const auto shapes = bundledShapes();
    const PrimitiveTessellator tessellator;
    const TessellationOptions options{static_cast<std::int32_t>(state.range(0))};
    std::int64_t vertices = 0;
    for (auto _ : state) {
        for (const auto& shape : shapes) {
            const Mesh mesh = tessellator.tessellate(shape, options);
            vertices += static_cast<std::int64_t>(mesh.vertices.size());
            benchmark::DoNotOptimize(mesh.vertices.data());
        }
    }
    countOutput(state, static_cast<std::int64_t>(state.iterations() * shapes.size()), vertices);
}
BENCHMARK(BM_BundledSceneShapes)->Arg(24)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

void meshOne(benchmark::State& state, const sem::ShapeParams& shape) {
    const PrimitiveTessellator tessellator;
    const TessellationOptions options{static_cast<std::int32_t>(state.range(0))};
    std::int64_t vertices = 0;
    for (auto _ : state) {
        const Mesh mesh = tessellator.tessellate(shape, options);
        vertices += static_cast<std::int64_t>(mesh.vertices.size());
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    countOutput(state, state.iterations(), vertices);
}

void BM_HollowPartialTube(benchmark::State& state) { meshOne(state, sem::Tube{1, 2, 5, 0.3, 4.5}); }
// Range adds both ends and the powers of the multiplier between them, so this runs with 64, 256,
// 4096 and 65536 segments.
BENCHMARK(BM_HollowPartialTube)->RangeMultiplier(16)->Range(64, 1 << 16)->Unit(benchmark::kMicrosecond);

void BM_SteppedPolycone(benchmark::State& state) {
    std::vector<sem::ZSection> sections;
    // The inner radius cycles through 1, 1.2 and 1.4 while the outer one alternates between 2 and
    // 2.5, so both walls change at each section, yet the inner stays below the outer. The 40
    // sections reach from z = 0 to 19.5.
    for (int k = 0; k < 40; ++k) sections.push_back({k * 0.5, 1 + 0.2 * (k % 3), 2 + 0.5 * (k % 2)});
    meshOne(state, sem::Pcon{0, sem::kFullTurn, sections});
}
BENCHMARK(BM_SteppedPolycone)->RangeMultiplier(8)->Range(64, 4096)->Unit(benchmark::kMicrosecond);

// A torus has segments x segments / 2 quadrilaterals per surface: the largest mesh per segment count.
void BM_HollowTorus(benchmark::State& state) { meshOne(state, sem::Torus{0.5, 1, 5, 0, sem::kFullTurn}); }
// Runs with 64, 256, 1024 and 2048 segments; the last gives 2048 x 1024, about 2.1 million
// quadrilaterals per surface.
BENCHMARK(BM_HollowTorus)->RangeMultiplier(4)->Range(64, 2048)->Unit(benchmark::kMillisecond);

// A fan of the given number of facets.
void BM_FacetSolid(benchmark::State& state) {
    sem::Tessellated solid;
    const auto facets = static_cast<std::size_t>(state.range(0));
    solid.triangles.resize(facets);
    for (std::size_t k = 0; k < facets; ++k) {
        // Facet k covers the angles from 0.001k to 0.001k + 0.0005, which leaves a gap before the
        // next one, and all facets meet at the point (0, 0, 1). With 1 << 20 facets the angle
        // grows to about 1049 radians, so the fan winds round some 167 times.
        const double a = 0.001 * static_cast<double>(k), b = a + 0.0005;
        solid.triangles[k] = sem::Triangle{{std::cos(a), std::sin(a), 0, std::cos(b), std::sin(b), 0.5, 0, 0, 1}};
    }
    meshOne(state, sem::ShapeParams{std::move(solid)});
}
BENCHMARK(BM_FacetSolid)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
