// The kernel's primitives at segment counts from a thousand to the most it accepts (2^20): made and checked
// as every primitive is, and written (rounded and checked as the bridge writes a result). The time should
// grow as the triangles do; the complexity fit is reported per shape. A cylinder of 20,000 segments once
// took minutes here (its cap fan tested pair by pair), a tube of 32,000 ran out of memory.
#include "tessellation/kernel/solid.hpp"

#include <benchmark/benchmark.h>

namespace {

using quarvel::tessellation::kernel::Solid;
using quarvel::tessellation::kernel::SolidStatus;

template <class Make>
void madeAndWritten(benchmark::State& state, Make make) {
    const int segments = static_cast<int>(state.range(0));
    std::size_t triangles = 0;
    for (auto _ : state) {
        const Solid solid = make(segments);
        const Solid::CheckedMesh written = solid.toCheckedMesh();
        if (solid.status() != SolidStatus::NoError || written.status != SolidStatus::NoError) state.SkipWithError("not a checked solid");
        triangles = written.mesh.triVerts.size() / 3;
        benchmark::DoNotOptimize(triangles);
    }
    state.counters["triangles"] = static_cast<double>(triangles);
    state.SetComplexityN(segments);
}

void BM_Cylinder(benchmark::State& state) {
    madeAndWritten(state, [](int n) { return Solid::cylinder(2, 1, 1, n); });
}
void BM_Cone(benchmark::State& state) {
    madeAndWritten(state, [](int n) { return Solid::cylinder(2, 1, 0, n); });
}
void BM_Frustum(benchmark::State& state) {
    madeAndWritten(state, [](int n) { return Solid::cylinder(2, 1, 0.5, n); });
}
void BM_Tube(benchmark::State& state) {
    madeAndWritten(state, [](int n) { return Solid::tube(2, 0.5, 1, n); });
}

}  // namespace

// 1,000 to 2^20 by eightfold steps, and the counts around which the check once turned quadratic.
#define SEGMENT_COUNTS ->Arg(1000)->Arg(8000)->Arg(16000)->Arg(20000)->Arg(64000)->Arg(512000)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)
BENCHMARK(BM_Cylinder) SEGMENT_COUNTS;
BENCHMARK(BM_Cone) SEGMENT_COUNTS;
BENCHMARK(BM_Frustum) SEGMENT_COUNTS;
BENCHMARK(BM_Tube) SEGMENT_COUNTS;
