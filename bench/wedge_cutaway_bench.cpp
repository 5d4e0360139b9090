// The wedge cutaway on a generated barrel detector of 100k to 1M nodes and on the largest bundled
// detector scene, in one run and in 1 ms time slices.

#include "ir/json_importer.hpp"
#include "ir/scene_operations.hpp"
#include "tessellation/wedge_cutaway.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>

namespace {

namespace sem = quarvel::ir::semantic;
using quarvel::ir::Transform;
using quarvel::tessellation::WedgeCutPass;
using quarvel::tessellation::WedgeCutStats;
using quarvel::tessellation::WedgeOptions;

// Times the wedge cut on a generated barrel and on a loaded scene. The cut changes the scene it is
// given, so each iteration works on its own copy, made and destroyed while the timer is paused.
// cutOnce does the whole cut in one call; the sliced benchmark begins a WedgeCutPass, calls runFor
// until it returns true and then takes the stats from finish. Both pass the last iteration's stats
// to report, along with the uncut scene for the node count.
constexpr int kLayers = 10;
constexpr int kStaves = 100;
// Shared by the one-call and the sliced benchmark, so that their times are for the same cut.
const WedgeOptions kWedge{-20, 70, 1.1, true};

// Rotates about z by angle, then shifts by (x, y, z). The matrix is column-major: elements 0 and 1
// hold where the local x axis goes, and 12 to 14 the shift. At a quarter turn local x becomes (0,
// 1, 0), so a module placed on the ring at that same angle has its local x pointing outward.
Transform placed(double angle, double x, double y, double z) {
    Transform t = quarvel::ir::identityTransform();
    t[0] = std::cos(angle);
    t[1] = std::sin(angle);
    t[4] = -std::sin(angle);
    t[5] = std::cos(angle);
    t[12] = x;
    t[13] = y;
    t[14] = z;
    return t;
}

// A barrel: per layer a support tube around the beam and 100 staves on a ring, each a row of
// `modules` modules along z holding one sensor. One module and one sensor volume per layer, so
// placements share volumes the way replicated detectors do. About 10 + 2000 x modules nodes.
sem::Scene barrel(int modules) {
    sem::Scene s;
    // One counter serves shapes, volumes and nodes: the world's shape gets 1, its volume 2 and its
    // node 3. It starts at 1 because node reads a parent of 0 as no parent.
    std::uint64_t nextId = 1;
    const auto shape = [&](sem::ShapeParams p) {
        const std::uint64_t id = nextId++;
        s.shapes.insert_or_assign(id, sem::Shape{id, std::move(p)});
        return id;
    };
    const auto volume = [&](const std::string& name, std::uint64_t shapeId) {
        const std::uint64_t id = nextId++;
        s.logVols.insert_or_assign(id, sem::LogicalVolume{id, name, shapeId, 1, {}});
        return id;
    };
    const auto node = [&](const std::string& name, std::uint64_t volumeId, std::uint64_t parent, const Transform& local) {
        const std::uint64_t id = nextId++;
        sem::Node n;
        n.id = id;
        n.name = name;
        n.logVolId = volumeId;
        n.localTransform = local;
        if (parent != 0) {
            n.parentId = parent;
            // at() throws for an unknown parent, so a node has to be added before its children.
            s.nodes.at(parent).children.push_back(id);
        }
        s.nodes.insert_or_assign(id, std::move(n));
        return id;
    };
    s.materials.insert_or_assign(1, sem::Material{1, "Silicon", std::nullopt, 2.33});
    // Each module takes 4 units along z. With 50 modules the half length is 100 and the centres
    // run from -98 to 98; a module is 3.8 long, which leaves 0.2 between neighbours.
    const double halfLength = 2.0 * modules;
    const std::uint64_t world = node("world", volume("world", shape(sem::Box{200, 200, halfLength + 10})), 0,
                                     quarvel::ir::identityTransform());
    s.rootId = world;
    for (int layer = 0; layer < kLayers; ++layer) {
        const double radius = 20.0 + 15.0 * layer;
        node("support" + std::to_string(layer),
             volume("support", shape(sem::Tube{radius - 1, radius - 0.5, halfLength, 0, 2 * std::numbers::pi})), world,
             quarvel::ir::identityTransform());
        // The width grows with the radius to keep the ring equally full on every layer. At radius
        // 20 a module is 1.2 wide, against a stave spacing of 2 pi x 20 / 100, about 1.26.
        const std::uint64_t moduleVolume = volume("module", shape(sem::Box{1, 0.3 * radius / 10, 1.9}));
        // Smaller than the module in all three directions, so the sensor fits inside it with an
        // identity placement and takes its rotation from the module.
        const std::uint64_t sensorVolume = volume("sensor", shape(sem::Box{0.2, 0.25 * radius / 10, 1.8}));
        for (int stave = 0; stave < kStaves; ++stave) {
            const double a = 2 * std::numbers::pi * stave / kStaves;
            for (int m = 0; m < modules; ++m) {
                const std::uint64_t module =
                    node("module", moduleVolume, world,
                         placed(a, radius * std::cos(a), radius * std::sin(a), -halfLength + 2.0 + 4.0 * m));
                node("sensor", sensorVolume, module, quarvel::ir::identityTransform());
            }
        }
    }
    sem::computeWorldTransforms(s);
    return s;
}

void report(benchmark::State& state, const sem::Scene& scene, const WedgeCutStats& stats) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * scene.nodes.size()));
    state.counters["nodes"] = static_cast<double>(scene.nodes.size());
    state.counters["cuts"] = static_cast<double>(stats.cutVolumes);
    state.counters["removed"] = static_cast<double>(stats.removedNodes);
}

