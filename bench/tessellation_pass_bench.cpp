// The tessellation pass at scene scale: a generated detector of a million placements of a few volumes
// (plain, with typical rules, and with merged modules), the largest bundled real scene, and coincident
// face detection on a large merged grid.

#include "config/config_loader.hpp"
#include "ir/json_importer.hpp"
#include "ir/scene_operations.hpp"
#include "tessellation/coincident_faces.hpp"
#include "tessellation/primitive_tessellator.hpp"
#include "tessellation/tessellation_pass.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

using namespace quarvel;
namespace sem = ir::semantic;

void addNode(sem::Scene& s, std::uint64_t id, std::string name, std::optional<std::uint64_t> parent,
             std::uint64_t volume, double x) {
    sem::Node n;
    n.id = id;
    n.name = std::move(name);
    n.logVolId = volume;
    n.parentId = parent;
    n.localTransform[12] = x;
    if (parent) s.nodes.at(*parent).children.push_back(id);
    s.nodes.insert_or_assign(id, std::move(n));
}

// world -> modules -> staves -> cells, `fanOut` children per level (100 gives 1,010,101 nodes), placing
// four volumes: a box world, tube modules, polycone staves and trd cells.
sem::Scene detector(std::uint64_t fanOut) {
    sem::Scene s;
    s.rootId = 1;
    s.shapes.insert_or_assign(1, sem::Shape{1, sem::Box{1000, 1000, 1000}});
    s.shapes.insert_or_assign(2, sem::Shape{2, sem::Tube{10, 20, 50}});
    s.shapes.insert_or_assign(3, sem::Shape{3, sem::Pcon{0, sem::kFullTurn, {{-5, 1, 2}, {0, 1, 3}, {5, 1, 2}}}});
    s.shapes.insert_or_assign(4, sem::Shape{4, sem::Trd{1, 0.8, 1, 0.8, 5}});
    const char* materials[] = {"Air", "Aluminium", "Silicon", "PbWO4"};
    for (std::uint64_t v = 1; v <= 4; ++v) {
        s.logVols.insert_or_assign(v, sem::LogicalVolume{v, "lv" + std::to_string(v), v, v, {}});
        s.materials.insert_or_assign(v, sem::Material{v, materials[v - 1], {}, 1});
    }
    std::uint64_t next = 1;
    addNode(s, next++, "world", std::nullopt, 1, 0);
    for (std::uint64_t m = 0; m < fanOut; ++m) {
        const std::uint64_t module = next++;
        addNode(s, module, "module_" + std::to_string(m), 1, 2, static_cast<double>(m) * 100);
        s.nodes.at(module).tags.insert_or_assign("detector", m % 2 == 0 ? "ecal" : "hcal");
        for (std::uint64_t t = 0; t < fanOut; ++t) {
            const std::uint64_t stave = next++;
            addNode(s, stave, "stave_" + std::to_string(t), module, 3, static_cast<double>(t) * 10);
            for (std::uint64_t c = 0; c < fanOut; ++c) {
                addNode(s, next++, "cell_" + std::to_string(c), stave, 4, static_cast<double>(c) * 2);
            }
        }
    }
    sem::computeWorldTransforms(s);
    sem::computeNodePaths(s);
    return s;
}

const sem::Scene& millionPlacements() {
    static const sem::Scene scene = detector(100);
    return scene;
}

config::QVConfig configFrom(std::string_view toml) { return config::loadConfigString(toml, "<bench>", {}).config; }

// Styling rules as a user writes them: materials by source material, coarser cells, extras by tag.
const char* const kTypicalRules = R"(
[[rules]]
match = "material ~= \"PbWO*\""
material = "crystal"
[[rules]]
match = "tag.detector == \"hcal\""
extras = { detector = "hcal" }
[[rules]]
match = "path ~= \"/world/module_*/stave_*/cell_*\""
tessellation = { max_segments_circle = 16 }
[[rules]]
match = "material ~= \"Air\""
tessellation = { skip_geometry = true }
[materials.crystal]
base_color = [0.8, 0.75, 0.3, 1.0]
)";

void runPass(benchmark::State& state, const config::QVConfig& cfg, const sem::Scene& scene) {
    std::size_t nodes = 0;
    for (auto _ : state) {
        const auto result = tessellation::runTessellationPass(cfg, scene);
        nodes = result.scene.nodes.size();
        benchmark::DoNotOptimize(nodes);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scene.nodes.size()));
    state.counters["render_nodes"] = static_cast<double>(nodes);
}

void BM_PassMillionPlacements(benchmark::State& state) { runPass(state, {}, millionPlacements()); }
BENCHMARK(BM_PassMillionPlacements)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PassMillionPlacementsTypicalRules(benchmark::State& state) {
    runPass(state, configFrom(kTypicalRules), millionPlacements());
}
BENCHMARK(BM_PassMillionPlacementsTypicalRules)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every module merged: the first bakes 10,000 cells, the other 99 are cache hits that still walk and key
// their subtree.
void BM_PassMillionPlacementsMergedModules(benchmark::State& state) {
    runPass(state, configFrom(R"(
        [[rules]]
        match = "name ~= \"module_*\""
        tessellation = { merge_descendants = true })"),
            millionPlacements());
}
BENCHMARK(BM_PassMillionPlacementsMergedModules)->Unit(benchmark::kMillisecond)->Iterations(3);

const sem::Scene& largestBundledScene() {
    static const sem::Scene scene =
        ir::JsonImporter{}
            .load(std::filesystem::path(QUARVEL_TEST_DATA_DIR) / "scenes" / "g4_xray_tesdetector.json")
            .scene;
    return scene;
}

// The bundled scene with subtractions: the geometry kernel meshes each boolean shape once per pass.
void BM_PassLargestBundledScene(benchmark::State& state) { runPass(state, {}, largestBundledScene()); }
BENCHMARK(BM_PassLargestBundledScene)->Unit(benchmark::kMillisecond);

void BM_PassLargestBundledSceneMerged(benchmark::State& state) {
    runPass(state, configFrom(R"(
        [[rules]]
        match = "path ~= \"/*/*\" && !is_leaf"
        tessellation = { merge_descendants = true, average_material_stack = true, drop_coincident_faces = true })"),
            largestBundledScene());
}
BENCHMARK(BM_PassLargestBundledSceneMerged)->Unit(benchmark::kMillisecond);

// A cube of touching unit boxes, `range` per side, in one group: every inner wall is a coincident pair.
void BM_CoincidentFacesGrid(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    const auto box = tessellation::PrimitiveTessellator{}.tessellate(sem::Box{0.5, 0.5, 0.5}, {});
    std::map<std::uint64_t, tessellation::MergedGroup> groups;
    auto& g = groups[1];
    for (int x = 0; x < n; ++x) {
        for (int y = 0; y < n; ++y) {
            for (int z = 0; z < n; ++z) {
                const auto base = static_cast<std::uint32_t>(g.vertices.size());
                for (auto v : box.vertices) {
                    v.position = {v.position[0] + x, v.position[1] + y, v.position[2] + z};
                    g.vertices.push_back(v);
                }
                for (const auto i : box.indices) g.indices.push_back(base + i);
            }
        }
    }
    std::uint64_t found = 0;
    for (auto _ : state) found = tessellation::findCoincidentFaces(groups, false);
    state.counters["coincident"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(g.indices.size() / 3));
}
BENCHMARK(BM_CoincidentFacesGrid)->Arg(16)->Arg(48)->Unit(benchmark::kMillisecond);

}  // namespace
