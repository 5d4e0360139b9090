// Id-keyed map throughput at scene scale (millions of records): insert, lookup, erase.
#include "ir/dense_map.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using quarvel::DenseMap;

std::vector<std::uint64_t> randomIds(std::size_t n) {
    // The fixed seed gives the same ids in each run, so timings can be compared between runs.
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> ids(n);
    for (auto& id : ids) id = rng();
    return ids;
}

void BM_InsertSequentialIds(benchmark::State& state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        // A fresh map without reserve(), so growth from empty is part of the measured time, as is
        // its destruction at the end of the iteration.
        DenseMap<std::uint64_t, std::uint64_t> m;
        for (std::uint64_t id = 1; id <= n; ++id) m.try_emplace(id, id);
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertSequentialIds)->Arg(1 << 20)->Arg(1 << 23)->Unit(benchmark::kMillisecond);

void BM_FindRandomIds(benchmark::State& state) {
    const auto ids = randomIds(static_cast<std::size_t>(state.range(0)));
    DenseMap<std::uint64_t, std::uint64_t> m;
    m.reserve(ids.size());
    for (auto id : ids) m.try_emplace(id, id);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        // Dereferenced without a check for the end, since each id was inserted above. The sum may
        // wrap round, which unsigned arithmetic allows; it only keeps the lookups from being
        // optimised away.
        for (auto id : ids) sum += m.find(id)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindRandomIds)->Arg(1 << 20)->Arg(1 << 23)->Unit(benchmark::kMillisecond);

void BM_EraseHalf(benchmark::State& state) {
    const auto ids = randomIds(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Erasing uses the map up, so it is rebuilt in each iteration with the clock stopped.
        state.PauseTiming();
        DenseMap<std::uint64_t, std::uint64_t> m;
        m.reserve(ids.size());
        for (auto id : ids) m.try_emplace(id, id);
        state.ResumeTiming();
        // Even positions only: 1 << 20 ids give 524,288 erasures, which is why the item count
        // below is halved.
        for (std::size_t i = 0; i < ids.size(); i += 2) m.erase(ids[i]);
        benchmark::DoNotOptimize(m.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) / 2);
}
BENCHMARK(BM_EraseHalf)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
