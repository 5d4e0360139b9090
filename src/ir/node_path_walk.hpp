#pragma once

// The walk that derives node paths, on any tree given by positions: from the root, breadth first,
// each node expanded at most once (at its first turn in the queue), and expanding it assigns every
// child in order, whether or not that child was assigned or expanded before. A child's path is its
// parent's path, '/' and its name, so shared children and cycles end the walk and every path's length
// is known before any is built. Scene operations build paths this way; the binary reader counts what
// they will take before it builds anything.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarvel::ir {

// Calls assign(parent, child) for each assignment of the walk from `root` over `count` nodes.
// childrenOf(at, visit) calls visit(child) for each child position of `at` in order.
template <class ChildrenOf, class Assign>
void walkNodePaths(std::size_t count, std::size_t root, ChildrenOf&& childrenOf, Assign&& assign) {
    std::vector<std::uint8_t> expanded(count, 0);
    std::vector<std::uint32_t> queue{static_cast<std::uint32_t>(root)};
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::uint32_t at = queue[head];
        if (expanded[at] != 0) continue;
        expanded[at] = 1;
        childrenOf(at, [&](std::size_t child) {
            assign(at, child);
            queue.push_back(static_cast<std::uint32_t>(child));
        });
    }
}

// The bytes the paths of that walk take ("/" and the name for each level, the root's included), or
// `limit` + 1 when they take more. nameLength(i) is the byte length of node i's name; each assignment
// is also passed on to `assign`.
template <class ChildrenOf, class NameLength, class Assign>
std::uint64_t measureNodePaths(std::size_t count, std::size_t root, ChildrenOf&& childrenOf, NameLength&& nameLength,
                               std::uint64_t limit, Assign&& assign) {
    std::vector<std::uint64_t> lengths(count, 0);
    lengths[root] = 1 + nameLength(root);
    std::uint64_t total = std::min(lengths[root], limit + 1);
    walkNodePaths(count, root, childrenOf, [&](std::size_t parent, std::size_t child) {
        lengths[child] = lengths[parent] + 1 + nameLength(child);
        total = std::min(total + lengths[child], limit + 1);  // no wrap-around
        assign(parent, child);
    });
    return total;
}

}  // namespace quarvel::ir
