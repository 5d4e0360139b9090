#pragma once

// Axis-aligned boxes and a static tree of them for overlap queries: built once over a set of boxes,
// it reports every box that overlaps a query box.

#include <algorithm>
#include <array>
#include <cstdint>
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

// A static tree of boxes for overlap queries. The boxes are kept in the tree's order, so that building
// and querying read them one after the other.
class BoxTree {
public:
    explicit BoxTree(std::vector<Box> boxes) {
        items_.reserve(boxes.size());
        for (std::uint32_t i = 0; i < boxes.size(); ++i) items_.push_back({boxes[i], i});
        if (items_.empty()) return;
        nodes_.reserve(items_.size());
        nodes_.emplace_back();
        build(0, 0, static_cast<std::uint32_t>(items_.size()));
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
                    if (items_[i].box.overlaps(box)) visit(items_[i].id);
                }
            } else {
                stack[top++] = node.first;
                stack[top++] = node.first + 1;
            }
        }
    }

private:
    struct Item {
        Box box;
        std::uint32_t id;  // its place among the boxes given
    };
    struct Node {
        Box box;
        std::uint32_t first = 0, count = 0;  // leaf: range of items_; inner: index of the first child
    };

    // Makes node `index` over items [begin, end): split at the median of the box centres along the
    // node's longest side. Children are made one after the other so that they sit side by side.
    void build(std::uint32_t index, std::uint32_t begin, std::uint32_t end) {
        Box box = items_[begin].box;
        for (std::uint32_t i = begin + 1; i < end; ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
                box.lo[k] = std::min(box.lo[k], items_[i].box.lo[k]);
                box.hi[k] = std::max(box.hi[k], items_[i].box.hi[k]);
            }
        }
        nodes_[index].box = box;
        if (end - begin <= 4) {
            nodes_[index].first = begin;
            nodes_[index].count = end - begin;
            return;
        }
        std::size_t axis = 0;
        for (std::size_t k = 1; k < 3; ++k)
            if (box.hi[k] - box.lo[k] > box.hi[axis] - box.lo[axis]) axis = k;
        const std::uint32_t mid = begin + (end - begin) / 2;
        std::nth_element(items_.begin() + begin, items_.begin() + mid, items_.begin() + end, [axis](const Item& a, const Item& b) {
            return a.box.lo[axis] + a.box.hi[axis] < b.box.lo[axis] + b.box.hi[axis];
        });
        const auto children = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
        nodes_.emplace_back();
        nodes_[index].first = children;
        build(children, begin, mid);
        build(children + 1, mid, end);
    }

    std::vector<Item> items_;
    std::vector<Node> nodes_;
};

}  // namespace quarvel::tessellation::kernel
