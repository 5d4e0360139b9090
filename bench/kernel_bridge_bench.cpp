// Boolean shapes through the geometry kernel at detector sizes: two crossing cylinders (union and
// subtraction) over typical segment counts, a chain of ten unions with coplanar caps (the slow case of
// exact arithmetic), chains of operations nested as deep as the bridge builds, and the convex hull of a
// million points.
#include "tessellation/kernel_bridge.hpp"
#include "tessellation/primitive_tessellator.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using namespace quarvel;
using namespace quarvel::ir::semantic;
using tessellation::Mesh;

ir::Transform translated(double x, double y, double z) {
    ir::Transform t = ir::identityTransform();
    t[12] = x;
    t[13] = y;
    t[14] = z;
    return t;
}

// A quarter turn about x, then a shift along x: the second pipe crosses the first one's side.
ir::Transform crossing() {
    ir::Transform t = translated(0.3, 0, 0);
    t[5] = 0;
    t[6] = 1;
    t[9] = -1;
    t[10] = 0;
    return t;
}

Mesh run(const ShapeParams& shape, const Scene& scene, int segments) {
    static const tessellation::PrimitiveTessellator tessellator;
    Mesh m = tessellation::meshBooleanShape(shape, scene, tessellator, tessellation::TessellationOptions{segments});
    if (!m.ok) throw std::runtime_error("boolean failed: " + m.diagnostics.items().front().message);
    return m;
}

// The same tube as a facet solid: its operand goes through welding and the input checks.
ShapeParams asFacets(const Tube& tube, int segments) {
    const Mesh m = tessellation::PrimitiveTessellator().tessellate(tube, tessellation::TessellationOptions{segments});
    Tessellated facets;
    for (std::size_t t = 0; t < m.indices.size(); t += 3) {
        Triangle tri;
        for (std::size_t k = 0; k < 3; ++k) {
            for (std::size_t c = 0; c < 3; ++c) tri.vertices[3 * k + c] = m.vertices[m.indices[t + k]].position[c];
        }
        facets.triangles.push_back(tri);
    }
    return facets;
}

// A hollow pipe and a solid rod crossing its side. Range 0: segments; range 1: 1 for tessellated
// operands, 0 for the kernel's own cylinders.
template <typename Op>
void crossingCylinders(benchmark::State& state) {
    const int segments = static_cast<int>(state.range(0));
    const Tube pipe{0.5, 1, 2, 0, 2 * std::numbers::pi}, rod{0, 0.6, 2, 0, 2 * std::numbers::pi};
    Scene scene;
    scene.shapes.try_emplace(1, Shape{1, state.range(1) ? asFacets(pipe, segments) : ShapeParams{pipe}});
    scene.shapes.try_emplace(2, Shape{2, state.range(1) ? asFacets(rod, segments) : ShapeParams{rod}});
    const Op shape{1, 2, crossing()};
    std::size_t triangles = 0;
    for (auto _ : state) triangles = run(shape, scene, segments).indices.size() / 3;
    state.counters["triangles"] = static_cast<double>(triangles);
}
void BM_UnionOfCrossingCylinders(benchmark::State& state) { crossingCylinders<Union>(state); }
void BM_SubtractionOfCrossingCylinders(benchmark::State& state) { crossingCylinders<Subtraction>(state); }
BENCHMARK(BM_UnionOfCrossingCylinders)->ArgsProduct({{32, 64, 128}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubtractionOfCrossingCylinders)->ArgsProduct({{32, 64, 128}, {0, 1}})->Unit(benchmark::kMillisecond);

// Union(Union(... Union(c, c), c) ..., c): ten unions of shifted cylinders whose caps share two planes.
void BM_ChainOfTenUnions(benchmark::State& state) {
    Scene scene;
    scene.shapes.try_emplace(1, Shape{1, Tube{0, 1, 1, 0, 2 * std::numbers::pi}});
    std::uint64_t chain = 1;
    for (std::uint64_t i = 1; i < 10; ++i) {
        scene.shapes.try_emplace(i + 1, Shape{i + 1, Union{chain, 1, translated(0.35 * double(i), 0, 0)}});
        chain = i + 1;
    }
    const Union top{chain, 1, translated(3.5, 0.2, 0)};
    std::size_t triangles = 0;
    for (auto _ : state) triangles = run(top, scene, static_cast<int>(state.range(0))).indices.size() / 3;
    state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_ChainOfTenUnions)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);

// A plate with ribs added and notches cut one after the other, each operation nested in the next: a
// chain as deep as the range (the deepest the bridge builds is tessellation::kMaxBooleanDepth + 1).
void BM_DeepChainOfSmallBoxes(benchmark::State& state) {
    const auto depth = static_cast<int>(state.range(0));
    Scene scene;
    scene.shapes.try_emplace(1, Shape{1, Box{0.6 * depth, 1, 1}});
    scene.shapes.try_emplace(2, Shape{2, Box{0.25, 0.5, 1}});  // a rib standing 0.75 above the plate
    scene.shapes.try_emplace(3, Shape{3, Box{0.25, 0.5, 2}});  // a notch cutting 0.25 into it
    std::uint64_t chain = 1;
    for (int k = 0; k + 1 < depth; ++k) {
        const double x = 1.2 * (k - depth / 2);
        const std::uint64_t id = scene.nextShapeId = 4 + static_cast<std::uint64_t>(k);
        scene.shapes.try_emplace(id, Shape{id, k % 2 == 0 ? ShapeParams{Union{chain, 2, translated(x, 1.25, 0)}}
                                                           : ShapeParams{Subtraction{chain, 3, translated(x, -1.25, 0)}}});
        chain = id;
    }
    const Union top{chain, 2, translated(0, 1.25, 0.5)};
    std::size_t triangles = 0;
    for (auto _ : state) triangles = run(top, scene, 16).indices.size() / 3;
    state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_DeepChainOfSmallBoxes)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ConvexHullOfPoints(benchmark::State& state) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coordinate(-1, 1);
    std::vector<std::array<float, 3>> points(static_cast<std::size_t>(state.range(0)));
    for (auto& p : points) p = {coordinate(rng), coordinate(rng), coordinate(rng)};
    std::size_t triangles = 0;
    for (auto _ : state) triangles = tessellation::convexHullMesh(points).indices.size() / 3;
    state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_ConvexHullOfPoints)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The vertices of tessellated tubes as a merged subtree hands them over: every position several times.
void BM_ConvexHullOfMeshVertices(benchmark::State& state) {
    const tessellation::PrimitiveTessellator tessellator;
    std::vector<std::array<float, 3>> points;
    for (int i = 0; i < 100; ++i) {
        const Mesh m = tessellator.tessellate(Tube{0.5, 1, 2, 0, 2 * std::numbers::pi}, {1024});
        for (const auto& v : m.vertices) points.push_back({v.position[0] + 0.1f * float(i), v.position[1], v.position[2]});
    }
    std::size_t triangles = 0;
    for (auto _ : state) triangles = tessellation::convexHullMesh(points).indices.size() / 3;
    state.counters["points"] = static_cast<double>(points.size());
    state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_ConvexHullOfMeshVertices)->Unit(benchmark::kMillisecond);

}  // namespace
