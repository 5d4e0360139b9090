// Selection at scene scale: glob matching (common shapes and a hostile one), keep/drop evaluation and
// pruning of a generated million-node detector and of the largest bundled real scene.

#include "config/predicate_expression.hpp"
#include "ir/json_importer.hpp"
#include "ir/scene_operations.hpp"
#include "selection/glob.hpp"
#include "selection/scene_pruning.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quarvel;
using ir::semantic::Node;
using ir::semantic::Scene;

// Builds node trees and times glob matching, rule evaluation and pruning on them. addNode also
// enters the node in its parent's child list, so a parent must be inserted before its children or
// at() throws; both tree builders work top down for that reason. The million-node scene is shared
// and read-only: evaluation runs on it directly, while pruning goes through timePruning, which
// hands out a fresh copy because a second run on the same scene would meet an already pruned tree.
void addNode(Scene& s, std::uint64_t id, std::string name, std::optional<std::uint64_t> parent, std::uint64_t volume) {
    Node n;
    n.id = id;
    n.name = std::move(name);
    n.logVolId = volume;
    n.parentId = parent;
    // Spreads the nodes along x with offsets from 0 to 96; id 98, for example, gets 1.
    n.localTransform[12] = static_cast<double>(id % 97);
    if (parent) s.nodes.at(*parent).children.push_back(id);
    s.nodes.insert_or_assign(id, std::move(n));
}

// root -> modules -> staves -> cells, `fanOut` children per level (100 gives 1,010,101 nodes).
Scene detectorTree(std::uint64_t fanOut) {
    Scene s;
    // Set before any node exists; it holds because next starts at 1 and the world is the first
    // node added.
    s.rootId = 1;
    std::uint64_t next = 1;
    // Returns the id it just used, which the level below passes as its parent. With a fan-out of
    // 100 the world gets 1, module_0 gets 2, its stave_0 gets 3 and that stave's cells get 4 to
    // 103.
    const auto add = [&](std::string name, std::optional<std::uint64_t> parent, std::uint64_t volume) {
        addNode(s, next, std::move(name), parent, volume);
        return next++;
    };
    const std::uint64_t root = add("world", std::nullopt, 1);
    for (std::uint64_t m = 0; m < fanOut; ++m) {
        const std::uint64_t module = add("module_" + std::to_string(m), root, 2);
        // Even modules are ecal and odd ones hcal, so the tag rule in typicalRules matches half of
        // a hundred modules.
        s.nodes.at(module).tags.insert_or_assign("detector", m % 2 == 0 ? "ecal" : "hcal");
        for (std::uint64_t t = 0; t < fanOut; ++t) {
            const std::uint64_t stave = add("stave_" + std::to_string(t), module, 3);
            for (std::uint64_t c = 0; c < fanOut; ++c) add("cell_" + std::to_string(c), stave, 4);
        }
    }
    // One volume per level, with ids 1 to 4 for world, modules, staves and cells; volume v uses
    // shape v and material v. Only the cells' material is PbWO4, which the keep rule looks for.
    for (std::uint64_t v = 1; v <= 4; ++v) {
        s.logVols.insert_or_assign(v, ir::semantic::LogicalVolume{v, "lv" + std::to_string(v), v, v, {}});
        s.shapes.insert_or_assign(v, ir::semantic::Shape{v, ir::semantic::Box{1, 1, 1}});
        s.materials.insert_or_assign(v, ir::semantic::Material{v, v == 4 ? "PbWO4" : "Air", {}, 1});
    }
    ir::semantic::computeWorldTransforms(s);
    // Fills in node.path, which addNode leaves unset and which the path rules and BM_GlobGeneral
    // need, so it has to follow the last addNode.
    ir::semantic::computeNodePaths(s);
    return s;
}

const Scene& millionNodes() {
    // Built by the first benchmark that asks and kept until the program ends. Callers fetch it
    // before their timed loop, so the build is not measured.
    static const Scene scene = detectorTree(100);
    return scene;
}

// The parse result is dereferenced unchecked, so the text must be a valid expression; the callers
// pass fixed literals.
config::PredicateExpr parsed(std::string_view text) { return *config::parsePredicateExpression(text).expr; }

// Typical rules: drop a detector by tag, cells of some staves by path, keep back one material.
std::vector<config::SelectionRule> typicalRules() {
    // Among 100 modules, module_1* covers module_1 and module_10 to module_19, and stave_*7 picks
    // the ten staves 7, 17 and so on to 97. The keep rule names cell_9 and cell_90 to cell_99 in
    // every stave, including those of the hcal modules that the first rule drops.
    return {
        {config::SelectionAction::Drop, std::nullopt, parsed(R"(tag.detector == "hcal")")},
        {config::SelectionAction::Drop, "/world/module_1*/**", parsed(R"(path ~= "**/stave_*7/cell_*")")},
        {config::SelectionAction::Keep, std::nullopt, parsed(R"(material ~= "PbWO*" && name ~= "cell_9*")")},
    };
}

