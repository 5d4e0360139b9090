#pragma once

// Axis-aligned boxes and a static tree of them for overlap queries: built once over a set of boxes,
// it reports every box that overlaps a query box.

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace quarvel::tessellation::kernel {

struct Box {
    std::array<double, 3> lo{}, hi{};
    [[nodiscard]] bool overlaps(const Box& o) const {
        for (std::size_t k = 0; k < 3; ++k)
            if (lo[k] > o.hi[k] || o.lo[k] > hi[k]) return false;
        return true;
    }
};

// A static tree of boxes for overlap queries.
class BoxTree {
public:
    explicit BoxTree(std::vector<Box> boxes) : boxes_(std::move(boxes)) {
        order_.resize(boxes_.size());
        std::iota(order_.begin(), order_.end(), 0u);
        if (!boxes_.empty()) build(0, static_cast<std::uint32_t>(order_.size()));
    }

    template <class Visit>
    void query(const Box& box, Visit&& visit) const {
        if (nodes_.empty()) return;
        std::uint32_t stack[64];
        int top = 0;
        stack[top++] = 0;
        while (top > 0) {
            const Node& node = nodes_[stack[--top]];
            if (!node.box.overlaps(box)) continue;
            if (node.count > 0) {
                for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
                    if (boxes_[order_[i]].overlaps(box)) visit(order_[i]);
                }
            } else {
                stack[top++] = node.first;
                stack[top++] = node.first + 1;
            }
        }
    }

private:
    struct Node {
        Box box;
        std::uint32_t first = 0, count = 0;  // leaf: range of order_; inner: index of the first child
    };

    std::uint32_t build(std::uint32_t begin, std::uint32_t end) {
        const auto index = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
        Box box = boxes_[order_[begin]];
        for (std::uint32_t i = begin + 1; i < end; ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
                box.lo[k] = std::min(box.lo[k], boxes_[order_[i]].lo[k]);
                box.hi[k] = std::max(box.hi[k], boxes_[order_[i]].hi[k]);
            }
        }
        nodes_[index].box = box;
        if (end - begin <= 4) {
            nodes_[index].first = begin;
            nodes_[index].count = end - begin;
            return index;
        }
        std::size_t axis = 0;
        for (std::size_t k = 1; k < 3; ++k)
            if (box.hi[k] - box.lo[k] > box.hi[axis] - box.lo[axis]) axis = k;
        const std::uint32_t mid = begin + (end - begin) / 2;
        std::nth_element(order_.begin() + begin, order_.begin() + mid, order_.begin() + end, [&](std::uint32_t a, std::uint32_t b) {
            return boxes_[a].lo[axis] + boxes_[a].hi[axis] < boxes_[b].lo[axis] + boxes_[b].hi[axis];
        });
        // Children are made one after the other so that they sit side by side.
        const auto children = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
        nodes_.emplace_back();
        nodes_[index].first = children;
        buildInto(children, begin, mid);
        buildInto(children + 1, mid, end);
        return index;
    }

    void buildInto(std::uint32_t slot, std::uint32_t begin, std::uint32_t end) {
        const std::uint32_t made = build(begin, end);
        nodes_[slot] = nodes_[made];
    }

    std::vector<Box> boxes_;
    std::vector<std::uint32_t> order_;
    std::vector<Node> nodes_;
};


}  // namespace quarvel::tessellation::kernel
