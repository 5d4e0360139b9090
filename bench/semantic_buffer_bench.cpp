// Writing and reading the compact semantic binary form, and deduplicating, on large scenes: a detector
// grid of up to a million placements, and the largest bundled real scene.

#include "ir/json_importer.hpp"
#include "ir/scene_deduplication.hpp"
#include "ir/semantic_buffer_reader.hpp"
#include "ir/semantic_buffer_writer.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

using namespace quarvel::ir;
using namespace quarvel::ir::semantic;

// Times writing, reading, the read bound check and deduplication of semantic scenes. The grid
// benchmarks share gridScene and prepare their scene or buffer before the loop, so each measures a
// single stage. Deduplication changes its scene and therefore gets a fresh copy while the timer is
// paused. The round trip loads the JSON scene once, then times writing and reading together.
const std::filesystem::path kScene = std::filesystem::path(QUARVEL_TEST_DATA_DIR) / "scenes" / "g4_xray_tesdetector.json";

// A root holding `modules` modules of 100 cells each, every cell at its own position; cells repeat 50
// volume designs, each written out twice under separate ids (so deduplication has work to do), and
// every module carries two tags.
Scene gridScene(std::int64_t placements) {
    Scene s;
    s.rootId = 1;
    constexpr std::uint64_t kDesigns = 50;
    for (std::uint64_t d = 1; d <= 2 * kDesigns; ++d) {
        // Ids d and d + 50 get the same design: 1 and 51 both give design 0, a box whose first
        // size is 1.0, so the two shapes differ in their id alone.
        const std::uint64_t design = (d - 1) % kDesigns;
        s.shapes.insert_or_assign(d, Shape{d, Box{1.0 + static_cast<double>(design), 2, 3}});
        // Designs 0, 7 and 14 all give mat0, so the 100 material records carry only seven names
        // and repeat more often than the shapes do.
        s.materials.insert_or_assign(d, Material{d, "mat" + std::to_string(design % 7), std::nullopt, 8.0});
        s.logVols.insert_or_assign(d, LogicalVolume{d, "cell" + std::to_string(design), d, d, {}});
    }
    // Id 101, just past the design volumes 1 to 100. The root and all modules share this volume,
    // which reuses shape 1 and material 1.
    const std::uint64_t moduleVolume = 2 * kDesigns + 1;
    s.logVols.insert_or_assign(moduleVolume, LogicalVolume{moduleVolume, "module", 1, 1, {}});
    Node root;
    root.id = 1;
    root.name = "world";
    root.logVolId = moduleVolume;
    s.nodes.insert_or_assign(1, root);
    std::uint64_t next = 2;
    // A module and its 100 cells make 101 nodes, and the division rounds down: 1,000,000
    // placements give 9900 modules, or 999,901 nodes with the root. Below 101 the scene is the
    // root alone.
    const auto modules = static_cast<std::uint64_t>(placements / 101);
    for (std::uint64_t m = 0; m < modules; ++m) {
        Node module;
        module.id = next++;
        module.name = "module_" + std::to_string(m);
        module.logVolId = moduleVolume;
        module.parentId = 1;
        module.localTransform[12] = static_cast<double>(m) * 50;
        module.tags = {{"layer", std::to_string(m % 40)}, {"system", "ecal"}};
        module.sourceSystem = "gdml";
        s.nodes.at(1).children.push_back(module.id);
        // Copied out because the cells still need the id as their parent after module has been
        // moved into the scene.
        const std::uint64_t moduleId = module.id;
        s.nodes.insert_or_assign(moduleId, std::move(module));
        for (std::uint64_t c = 0; c < 100; ++c) {
            Node cell;
            cell.id = next++;
            cell.name = "cell_" + std::to_string(c);
            // Runs through the volume ids 1 to 100 once per module: cell 0 gets volume 1 and cell
            // 50 gets volume 51, which is the same design under its second id.
            cell.logVolId = 1 + (m * 100 + c) % (2 * kDesigns);
            cell.parentId = moduleId;
            cell.localTransform[13] = static_cast<double>(c) * 2.5;
            cell.sourceSystem = "gdml";
            s.nodes.at(moduleId).children.push_back(cell.id);
            s.nodes.insert_or_assign(cell.id, std::move(cell));
        }
    }
    return s;
}

void BM_SerializeGrid(benchmark::State& state) {
    const Scene scene = gridScene(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto buffer = serializeSemanticBuffer(scene);
        bytes = buffer.size();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["buffer_MiB"] = static_cast<double>(bytes) / (1 << 20);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scene.nodes.size()));
}
BENCHMARK(BM_SerializeGrid)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_DeserializeGrid(benchmark::State& state) {
    const auto buffer = serializeSemanticBuffer(gridScene(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(deserializeSemanticBuffer(buffer.data(), buffer.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(buffer.size()));
}
BENCHMARK(BM_DeserializeGrid)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The count of what reading would build, which both the reader and the writer run before they finish.
void BM_ReadBoundCheckGrid(benchmark::State& state) {
    const auto buffer = serializeSemanticBuffer(gridScene(state.range(0)));
    // root is a view into buffer, not a copy, so buffer has to stay alive through the loop.
    const auto& root = *quarvel::ir::semantic_fb::GetSemanticBuffer(buffer.data());
    for (auto _ : state) checkReadBound(root, buffer.size());
    // Counts the requested placements, slightly more than the 999,901 nodes that the grid holds
    // for a million.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadBoundCheckGrid)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_DeduplicateGrid(benchmark::State& state) {
    const Scene scene = gridScene(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Scene copy = scene;
        state.ResumeTiming();
        benchmark::DoNotOptimize(deduplicateMaterials(copy) + deduplicateShapes(copy) + deduplicateLogicalVolumes(copy));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scene.nodes.size()));
}
BENCHMARK(BM_DeduplicateGrid)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_RoundTripRealScene(benchmark::State& state) {
    const Scene scene = JsonImporter{}.load(kScene).scene;
    for (auto _ : state) {
        const auto buffer = serializeSemanticBuffer(scene);
        benchmark::DoNotOptimize(deserializeSemanticBuffer(buffer.data(), buffer.size()));
    }
}
BENCHMARK(BM_RoundTripRealScene)->Unit(benchmark::kMillisecond);

}  // namespace
