/*
 * Runs evaluateSelection over small hand-built scenes and compares the kept ids, the dropped ids
 * and the warnings. Nodes are visited breadth-first from the root, and both id lists are expected
 * in that visiting order, so a changed walk breaks these tests even if the decisions stay the
 * same. For each node the last matching rule decides; without hoisting, a dropped node then forces
 * out everything below it, with a warning for each node that would otherwise have been kept. The
 * later tests cover empty scenes, links that do not form a tree, control bytes in names and very
 * deep chains.
 */
#include "selection/selection_evaluation.hpp"

#include "selection/selection_test_scene.hpp"

#include <gtest/gtest.h>


namespace quarvel::selection {
namespace {

using namespace test;

// root(1) -> a(2) -> b(3) -> c(4), root -> d(5); u(9) is not reachable. Materials: root "Air",
// a and b "Si", d "Lead"; c places a missing volume; d lists a child id that names no node.
Scene sampleScene() {
    Scene s;
    s.rootId = 1;
    addNode(s, 1, "root", std::nullopt, 1);
    addNode(s, 2, "a", 1, 2);
    addNode(s, 3, "b", 2, 2);
    addNode(s, 4, "c", 3, 99);
    // The dangling child 77 makes d an inner node, so a leaf rule does not take it; c is then the
    // only reachable leaf.
    addNode(s, 5, "d", 1, 3).children.push_back(77);
    addNode(s, 9, "u", std::nullopt, 2);
    addVolume(s, 1, 0, 1);
    addVolume(s, 2, 0, 2);
    addVolume(s, 3, 0, 3);
    addMaterial(s, 1, "Air");
    addMaterial(s, 2, "Si");
    addMaterial(s, 3, "Lead");
    // Scopes and path globs match the stored paths, so these must be computed before the scene is
    // evaluated.
    return finished(std::move(s));
}

// `kept` and `dropped` list ids in visiting order, and `warnings` holds (message, context) pairs
// in the order they are reported.
struct EvaluationCase {
    const char* what;
    std::vector<config::SelectionRule> rules;
    bool hoist;
    std::vector<std::uint64_t> kept, dropped;
    std::vector<std::pair<std::string, std::string>> warnings;
};

TEST(EvaluateSelectionTest, LastMatchingRuleDecides) {
    const std::vector<EvaluationCase> cases{
        {"no rule keeps", {}, false, {1, 2, 5, 3, 4}, {}, {}},
        {"drop reaches the subtree",
         {drop(named("a"))},
         false,
         {1, 5},
         {2, 3, 4},
         {{forced("b", "a"), "b"}, {forced("c", "b"), "c"}}},
        {"hoisting forces nothing", {drop(named("a"))}, true, {1, 5, 3, 4}, {2}, {}},
        {"a later keep wins", {drop(named("a")), keep(named("a"))}, false, {1, 2, 5, 3, 4}, {}, {}},
        {"a later drop wins", {keep(named("d")), drop(named("d"))}, false, {1, 2, 3, 4}, {5}, {}},
        {"scope limits a rule",
         {drop(named("**")), keep(config::BoolPredicate{true}, "/root/a/**")},
         true,
         {3, 4},
         {1, 2, 5},
         {}},
        {"a scope that misses leaves the decision, and a rule that matches nothing is warned about",
         {drop(named("d")), keep(named("d"), "/root/a/**")},
         false,
         {1, 2, 3, 4},
         {5},
         {{"QV0012 selection rule 2 (keep) matches no node of the scene; it changes nothing", "selection_rules"}}},
        {"material of the placed volume", {drop(config::MaterialGlobPredicate{"Lead"})}, false, {1, 2, 3, 4}, {5}, {}},
        {"no volume, no material", {drop(config::MaterialGlobPredicate{""})}, false, {1, 2, 5, 3}, {4}, {}},
        {"a missing child still makes an inner node", {drop(config::IsLeafPredicate{})}, false, {1, 2, 5, 3}, {4}, {}},
        {"path as stored", {drop(config::PathGlobPredicate{"/root/a/*"})}, false, {1, 2, 5}, {3, 4},
         {{forced("c", "b"), "c"}}},
        {"dropping the root",
         {drop(named("root"))},
         false,
         {},
         {1, 2, 5, 3, 4},
         {{forced("a", "root"), "a"}, {forced("d", "root"), "d"}, {forced("b", "a"), "b"}, {forced("c", "b"), "c"}}},
    };
    const Scene scene = sampleScene();
    for (const auto& c : cases) {
        const SelectionResult r = evaluateSelection(SelectionSettings(c.rules, c.hoist), scene);
        EXPECT_EQ(ids(r.kept), c.kept) << c.what;
        EXPECT_EQ(ids(r.dropped), c.dropped) << c.what;
        EXPECT_EQ(messages(r.diagnostics), c.warnings) << c.what;
        for (const auto& d : r.diagnostics.items()) EXPECT_EQ(d.severity, Diagnostic::Severity::Warning);
    }
}

TEST(EvaluateSelectionTest, EmptySceneCompilesNoRule) {
    // Compiling this rule would throw std::bad_variant_access, so the call returning normally
    // shows that no rule is compiled when there is nothing to visit.
    const std::vector rules{drop(config::makeNot(valuelessPredicate()))};
    const SelectionResult r = evaluateSelection(SelectionSettings(rules, false), Scene{});
    EXPECT_TRUE(r.kept.empty());
    EXPECT_TRUE(r.dropped.empty());

    // A root id that names no node visits nothing.
    Scene orphans;
    orphans.rootId = 5;
    addNode(orphans, 1, "x", std::nullopt);
    const SelectionResult none = evaluateSelection(SelectionSettings({drop(named("**"))}, false), orphans);
    EXPECT_TRUE(none.kept.empty());
    EXPECT_TRUE(none.dropped.empty());
}

// Links that are not a tree: every walk ends, and a drop still reaches all below a shared node.
TEST(EvaluateSelectionTest, SharedChildrenAndCycles) {
    // x hangs under the root and under q; the walk meets it first under the kept root.
    Scene shared;
    shared.rootId = 1;
    addNode(shared, 1, "root", std::nullopt);
    addNode(shared, 2, "x", 1);
    addNode(shared, 3, "q", 1);
    // Only the child list is extended; the parent id of x remains 1. The warning still names q, so
    // forcing follows child lists and not parent ids.
    shared.nodes.at(3).children.push_back(2);
    addNode(shared, 4, "y", 2);
    const SelectionResult r = evaluateSelection(SelectionSettings({drop(named("q"))}, false), shared);
    EXPECT_EQ(ids(r.kept), (std::vector<std::uint64_t>{1}));
    // Visiting order again: x comes before q as the root's first child, although it is q that
    // forces it out afterwards.
    EXPECT_EQ(ids(r.dropped), (std::vector<std::uint64_t>{2, 3, 4}));
    EXPECT_EQ(messages(r.diagnostics),
              (std::vector<std::pair<std::string, std::string>>{{forced("x", "q"), "x"}, {forced("y", "x"), "y"}}));

    Scene cyclic;
    cyclic.rootId = 1;
    addNode(cyclic, 1, "root", std::nullopt);
    addNode(cyclic, 2, "a", 1);
    addNode(cyclic, 3, "b", 2);
    // b now lists its parent, itself and the root as children. Dropping b therefore forces out a
    // and the root, giving two warnings; b was dropped by its own rule and gets none.
    cyclic.nodes.at(3).children = {2, 3, 1};
    const SelectionResult c = evaluateSelection(SelectionSettings({drop(named("b"))}, false), cyclic);
    EXPECT_EQ(ids(c.kept), (std::vector<std::uint64_t>{}));
    EXPECT_EQ(ids(c.dropped), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(c.diagnostics.size(), 2u);
}

// Names come from scene files: control bytes are escaped in messages; the context keeps the name.
TEST(EvaluateSelectionTest, WarningsQuoteNamesSafely) {
    Scene s;
    s.rootId = 1;
    addNode(s, 1, "root", std::nullopt);
    // The hex escape ends at '[', which is not a hex digit, so the name holds the single byte 0x1B
    // followed by "[2J".
    addNode(s, 2, "a\x1b[2J", 1);
    addNode(s, 3, "b\n", 2);
    const SelectionResult r = evaluateSelection(SelectionSettings({drop(named("a*"))}, false), s);
    EXPECT_EQ(messages(r.diagnostics),
              (std::vector<std::pair<std::string, std::string>>{{forced("b\\x0A", "a\\x1B[2J"), "b\n"}}));
}

TEST(EvaluateSelectionTest, DeepChainWithoutRecursion) {
    // Deep enough that a walk using one stack frame per level could exhaust the call stack. Paths
    // are left uncomputed, as the rules here look only at names and leaves.
    constexpr std::uint64_t kDepth = 100'000;
    Scene s;
    s.rootId = 1;
    addNode(s, 1, "n", std::nullopt);
    for (std::uint64_t id = 2; id <= kDepth; ++id) addNode(s, id, "n", id - 1);
    const SelectionResult r = evaluateSelection(SelectionSettings({drop(config::IsLeafPredicate{}), keep(named("x"))}, false), s);
    // Only the last node is a leaf, and the keep rule matches nothing, so it cannot undo that
    // drop.
    EXPECT_EQ(r.kept.size(), kDepth - 1);
    EXPECT_EQ(ids(r.dropped), (std::vector<std::uint64_t>{kDepth}));

    // Dropping near the top forces every node below.
    s.nodes.at(2).name = "top";
    const SelectionResult all = evaluateSelection(SelectionSettings({drop(named("top"))}, false), s);
    EXPECT_EQ(all.kept.size(), 1u);
    EXPECT_EQ(all.dropped.size(), kDepth - 1);
    // Node 2 is dropped by the rule itself, and nodes 3 to 100,000 are forced out with one warning
    // each: 99,999 dropped but 99,998 warnings.
    EXPECT_EQ(all.diagnostics.size(), kDepth - 2);
}

}  // namespace
}  // namespace quarvel::selection
