// Convex hulls of points filling a unit ball, single precision, 100k and 1M of them: the same points as
// the kernel comparison's "hull of 100k points" and "hull of 1M points" (the same generator and seeds),
// through the kernel's solid (the compared operation) and through the bridge's flat-shaded mesh.
#include "tessellation/kernel/solid.hpp"
#include "tessellation/kernel_bridge.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using namespace quarvel;

// mulberry32, as the comparison's generator runs it: uniform in [0, 1) from a 32-bit state.
class Mulberry32 {
public:
    explicit Mulberry32(std::uint32_t seed) : state_(seed) {}
    double next() {
        state_ += 0x6d2b79f5u;
        std::uint32_t z = state_;
        z = (z ^ (z >> 15)) * (z | 1u);
        z ^= z + (z ^ (z >> 7)) * (z | 61u);
        return static_cast<double>(z ^ (z >> 14)) / 4294967296.0;
    }

private:
    std::uint32_t state_;
};

// Points uniform in the unit ball by rejection, kept in single precision; seed 1 for 100k, 2 for 1M.
std::vector<std::array<float, 3>> ballPoints(std::size_t count, std::uint32_t seed) {
    Mulberry32 rng(seed);
    std::vector<std::array<float, 3>> points;
    points.reserve(count);
    while (points.size() < count) {
        const double x = 2 * rng.next() - 1, y = 2 * rng.next() - 1, z = 2 * rng.next() - 1;
        if (x * x + y * y + z * z <= 1) points.push_back({float(x), float(y), float(z)});
    }
    return points;
}

std::vector<std::array<float, 3>> casePoints(const benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    return ballPoints(count, count == 1'000'000 ? 2 : 1);
}

void BM_HullSolidOfBallPoints(benchmark::State& state) {
    std::vector<std::array<double, 3>> points;
    for (const auto& p : casePoints(state)) points.push_back({p[0], p[1], p[2]});
    std::size_t triangles = 0;
    for (auto _ : state) triangles = tessellation::kernel::Solid::hull(points).triangleCount();
    state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_HullSolidOfBallPoints)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_HullMeshOfBallPoints(benchmark::State& state) {
    const auto points = casePoints(state);
    std::size_t triangles = 0;
    for (auto _ : state) triangles = tessellation::convexHullMesh(points).indices.size() / 3;
    state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_HullMeshOfBallPoints)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
