// The whole pipeline on the largest bundled real scene: the public build on handles, and the stepped
// build job driven in 1 ms slices as an interactive caller would (steps taken and the longest one).

#include "api/handle_access.hpp"
#include "ir/json_importer.hpp"
#include "tessellation/build_job.hpp"

#include <quarvel/pipeline.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

namespace {

using namespace quarvel;

const std::filesystem::path kScene = std::filesystem::path(QUARVEL_TEST_DATA_DIR) / "scenes" / "g4_xray_tesdetector.json";

void BM_BuildLargestBundledScene(benchmark::State& state) {
    // Loaded once before the loop, so reading and parsing the JSON stay out of the measured time.
    const SemanticScene scene = makeSemanticScene(ir::JsonImporter{}.load(kScene).scene);
    for (auto _ : state) benchmark::DoNotOptimize(build(scene, SceneConfig()));
    state.counters["nodes"] = static_cast<double>(scene.nodeCount());
}
BENCHMARK(BM_BuildLargestBundledScene)->Unit(benchmark::kMillisecond);

void BM_BuildJobInOneMillisecondSteps(benchmark::State& state) {
    const auto scene = std::make_shared<const ir::semantic::Scene>(ir::JsonImporter{}.load(kScene).scene);
    const auto config = std::make_shared<const config::QVConfig>();
    // The budget is a plain count of nanoseconds: 1 ms is 1,000,000.
    const std::uint64_t budget = std::chrono::nanoseconds(std::chrono::milliseconds(1)).count();
    const auto job = tessellation::BuildJob::create();
    double steps = 0;
    double longest = 0;
    for (auto _ : state) {
        // One job object serves all iterations: start(), then steps until done, then takeResult().
        job->start(config, scene, {});
        do {
            const auto begin = std::chrono::steady_clock::now();
            const bool done = job->step(budget);
            // Only the step call lies between the two clock readings, and the maximum runs over
            // all iterations.
            longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
            ++steps;
            // Tested after counting, so the finishing step is included: a build done on its fifth
            // call adds 5.
            if (done) break;
        } while (true);
        benchmark::DoNotOptimize(job->takeResult());
    }
    // kAvgIterations divides the total by the iterations: 120 steps over 4 builds show as 30. The
    // longest step stays a plain maximum.
    state.counters["steps"] = benchmark::Counter(steps, benchmark::Counter::kAvgIterations);
    state.counters["longest_step_ms"] = longest;
}
BENCHMARK(BM_BuildJobInOneMillisecondSteps)->Unit(benchmark::kMillisecond);

}  // namespace
