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

// The two sides of the links, read once into tables by node position, and the one tree made of them.
class TreeLinks {
public:
    explicit TreeLinks(Scene& scene)
        : nodes_(scene), n_(nodes_.size()), root_(nodes_.of(scene.rootId)), links_(diagnostics_, "QV0103") {}

    DiagnosticList reconcile() {
        if (n_ == 0) return {};
        countListings();
        if (listUnlistedNodes()) children_ = std::make_unique<ChildPositions>(nodes_);
        chooseParents();
        if (!alreadyOneTree()) {
            rewriteLists();
            rewriteParentLinks();
        }
        links_.close("nodes whose children lists and parentId disagree are placed the same way");
        reportUnknownChildren();
        reportRoot();
        reportOutside();
        return std::move(diagnostics_);
    }

private:
    // Where each parentId points, who lists whom and how often (self-listings and listings of the root
    // aside), the first lister, and a lister that the node's parentId agrees with.
    void countListings() {
        stated_.assign(n_, kNone);
        for (std::uint32_t c = 0; c < n_; ++c) {
            if (const auto& parentId = nodes_.at(c).parentId) stated_[c] = nodes_.of(*parentId);
        }
        listings_.assign(n_, 0);
        firstLister_.assign(n_, kNone);
        agreed_.assign(n_, kNone);
        children_ = std::make_unique<ChildPositions>(nodes_);
        for (std::uint32_t p = 0; p < n_; ++p) {
            const auto positions = children_->of(p);
            for (std::size_t i = 0; i < positions.size(); ++i) {
                const std::uint32_t c = positions[i];
                if (c == n_) {
                    if (unknownChildren_++ == 0) {
                        unknownChildAt_ = p;
                        unknownChildId_ = nodes_.at(p).children[i];
                    }
                    continue;
                }
                if (c == p || c == root_) {
                    strayListings_ = true;
                    continue;
                }
                if (listings_[c]++ == 0) firstLister_[c] = p;
                if (agreed_[c] == kNone && stated_[c] == p) agreed_[c] = p;
            }
        }
    }

    // Nodes no list names join the list of the node their parentId names; true when any did.
    bool listUnlistedNodes() {
        bool listed = false;
        for (std::uint32_t c = 0; c < n_; ++c) {
            if (c == root_ || listings_[c] != 0) continue;
            const std::uint32_t p = stated_[c];
            if (p == kNone || p == n_ || p == c) continue;
            nodes_.at(p).children.push_back(nodes_.at(c).id);
            listings_[c] = 1;
            firstLister_[c] = agreed_[c] = p;
            listed = true;
        }
        return listed;
    }

    // One parent each: the walk from the root takes a node at the first listing it meets, unless the
    // node's parentId agrees with another of its listers; a node the walk does not reach, under the
    // lister its parentId agrees with, else the first.
    void chooseParents() {
        parentOf_.assign(n_, kNone);
        reached_.assign(n_, 0);
        if (root_ != n_) {
            std::vector<std::uint32_t> queue{root_};
            reached_[root_] = 1;
            for (std::size_t head = 0; head < queue.size(); ++head) {
                const std::uint32_t p = queue[head];
                for (const std::uint32_t c : children_->of(p)) {
                    if (c == n_ || c == root_ || reached_[c] != 0) continue;
                    if (agreed_[c] != kNone && agreed_[c] != p) continue;
                    parentOf_[c] = p;
                    reached_[c] = 1;
                    queue.push_back(c);
                }
            }
            reachedCount_ = static_cast<std::uint32_t>(queue.size());
        }
        for (std::uint32_t c = 0; c < n_; ++c) {
            if (c == root_ || parentOf_[c] != kNone || listings_[c] == 0) continue;
            parentOf_[c] = agreed_[c] != kNone ? agreed_[c] : firstLister_[c];
        }
    }

    // Most files state one tree already: each listed node listed once, by the node its parentId names.
    [[nodiscard]] bool alreadyOneTree() const {
        if (unknownChildren_ != 0 || strayListings_) return false;
        for (std::uint32_t c = 0; c < n_; ++c) {
            if (listings_[c] > 1 || (listings_[c] == 1 && agreed_[c] == kNone)) return false;
        }
        return true;
    }

    // The lists keep each child once, under its parent.
    void rewriteLists() {
        std::vector<std::uint8_t> kept(n_, 0);
        for (std::uint32_t p = 0; p < n_; ++p) {
            Node& parent = nodes_.at(p);
            const auto keeps = [&](std::uint32_t c) {
                if (c == n_) return false;
                if (c == p) {
                    links_.add(parent,
                               fmt::format("node {} lists itself as a child; that listing is left out", nodes_.named(p)));
                    return false;
                }
                if (c == root_) {
                    if (rootListedBy_ == kNone) rootListedBy_ = p;
                    return false;
                }
                if (parentOf_[c] != p || kept[c] != 0) return false;
                kept[c] = 1;
                return true;
            };
            const auto positions = children_->of(p);
            std::size_t out = 0;
            for (std::size_t i = 0; i < positions.size(); ++i) {
                if (keeps(positions[i])) parent.children[out++] = parent.children[i];
            }
            parent.children.resize(out);
        }
    }

