#include "tessellation/hidden_subtrees.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quarvel::tessellation {
namespace {

namespace sem = ir::semantic;

using Visibility = DenseMap<std::uint64_t, bool>;

bool keepsGeometry(const Visibility& hasGeometry, std::uint64_t id) {
    const auto it = hasGeometry.find(id);
    return it == hasGeometry.end() || it->second;
}

struct Frame {
    std::uint64_t id;
    const std::vector<std::uint64_t>* children;
    std::size_t next;
    bool visible;
};

// Depth first from the root with an explicit stack; entries are made when a node is left, so children
// come before their parent. A child met again is not expanded again: a finished one lends its result,
// one still on the stack (a cycle) counts as not visible for now and `cyclic` is set.
Visibility markVisible(const sem::Scene& scene, const Visibility& hasGeometry, bool& cyclic) {
    Visibility visibility;
    DenseSet<std::uint64_t> entered;
    std::vector<Frame> stack;
    const auto enter = [&](std::uint64_t id, const sem::Node& node) {
        entered.emplace(id);
        stack.push_back(Frame{id, &node.children, 0, keepsGeometry(hasGeometry, id)});
    };
    enter(scene.rootId, scene.nodes.at(scene.rootId));
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.children->size()) {
            const Frame done = top;
            stack.pop_back();
            visibility.insert_or_assign(done.id, done.visible);
            if (!stack.empty()) stack.back().visible = stack.back().visible || done.visible;
            continue;
        }
        const std::uint64_t childId = (*top.children)[top.next++];
        const auto child = scene.nodes.find(childId);
        if (child == scene.nodes.end()) continue;  // names no node: not visible
        if (!entered.contains(childId)) {
            enter(childId, child->second);
            continue;
        }
        const auto known = visibility.find(childId);
        if (known == visibility.end()) {
            cyclic = true;
        } else {
            top.visible = top.visible || known->second;
        }
    }
    return visibility;
}

// With cycles a node may have been left before a node on its cycle became visible: spread visibility
// from every visible node to all nodes that reach it.
void spreadOverCycles(const sem::Scene& scene, Visibility& visibility) {
    const std::size_t count = visibility.size();
    std::vector<std::vector<std::uint32_t>> referrers(count);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::uint64_t childId : scene.nodes.at(visibility.values()[i].first).children) {
            const auto child = visibility.find(childId);
            if (child != visibility.end()) {
                referrers[static_cast<std::size_t>(child - visibility.begin())].push_back(static_cast<std::uint32_t>(i));
            }
        }
    }
    std::vector<std::uint32_t> queue;
    for (std::size_t i = 0; i < count; ++i) {
        if (visibility.values()[i].second) queue.push_back(static_cast<std::uint32_t>(i));
    }
    auto records = visibility.begin();
    while (!queue.empty()) {
        const std::uint32_t i = queue.back();
        queue.pop_back();
        for (std::uint32_t parent : referrers[i]) {
            if (records[parent].second) continue;
            records[parent].second = true;
            queue.push_back(parent);
        }
    }
}

}  // namespace

std::uint64_t removeHiddenSubtrees(sem::Scene& scene, const Visibility& hasGeometry) {
    if (!scene.nodes.contains(scene.rootId)) return 0;
    bool cyclic = false;
    Visibility visibility = markVisible(scene, hasGeometry, cyclic);
    if (cyclic) spreadOverCycles(scene, visibility);

    // Tops of the hidden subtrees: everything below a hidden node is hidden too, since a visible
    // descendant would make it visible.
    std::vector<std::uint64_t> tops;
    for (const auto& [id, visible] : visibility) {
        if (visible || id == scene.rootId) continue;
        const sem::Node& node = scene.nodes.at(id);
        if (!node.parentId) continue;
        const auto parent = visibility.find(*node.parentId);
        if (parent != visibility.end() && parent->second) tops.push_back(id);
    }

    std::uint64_t removed = 0;
    DenseSet<std::uint64_t> erased;
    std::vector<std::uint64_t> stack;
    for (std::uint64_t top : tops) {
        stack.push_back(top);
        while (!stack.empty()) {
            const std::uint64_t id = stack.back();
            stack.pop_back();
            const auto it = scene.nodes.find(id);
            if (it == scene.nodes.end()) continue;
            const std::vector<std::uint64_t> children = std::move(it->second.children);
            scene.nodes.erase(it);
            erased.emplace(id);
            ++removed;
            stack.insert(stack.end(), children.begin(), children.end());
        }
    }

    // One sweep over all children lists: per erased node it would cost a scan of its parent's list,
    // quadratic for a wide parent; it also catches nodes listed under more than one parent.
    if (!erased.empty()) {
        for (auto& [id, node] : scene.nodes) {
            std::erase_if(node.children, [&](std::uint64_t child) { return erased.contains(child); });
        }
    }
    return removed;
}

}  // namespace quarvel::tessellation
