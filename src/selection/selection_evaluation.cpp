#include "selection/selection_evaluation.hpp"

#include "config/message_text.hpp"
#include "selection/predicate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace quarvel::selection {
namespace {

using ir::semantic::Node;
using ir::semantic::Scene;
using Action = config::SelectionAction;

struct CompiledSelectionRule {
    Action action = Action::Keep;
    std::optional<Predicate> scope;
    Predicate predicate;
};

std::vector<CompiledSelectionRule> compileRules(const std::vector<config::SelectionRule>& rules) {
    std::vector<CompiledSelectionRule> compiled;
    compiled.reserve(rules.size());
    for (const auto& rule : rules) {
        CompiledSelectionRule c{rule.action, std::nullopt, {}};
        if (rule.scope) c.scope = makePathGlobPredicate(*rule.scope);
        c.predicate = compilePredicate(rule.predicate);
        compiled.push_back(std::move(c));
    }
    return compiled;
}

constexpr std::size_t kNoNode = static_cast<std::size_t>(-1);

// The nodes reachable from the root through children lists, breadth-first, each once. Child links
// are kept as positions in that order, so later walks need no id lookups.
struct Traversal {
    std::vector<std::uint64_t> ids;
    std::vector<const Node*> nodes;
    // The children of node i are childPositions[firstChild[i]] up to childPositions[firstChild[i + 1]],
    // in stored order; kNoNode for an id that names no node.
    std::vector<std::size_t> firstChild;
    std::vector<std::size_t> childPositions;
};

Traversal traverse(const Scene& scene) {
    Traversal t;
    t.ids.reserve(scene.nodes.size());
    t.nodes.reserve(scene.nodes.size());
    t.firstChild.reserve(scene.nodes.size() + 1);
    DenseMap<std::uint64_t, std::size_t> position;  // id -> index in `nodes`
    position.reserve(scene.nodes.size());
    // queue[0] is the root; every later entry is a child link, resolved when it is taken.
    std::vector<std::uint64_t> queue{scene.rootId};
    std::vector<std::size_t> resolved;
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::uint64_t id = queue[head];
        std::size_t at = kNoNode;
        if (const auto it = scene.nodes.find(id); it != scene.nodes.end()) {
            const auto [entry, fresh] = position.try_emplace(id, t.nodes.size());
            at = entry->second;
            if (fresh) {
                t.ids.push_back(id);
                t.nodes.push_back(&it->second);
                t.firstChild.push_back(queue.size() - 1);
                queue.insert(queue.end(), it->second.children.begin(), it->second.children.end());
            }
        }
        if (head > 0) resolved.push_back(at);
    }
    t.firstChild.push_back(resolved.size());
    t.childPositions = std::move(resolved);
    return t;
}

// Drops every kept node below a dropped one, top-down, with one warning per forced node. On links
// that are not a tree a node is expanded once as kept and, if a later parent forces it out, once more
// as dropped, so the drop still reaches everything below it and the walk ends.
void forceDropsDownwards(const Traversal& t, std::vector<Action>& decisions, DiagnosticList& diagnostics) {
    enum : std::uint8_t { NotExpanded, ExpandedKept, ExpandedDropped };
    std::vector<std::uint8_t> expanded(t.nodes.size(), NotExpanded);
    std::vector<std::size_t> queue;
    if (!t.nodes.empty()) queue.push_back(0);  // the root, when it names a node
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::size_t parent = queue[head];
        const bool parentDropped = decisions[parent] == Action::Drop;
        if (expanded[parent] == ExpandedDropped || (expanded[parent] == ExpandedKept && !parentDropped)) continue;
        expanded[parent] = parentDropped ? ExpandedDropped : ExpandedKept;
        for (std::size_t link = t.firstChild[parent]; link < t.firstChild[parent + 1]; ++link) {
            const std::size_t child = t.childPositions[link];
            if (child == kNoNode) continue;
            if (parentDropped && decisions[child] == Action::Keep) {
                decisions[child] = Action::Drop;
                const Node& c = *t.nodes[child];
                diagnostics.warn("QV0400",
                                 fmt::format("node '{}' kept but parent '{}' dropped -- forcing drop",
                                             config::escapeForMessage(c.name),
                                             config::escapeForMessage(t.nodes[parent]->name)),
                                 c.name);
            }
            queue.push_back(child);
        }
    }
}

}  // namespace

SelectionResult evaluateSelection(const SelectionSettings& settings, const Scene& scene) {
    SelectionResult result;
    if (scene.nodes.empty()) return result;
    const std::vector<CompiledSelectionRule> rules = compileRules(settings.rules);
    const Traversal t = traverse(scene);

    std::vector<NodeView> views;
    views.reserve(t.nodes.size());
    for (const Node* node : t.nodes) views.push_back(makeNodeView(scene, *node));

    // Rules outer, nodes inner: every rule sees every node, and the last match wins. A rule that
    // matches no node decides nothing, which its author did not mean.
    std::vector<Action> decisions(t.nodes.size(), Action::Keep);
    for (std::size_t r = 0; r < rules.size(); ++r) {
        const CompiledSelectionRule& rule = rules[r];
        bool matched = false;
        for (std::size_t i = 0; i < views.size(); ++i) {
            if (rule.scope && !(*rule.scope)(views[i])) continue;
            if (!rule.predicate(views[i])) continue;
            decisions[i] = rule.action;
            matched = true;
        }
        if (!matched) {
            result.diagnostics.warn("QV0012",
                                    fmt::format("selection rule {} ({}) matches no node of the scene; it changes "
                                                "nothing",
                                                r + 1, rule.action == Action::Keep ? "keep" : "drop"),
                                    "selection_rules");
        }
    }
    if (!settings.hoistOrphans) forceDropsDownwards(t, decisions, result.diagnostics);

    const auto droppedCount = static_cast<std::size_t>(std::count(decisions.begin(), decisions.end(), Action::Drop));
    result.dropped.reserve(droppedCount);
    result.kept.reserve(decisions.size() - droppedCount);
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
        (decisions[i] == Action::Drop ? result.dropped : result.kept).insert(t.ids[i]);
    }
    return result;
}

}  // namespace quarvel::selection