    // The parent links follow the lists, each change named.
    void rewriteParentLinks() {
        for (std::uint32_t c = 0; c < n_; ++c) {
            if (parentOf_[c] == kNone) continue;
            Node& node = nodes_.at(c);
            const std::uint64_t parentId = nodes_.at(parentOf_[c]).id;
            if (listings_[c] > 1) {
                links_.add(node, fmt::format("node {} is listed as a child {} times; it is placed once, under {}",
                                             nodes_.named(c), listings_[c], nodes_.named(parentOf_[c])));
            } else if (node.parentId && *node.parentId != parentId) {
                links_.add(node, fmt::format("node {} names parent {}, but {} lists it as a child; it is placed there",
                                             nodes_.named(c), *node.parentId, nodes_.named(parentOf_[c])));
            }
            node.parentId = parentId;
        }
    }

    void reportUnknownChildren() {
        if (unknownChildren_ == 0) return;
        diagnostics_.warn("QV0103",
                          fmt::format("{} child id(s) name no node and are left out of the children lists (the first, "
                                      "{}, listed by {})",
                                      unknownChildren_, unknownChildId_, nodes_.named(unknownChildAt_)),
                          nodes_.at(unknownChildAt_).name);
    }

    // The root has no parent.
    void reportRoot() {
        if (root_ == n_) return;
        Node& root = nodes_.at(root_);
        if (root.parentId) {
            diagnostics_.warn("QV0104",
                              fmt::format("root node {} names parent {}; it is read as the root, without a parent",
                                          nodes_.named(root_), *root.parentId),
                              root.name);
            root.parentId.reset();
        }
        if (rootListedBy_ != kNone) {
            diagnostics_.warn("QV0104",
                              fmt::format("root node {} is listed as a child of {}; that listing is left out",
                                          nodes_.named(root_), nodes_.named(rootListedBy_)),
                              root.name);
        }
    }

    // What stays outside the root's tree: the tops of the pieces are named with the reason, and their
    // parent links, which name no node, are cleared.
    void reportOutside() {
        if (root_ == n_) return;  // the build says that the root is missing
        std::string tops;
        std::size_t named = 0;
        std::uint32_t firstOutside = kNone;
        for (std::uint32_t c = 0; c < n_; ++c) {
            if (reached_[c] != 0) continue;
            if (firstOutside == kNone) firstOutside = c;
            if (parentOf_[c] != kNone) continue;
            Node& node = nodes_.at(c);
            if (named++ < 3) {
                std::string why = "has no parent";
                if (node.parentId == node.id) {
                    why = "names itself as its parent";
                } else if (node.parentId) {
                    why = fmt::format("names parent {}, which is not in the scene", *node.parentId);
                }
                tops += fmt::format("{}node {} {}", tops.empty() ? "" : "; ", nodes_.named(c), why);
            }
            node.parentId.reset();
        }
        if (firstOutside == kNone) return;
        if (tops.empty()) tops = fmt::format("node {} lies in a loop of parents", nodes_.named(firstOutside));
        diagnostics_.warn("QV0105",
                          fmt::format("{} of {} nodes are not in the tree of the root node {} and are not drawn: {}",
                                      n_ - reachedCount_, n_, nodes_.named(root_), tops),
                          nodes_.at(firstOutside).name);
    }

    const Positions nodes_;
    const std::uint32_t n_;
    const std::uint32_t root_;  // n_ when the root id names no node
    DiagnosticList diagnostics_;
    LinkReport links_;
    std::unique_ptr<ChildPositions> children_;
    std::vector<std::uint32_t> stated_;  // position of each parentId: kNone without one, n_ for no node
    std::vector<std::uint32_t> listings_, firstLister_, agreed_;
    std::vector<std::uint32_t> parentOf_;
    std::vector<std::uint8_t> reached_;
    std::uint32_t reachedCount_ = 0;
    std::uint64_t unknownChildren_ = 0;
    std::uint32_t unknownChildAt_ = kNone;
    std::uint64_t unknownChildId_ = 0;
    bool strayListings_ = false;  // a node listing itself, or the root listed
    std::uint32_t rootListedBy_ = kNone;
};

}  // namespace

DiagnosticList reconcileNodeLinks(Scene& scene) { return TreeLinks(scene).reconcile(); }

}  // namespace quarvel::ir::semantic
