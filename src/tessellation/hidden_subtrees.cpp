#include "tessellation/hidden_subtrees.hpp"

#include <cstddef>
#include <limits>
#include <vector>

namespace quarvel::tessellation {
namespace {

namespace sem = ir::semantic;

constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();

enum Mark : std::uint8_t { Unseen, Open, Hidden, Visible, Erased };

// The part of the node graph reachable from the root, by node-map position. Each child id is looked
// up once, when its parent is entered; everything after works on positions.
struct Walk {
    std::vector<Mark> mark;
    std::vector<std::uint32_t> order;  // post-order: children before their parent
    std::vector<std::size_t> edgeBegin, edgeEnd;
    std::vector<std::uint32_t> edges;  // child positions, in `children` order; kNoNode for ids naming no node
    bool cyclic = false;
};

struct Frame {
    std::uint32_t position;
    std::size_t next;
    bool visible;
};

std::uint32_t positionOf(const sem::Scene& scene, std::uint64_t id) {
    const auto it = scene.nodes.find(id);
    return it == scene.nodes.end() ? kNoNode : static_cast<std::uint32_t>(it - scene.nodes.begin());
}

bool keepsGeometry(std::span<const OwnGeometry> byPosition, std::uint32_t position) {
    return position >= byPosition.size() || byPosition[position] != OwnGeometry::None;
}

// Depth first with an explicit stack. A child met again is not entered again: a finished one lends
// its result, one still open (a cycle) counts as not visible for now and sets `cyclic`.
Walk markVisible(const sem::Scene& scene, std::uint32_t root, std::span<const OwnGeometry> byPosition) {
    const std::size_t count = scene.nodes.size();
    Walk w;
    w.mark.assign(count, Unseen);
    w.edgeBegin.assign(count, 0);
    w.edgeEnd.assign(count, 0);
    w.order.reserve(count);
    w.edges.reserve(count);
    std::vector<Frame> stack;
    const auto enter = [&](std::uint32_t position) {
        w.mark[position] = Open;
        w.edgeBegin[position] = w.edges.size();
        for (std::uint64_t childId : scene.nodes.values()[position].second.children) {
            w.edges.push_back(positionOf(scene, childId));
        }
        w.edgeEnd[position] = w.edges.size();
        stack.push_back(Frame{position, w.edgeBegin[position], keepsGeometry(byPosition, position)});
    };
    enter(root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == w.edgeEnd[top.position]) {
            const Frame done = top;
            stack.pop_back();
            w.mark[done.position] = done.visible ? Visible : Hidden;
            w.order.push_back(done.position);
            if (done.visible && !stack.empty()) stack.back().visible = true;
            continue;
        }
        const std::uint32_t child = w.edges[top.next++];
        if (child == kNoNode) continue;  // names no node: not visible
        switch (w.mark[child]) {
        case Unseen: enter(child); break;
        case Open: w.cyclic = true; break;
        case Visible: top.visible = true; break;
        default: break;
        }
    }
    return w;
}

// With cycles a node may have been left before a node on its cycle became visible: spread visibility
// from every visible node to all nodes that reach it.
void spreadOverCycles(Walk& w) {
    std::vector<std::vector<std::uint32_t>> referrers(w.mark.size());
    for (std::uint32_t position : w.order) {
        for (std::size_t e = w.edgeBegin[position]; e < w.edgeEnd[position]; ++e) {
            if (w.edges[e] != kNoNode) referrers[w.edges[e]].push_back(position);
        }
    }
    std::vector<std::uint32_t> queue;
    for (std::uint32_t position : w.order) {
        if (w.mark[position] == Visible) queue.push_back(position);
    }
    while (!queue.empty()) {
        const std::uint32_t position = queue.back();
        queue.pop_back();
        for (std::uint32_t referrer : referrers[position]) {
            if (w.mark[referrer] == Visible) continue;
            w.mark[referrer] = Visible;
            queue.push_back(referrer);
        }
    }
}

// Drops the children marked Erased from the list of a node that stays.
void dropErasedChildren(sem::Scene& scene, const Walk& w, std::uint32_t position) {
    std::vector<std::uint64_t>& children = scene.nodes.begin()[position].second.children;
    const bool entered = w.mark[position] != Unseen;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const std::uint32_t child = entered ? w.edges[w.edgeBegin[position] + i] : positionOf(scene, children[i]);
        if (child == kNoNode || w.mark[child] != Erased) children[kept++] = children[i];
    }
    children.resize(kept);
}

}  // namespace

std::uint64_t removeHiddenSubtrees(sem::Scene& scene, std::span<const OwnGeometry> byPosition) {
    const std::uint32_t root = positionOf(scene, scene.rootId);
    if (root == kNoNode) return 0;
    Walk w = markVisible(scene, root, byPosition);
    if (w.cyclic) spreadOverCycles(w);

    // Everything below a hidden node is hidden too (a visible descendant would make it visible), so
    // the subtree walks below never reach a visible node. They follow the children in order, depth
    // first, and visit each node once.
    std::vector<std::uint32_t> erased;
    std::vector<std::uint32_t> stack;
    for (std::uint32_t top : w.order) {
        if (w.mark[top] != Hidden || top == root) continue;
        const auto& parentId = scene.nodes.values()[top].second.parentId;
        if (!parentId) continue;
        const std::uint32_t parent = positionOf(scene, *parentId);
        if (parent == kNoNode || w.mark[parent] != Visible) continue;
        stack.push_back(top);
        while (!stack.empty()) {
            const std::uint32_t position = stack.back();
            stack.pop_back();
            if (w.mark[position] != Hidden) continue;
            w.mark[position] = Erased;
            erased.push_back(position);
            for (std::size_t e = w.edgeBegin[position]; e < w.edgeEnd[position]; ++e) {
                if (w.edges[e] != kNoNode) stack.push_back(w.edges[e]);
            }
        }
    }
    if (erased.empty()) return 0;

    // Every list that names an erased node loses it: the parents of the erased subtrees, and any
    // other node listing one of them (shared children, nodes the root does not reach).
    for (std::uint32_t position = 0; position < w.mark.size(); ++position) {
        if (w.mark[position] == Erased || scene.nodes.values()[position].second.children.empty()) continue;
        bool names = w.mark[position] == Unseen;  // not walked: look its children up
        for (std::size_t e = w.edgeBegin[position]; !names && e < w.edgeEnd[position]; ++e) {
            names = w.edges[e] != kNoNode && w.mark[w.edges[e]] == Erased;
        }
        if (names) dropErasedChildren(scene, w, position);
    }

    std::vector<std::uint64_t> ids;
    ids.reserve(erased.size());
    for (std::uint32_t position : erased) ids.push_back(scene.nodes.values()[position].first);
    for (std::uint64_t id : ids) scene.nodes.erase(id);
    return ids.size();
}

}  // namespace quarvel::tessellation
