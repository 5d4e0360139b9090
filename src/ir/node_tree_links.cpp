#include "ir/node_tree_links.hpp"

#include "config/message_text.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarvel::ir::semantic {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// A converter that gets the links wrong gets them wrong everywhere: the first few nodes are named, the
// rest counted.
constexpr std::size_t kNamedNodes = 8;

// Node records by position in the node map, and positions by id.
class Positions {
public:
    explicit Positions(Scene& scene)
        : scene_(scene), firstId_(scene.nodes.empty() ? 0 : scene.nodes.values().front().first) {}

    [[nodiscard]] std::uint32_t size() const { return static_cast<std::uint32_t>(scene_.nodes.size()); }
    // Ids mostly count up in storage order from the first one: their position is tried first.
    [[nodiscard]] std::uint32_t of(std::uint64_t id) const {
        return static_cast<std::uint32_t>(scene_.nodes.position(id, id - firstId_));
    }
    [[nodiscard]] Node& at(std::uint32_t position) const { return scene_.nodes.begin()[position].second; }
    [[nodiscard]] std::string named(std::uint32_t position) const {
        const Node& node = at(position);
        return fmt::format("'{}' (id {})", config::escapeForMessage(node.name), node.id);
    }

private:
    Scene& scene_;
    std::uint64_t firstId_;
};

// The position of every child of every node, list by list, each id looked up once.
class ChildPositions {
public:
    explicit ChildPositions(const Positions& nodes) {
        const std::uint32_t n = nodes.size();
        start_.reserve(std::size_t{n} + 1);
        start_.push_back(0);
        for (std::uint32_t p = 0; p < n; ++p) {
            for (const std::uint64_t childId : nodes.at(p).children) positions_.push_back(nodes.of(childId));
            start_.push_back(positions_.size());
        }
    }
    // The positions of node p's children in list order; the node count for an id that names no node.
    [[nodiscard]] std::span<const std::uint32_t> of(std::uint32_t p) const {
        return {positions_.data() + start_[p], positions_.data() + start_[p + 1]};
    }

private:
    std::vector<std::size_t> start_;
    std::vector<std::uint32_t> positions_;
};

// The per-node warnings of one kind of disagreement, the first few named and the rest counted.
class LinkReport {
public:
    LinkReport(DiagnosticList& out, const char* code) : out_(out), code_(code) {}

    void add(const Node& node, const std::string& message) {
        if (++count_ <= kNamedNodes) out_.warn(code_, message, node.name);
    }
    void close(const char* what) const {
        if (count_ <= kNamedNodes) return;
        out_.warn(code_, fmt::format("{} more {}", count_ - kNamedNodes, what), "");
    }

private:
    DiagnosticList& out_;
    const char* code_;
    std::size_t count_ = 0;
};

}  // namespace