// Each iteration prunes a fresh copy; copying is not timed.
void timePruning(benchmark::State& state, const selection::SelectionSettings& settings, const Scene& scene) {
    for (auto _ : state) {
        state.PauseTiming();
        Scene copy = scene;
        state.ResumeTiming();
        benchmark::DoNotOptimize(selection::pruneScene(settings, copy));
    }
}

void BM_GlobGeneral(benchmark::State& state) {
    const auto glob = selection::compileGlob("/world/module_*/**/cell_*9");
    std::vector<std::string> paths;
    // Copies up to 4096 paths out first, so the timed loop walks a small vector of strings and not
    // the node container.
    for (const auto& [id, node] : millionNodes().nodes) {
        if (paths.size() == 4096) break;
        paths.push_back(node.path);
    }
    std::size_t hits = 0;
    for (auto _ : state) {
        for (const auto& p : paths) hits += glob->matches(p);
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(paths.size()));
}
BENCHMARK(BM_GlobGeneral);

// A '**', a '*' and a long literal against a long text: no split is retried.
void BM_GlobHostile(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    // For n = 1024 the literal is 256 times a and one b, and the text is that literal, a slash and
    // 1024 more a's, 1282 characters in all. The pattern ends in b but the text ends in a, so the
    // whole text cannot match, while the long tail keeps offering partial matches of the literal.
    const std::string literal = std::string(n / 4, 'a') + "b";
    const auto glob = selection::compileGlob("***" + literal);
    const std::string text = literal + "/" + std::string(n, 'a');
    for (auto _ : state) benchmark::DoNotOptimize(glob->matches(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_GlobHostile)->Arg(1 << 10)->Arg(1 << 14);

void BM_EvaluateMillionNodes(benchmark::State& state) {
    const Scene& scene = millionNodes();
    const selection::SelectionSettings settings(typicalRules(), state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(selection::evaluateSelection(settings, scene));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scene.nodes.size()));
}
BENCHMARK(BM_EvaluateMillionNodes)->ArgName("hoist")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same without rules: the cost of walking the tree and building the node views.
void BM_EvaluateMillionNodesNoRules(benchmark::State& state) {
    const Scene& scene = millionNodes();
    const selection::SelectionSettings settings({}, false);
    for (auto _ : state) benchmark::DoNotOptimize(selection::evaluateSelection(settings, scene));
}
BENCHMARK(BM_EvaluateMillionNodesNoRules)->Unit(benchmark::kMillisecond);

void BM_PruneMillionNodes(benchmark::State& state) {
    const selection::SelectionSettings settings(typicalRules(), state.range(0) != 0);
    timePruning(state, settings, millionNodes());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(millionNodes().nodes.size()));
}
BENCHMARK(BM_PruneMillionNodes)->ArgName("hoist")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A long chain of dropped nodes, each with a kept leaf: every leaf walks up to the root.
void BM_HoistBelowDroppedChain(benchmark::State& state) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    Scene chain;
    chain.rootId = 1;
    addNode(chain, 1, "root", std::nullopt, 1);
    for (std::uint64_t i = 0; i < n; ++i) {
        // Step i adds chain node 2i + 2 and its leaf 2i + 3. So i = 0 gives node 2 under the root
        // with leaf 3, and i = 1 gives node 4 under node 2 with leaf 5.
        const std::uint64_t id = 2 * i + 2;
        addNode(chain, id, "gone", i == 0 ? 1 : id - 2, 1);
        addNode(chain, id + 1, "leaf", id, 1);
    }
    ir::semantic::computeWorldTransforms(chain);
    // The rule matches by name alone, so the chain needs no computed paths. The leaf of step i has
    // i + 1 dropped nodes above it, up to 100,000 for the last one.
    const selection::SelectionSettings settings({{config::SelectionAction::Drop, std::nullopt,
                                                  config::NameGlobPredicate{"gone"}}},
                                                true);
    timePruning(state, settings, chain);
}
BENCHMARK(BM_HoistBelowDroppedChain)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_PruneRealDetector(benchmark::State& state) {
    const auto path = std::filesystem::path(QUARVEL_TEST_DATA_DIR) / "scenes" / "g4_xray_tesdetector.json";
    const Scene scene = ir::JsonImporter{}.load(path).scene;
    const selection::SelectionSettings settings(
        {{config::SelectionAction::Drop, std::nullopt, parsed(R"(name ~= "trapezoidA*" || name ~= "trapezoidB*" || name ~= "Detector")")},
         {config::SelectionAction::Drop, std::nullopt, parsed(R"(name ~= "trapezoidC_1*")")},
         {config::SelectionAction::Keep, "/**/Detector/**", parsed(R"(material ~= "G4_*")")}},
        true);
    timePruning(state, settings, scene);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scene.nodes.size()));
}
BENCHMARK(BM_PruneRealDetector)->Unit(benchmark::kMicrosecond);

}  // namespace