void cutOnce(benchmark::State& state, const sem::Scene& original) {
    WedgeCutStats stats;
    for (auto _ : state) {
        state.PauseTiming();
        sem::Scene scene = original;
        state.ResumeTiming();
        stats = quarvel::tessellation::runWedgeCut(scene, kWedge);
        benchmark::DoNotOptimize(scene.nodes.size());
        // Moving the cut scene into a short-lived object destroys its nodes here, with the timer
        // paused; left to the end of the loop body, that work would be timed.
        state.PauseTiming();
        { const sem::Scene gone = std::move(scene); }
        state.ResumeTiming();
    }
    report(state, original, stats);
}

// Modules per stave as the argument: 50 gives about 100k nodes, 500 about 1M.
void BM_WedgeCutBarrel(benchmark::State& state) { cutOnce(state, barrel(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_WedgeCutBarrel)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

// The same in slices of 1 ms, as an interactive caller would run it; "slices" counts the calls.
void BM_WedgeCutBarrelSliced(benchmark::State& state) {
    const sem::Scene original = barrel(static_cast<int>(state.range(0)));
    WedgeCutStats stats;
    std::int64_t slices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sem::Scene scene = original;
        state.ResumeTiming();
        std::unique_ptr<WedgeCutPass> pass;
        WedgeCutPass::begin(pass, scene, kWedge);
        // The budget is in nanoseconds, so 1'000'000 is 1 ms. The call that completes the cut is
        // counted too, which makes one slice the minimum.
        do {
            ++slices;
        } while (!WedgeCutPass::runFor(pass, 1'000'000));
        stats = pass->finish();
        state.PauseTiming();
        // Releases the pass before the scene it was begun on is emptied, and outside the timing.
        pass.reset();
        { const sem::Scene gone = std::move(scene); }
        state.ResumeTiming();
    }
    report(state, original, stats);
    // slices adds up over all iterations; kAvgIterations divides by their number and so reports
    // the calls per cut.
    state.counters["slices"] = benchmark::Counter(static_cast<double>(slices), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WedgeCutBarrelSliced)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_WedgeCutRealDetector(benchmark::State& state) {
    const auto path = std::filesystem::path(QUARVEL_TEST_DATA_DIR) / "scenes" / "g4_xray_tesdetector.json";
    // The loaded scene is a temporary bound to a const reference, and it lives until cutOnce
    // returns, so all iterations can copy from it.
    cutOnce(state, quarvel::ir::JsonImporter{}.load(path).scene);
}
BENCHMARK(BM_WedgeCutRealDetector)->Unit(benchmark::kMillisecond);

}  // namespace