DiagnosticList reconcileNodeLinks(Scene& scene) {
    DiagnosticList diagnostics;
    const Positions nodes(scene);
    const std::uint32_t n = nodes.size();
    if (n == 0) return diagnostics;
    const std::uint32_t root = nodes.of(scene.rootId);
    LinkReport links(diagnostics, "QV0103");

    // Who lists whom: how often (self-listings and listings of the root aside), the first lister, and a
    // lister that the node's parentId agrees with.
    // Where each node's parentId points: kNone without one, n for an id that names no node.
    std::vector<std::uint32_t> stated(n, kNone);
    for (std::uint32_t c = 0; c < n; ++c) {
        if (const auto& parentId = nodes.at(c).parentId) stated[c] = nodes.of(*parentId);
    }
    std::vector<std::uint32_t> listings(n, 0), firstLister(n, kNone), agreed(n, kNone);
    std::uint64_t unknownChildren = 0;
    std::uint32_t unknownChildAt = kNone;
    std::uint64_t unknownChildId = 0;
    bool strayListings = false;  // a node listing itself, or the root listed
    auto children = std::make_unique<ChildPositions>(nodes);
    for (std::uint32_t p = 0; p < n; ++p) {
        const Node& parent = nodes.at(p);
        const auto positions = children->of(p);
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const std::uint32_t c = positions[i];
            if (c == n) {
                if (unknownChildren++ == 0) {
                    unknownChildAt = p;
                    unknownChildId = parent.children[i];
                }
                continue;
            }
            if (c == p || c == root) {
                strayListings = true;
                continue;
            }
            if (listings[c]++ == 0) firstLister[c] = p;
            if (agreed[c] == kNone && stated[c] == p) agreed[c] = p;
        }
    }
    // Nodes no list names join the list of the node their parentId names.
    bool rebuilt = false;
    for (std::uint32_t c = 0; c < n; ++c) {
        if (c == root || listings[c] != 0) continue;
        const std::uint32_t p = stated[c];
        if (p == kNone || p == n || p == c) continue;
        nodes.at(p).children.push_back(nodes.at(c).id);
        listings[c] = 1;
        firstLister[c] = agreed[c] = p;
        rebuilt = true;
    }
    if (rebuilt) children = std::make_unique<ChildPositions>(nodes);

    // One parent each: the walk from the root takes a node at the first listing it meets, unless the
    // node's parentId agrees with another of its listers.
    std::vector<std::uint32_t> parentOf(n, kNone);
    std::vector<std::uint8_t> reached(n, 0);
    std::uint32_t reachedCount = 0;
    if (root != n) {
        std::vector<std::uint32_t> queue{root};
        reached[root] = 1;
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const std::uint32_t p = queue[head];
            for (const std::uint32_t c : children->of(p)) {
                if (c == n || c == root || reached[c] != 0) continue;
                if (agreed[c] != kNone && agreed[c] != p) continue;
                parentOf[c] = p;
                reached[c] = 1;
                queue.push_back(c);
            }
        }
        reachedCount = static_cast<std::uint32_t>(queue.size());
    }
    for (std::uint32_t c = 0; c < n; ++c) {
        if (c == root || parentOf[c] != kNone || listings[c] == 0) continue;
        parentOf[c] = agreed[c] != kNone ? agreed[c] : firstLister[c];
    }

    // Most files state one tree already: each listed node listed once, by the node its parentId names.
    bool oneTree = unknownChildren == 0 && !strayListings;
    for (std::uint32_t c = 0; c < n && oneTree; ++c) oneTree = listings[c] == 0 || (listings[c] == 1 && agreed[c] != kNone);

    // The lists keep each child once, under its parent; the parent links follow.
    std::vector<std::uint8_t> kept(oneTree ? 0 : n, 0);
    std::uint32_t rootListedBy = kNone;
    for (std::uint32_t p = 0; p < n && !oneTree; ++p) {
        Node& parent = nodes.at(p);
        const auto positions = children->of(p);
        const auto keeps = [&](std::uint32_t c) {
            if (c == n) return false;
            if (c == p) {
                links.add(parent, fmt::format("node {} lists itself as a child; that listing is left out", nodes.named(p)));
                return false;
            }
            if (c == root) {
                if (rootListedBy == kNone) rootListedBy = p;
                return false;
            }
            if (parentOf[c] != p || kept[c] != 0) return false;
            kept[c] = 1;
            return true;
        };
        std::size_t out = 0;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            if (keeps(positions[i])) parent.children[out++] = parent.children[i];
        }
        parent.children.resize(out);
    }
    for (std::uint32_t c = 0; c < n && !oneTree; ++c) {
        if (parentOf[c] == kNone) continue;
        Node& node = nodes.at(c);
        const std::uint64_t parentId = nodes.at(parentOf[c]).id;
        if (listings[c] > 1) {
            links.add(node, fmt::format("node {} is listed as a child {} times; it is placed once, under {}",
                                        nodes.named(c), listings[c], nodes.named(parentOf[c])));
        } else if (node.parentId && *node.parentId != parentId) {
            links.add(node, fmt::format("node {} names parent {}, but {} lists it as a child; it is placed there",
                                        nodes.named(c), *node.parentId, nodes.named(parentOf[c])));
        }
        node.parentId = parentId;
    }
    links.close("nodes whose children lists and parentId disagree are placed the same way");
    if (unknownChildren != 0) {
        diagnostics.warn("QV0103",
                         fmt::format("{} child id(s) name no node and are left out of the children lists (the first, "
                                     "{}, listed by {})",
                                     unknownChildren, unknownChildId, nodes.named(unknownChildAt)),
                         nodes.at(unknownChildAt).name);
    }

    if (root != n) {
        Node& rootNode = nodes.at(root);
        if (rootNode.parentId) {
            diagnostics.warn("QV0104",
                             fmt::format("root node {} names parent {}; it is read as the root, without a parent",
                                         nodes.named(root), *rootNode.parentId),
                             rootNode.name);
            rootNode.parentId.reset();
        }
        if (rootListedBy != kNone) {
            diagnostics.warn("QV0104",
                             fmt::format("root node {} is listed as a child of {}; that listing is left out",
                                         nodes.named(root), nodes.named(rootListedBy)),
                             rootNode.name);
        }
    }

    // What stays outside the root's tree: the tops of the pieces are named with the reason.
    std::string tops;
    std::size_t named = 0;
    std::uint32_t firstOutside = kNone;
    for (std::uint32_t c = 0; c < n; ++c) {
        if (reached[c] != 0 || root == n) continue;
        if (firstOutside == kNone) firstOutside = c;
        if (parentOf[c] != kNone) continue;
        Node& node = nodes.at(c);
        if (named++ < 3) {
            std::string why = "has no parent";
            if (node.parentId == node.id) {
                why = "names itself as its parent";
            } else if (node.parentId) {
                why = fmt::format("names parent {}, which is not in the scene", *node.parentId);
            }
            tops += fmt::format("{}node {} {}", tops.empty() ? "" : "; ", nodes.named(c), why);
        }
        node.parentId.reset();  // what it names is no node
    }
    if (firstOutside != kNone) {
        if (tops.empty()) tops = fmt::format("node {} lies in a loop of parents", nodes.named(firstOutside));
        diagnostics.warn("QV0105",
                         fmt::format("{} of {} nodes are not in the tree of the root node {} and are not drawn: {}",
                                     n - reachedCount, n, nodes.named(root), tops),
                         nodes.at(firstOutside).name);
    }
    return diagnostics;
}

}  // namespace quarvel::ir::semantic
