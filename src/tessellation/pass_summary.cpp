// The close of a tessellation pass: the summary line, what drop_coincident_faces removed, and advice on
// where switching it on would remove interior faces.

#include "config/message_text.hpp"
#include "tessellation/render_materials.hpp"
#include "tessellation/tessellation_pass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace quarvel::tessellation {

namespace {

// Bounds the length of the advice: with 9 candidates, 6 are named and the text ends in "+3 more
// structure(s)".
constexpr std::size_t kListedCandidates = 6;

// Holds the name as a pointer to the map's key, so sorting moves no strings; the map must outlive
// the lines.
struct ReportLine {
    const std::string* name;
    DropCandidate counts;
};

// Sums faces and nodes over all candidates, including those the list leaves out, so the totals can
// exceed what the named entries add up to.
std::string candidateAdvice(const std::map<std::string, DropCandidate>& candidates) {
    std::uint64_t faces = 0;
    std::uint64_t nodes = 0;
    std::vector<ReportLine> lines;
    lines.reserve(candidates.size());
    for (const auto& [name, counts] : candidates) {
        faces += counts.faces;
        nodes += counts.nodes;
        lines.push_back({&name, counts});
    }
    // Largest first; equal counts keep their name order.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const ReportLine& a, const ReportLine& b) { return a.counts.faces > b.counts.faces; });
    std::string list;
    const std::size_t listed = std::min(lines.size(), kListedCandidates);
    for (std::size_t i = 0; i < listed; ++i) {
        if (i > 0) list += "; ";
        list += fmt::format("{} ({} node(s), {} face(s))", config::escapeForMessage(*lines[i].name), lines[i].counts.nodes, lines[i].counts.faces);
    }
    if (lines.size() > listed) list += fmt::format("; +{} more structure(s)", lines.size() - listed);
    return fmt::format(
        "drop_coincident_faces is off but would remove {} interior face(s) from {} merge_descendants node(s) -- "
        "candidates: {}. Enable 'drop_coincident_faces = true' on these structures to cut interior overdraw",
        faces, nodes, list);
}

}  // namespace

// Groups a node under its parent's path: "/a/b/c" gives "/a/b". A path whose only slash leads it,
// such as "/a", or one with no slash is returned whole, since cutting it would leave nothing or is
// not possible. Without a path the node's name serves, and then a fixed placeholder, so the result
// is never empty.
std::string structureName(const ir::semantic::Node& node) {
    if (!node.path.empty()) {
        const auto slash = node.path.rfind('/');
        if (slash != std::string::npos && slash != 0) return node.path.substr(0, slash);
        return node.path;
    }
    if (!node.name.empty()) return node.name;
    return "<unnamed>";
}

// Asks the rules still unmatched after the walk about the nodes of the map. The walk alone cannot
// settle this: it passes over predicates whose rule sets nothing relevant, and it does not descend
// below a merged node.
void TessellationPass::reportRulesMatchingNothing() {
    // A pass that was never begun has no node map to search.
    if (nodes == nullptr) return;
    std::vector<const CompiledRule*> unmatched;
    for (const CompiledRule& rule : rules) {
        if (rule.match && !rule.matched) unmatched.push_back(&rule);
    }
    for (const auto& entry : nodes->values()) {
        // Stops as soon as every rule has found a node, so the full scan is paid only when some
        // rule matches nothing.
        if (unmatched.empty()) break;
        const selection::NodeView view = makeNodeView(*this, entry.second);
        // Drops a rule at its first match; applies also sets its matched flag on the way.
        std::erase_if(unmatched, [&](const CompiledRule* rule) { return rule->applies(view); });
    }
    for (const CompiledRule* rule : unmatched) {
        const config::Rule& r = *rule->rule;
        // The pointers lead into the rules vector, so the difference is the rule's position there,
        // which is its order in the configuration. Counting starts at 1: the third rule has offset
        // 2 and is reported as rule 3.
        const auto index = static_cast<std::size_t>(rule - rules.data()) + 1;
        diagnostics.warn("QV0012",
                         fmt::format("rule {}{} matches no node of the scene; it changes nothing", index,
                                     r.material ? fmt::format(" (material '{}')", config::escapeForMessage(*r.material))
                                                : std::string()),
                         "rules");
    }
}

// Closes the pass. Everything that adds a diagnostic or reads the render scene's counts has to
// come before both are moved into the result.
TessellationResult TessellationPass::finish() {
    unmeshedShapes.close(diagnostics);
    // processNode keeps the first such node's name and counts them all, so one warning covers
    // them: a count of 3 names one node "and 2 more node(s)".
    if (mergesSkipped > 0) {
        diagnostics.warn("QV0505",
                         fmt::format("merge_descendants on '{}'{} is ignored: skip_geometry is set on the same node, so "
                                     "its subtree is meshed node by node",
                                     config::escapeForMessage(firstMergeSkipped),
                                     mergesSkipped > 1 ? fmt::format(" and {} more node(s)", mergesSkipped - 1)
                                                       : std::string()),
                         firstMergeSkipped);
    }
    reportRulesMatchingNothing();
    diagnostics.debug("QV0510",
                      fmt::format("{} render node(s), {} unique mesh(es), {} material(s), {} shape(s) tessellated",
                                  renderScene.nodes.size(), renderScene.meshAssets.size(), renderScene.materials.size(),
                                  meshCache.shapeCount()),
                      "tessellation");
    // Relaxed loads suffice for plain totals, as no other data is read on the strength of them.
    // Faces go in pairs, so 12 removed faces are reported as 6 pairs.
    if (const std::uint64_t removed = facesRemoved.load(std::memory_order_relaxed); removed != 0) {
        diagnostics.debug("QV0508",
                          fmt::format("drop_coincident_faces removed {} interior face(s) ({} coincident, "
                                      "opposite-wound triangle pair(s)) across {} node(s)",
                                      removed, removed / 2, nodesWithFacesRemoved.load(std::memory_order_relaxed)),
                          "drop_coincident_faces");
    }
    if (!dropCandidates.empty()) diagnostics.warn("QV0509", candidateAdvice(dropCandidates), "drop_coincident_faces");

    TessellationResult result{std::move(renderScene), std::move(diagnostics)};
    // A moved-from object has no promised content; fresh values leave the pass with an empty scene
    // and an empty list.
    renderScene = ir::render::Scene{};
    diagnostics = DiagnosticList{};
    return result;
}

}  // namespace quarvel::tessellation
