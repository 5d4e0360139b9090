/*
 * Checks how reconcileNodeLinks turns a scene's two descriptions of its tree, the children lists
 * and the parentId fields, into one consistent tree. Each table row gives the links as read, the
 * links expected afterwards and the warnings that report the changes. The function edits the scene
 * in place and returns its diagnostics, so a case builds a scene, runs it once and then inspects
 * both. A last test covers the limit on repeated warnings.
 */
#include "ir/node_tree_links.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::ir::semantic {
namespace {

using ::testing::HasSubstr;

// Negative, and therefore kept in a signed type, because 0 has to remain usable as a parent id:
// the "RootNamingAParent" case names parent 0.
constexpr std::int64_t kNoParent = -1;

// A node as a file gives it, or as it should come out: id, parentId (kNoParent: none), children.
struct Links {
    std::uint64_t id;
    std::int64_t parent;
    std::vector<std::uint64_t> children;
};

struct LinkCase {
    const char* name;
    std::uint64_t rootId;
    std::vector<Links> given;
    // May hold fewer nodes than the input. Nodes left out here aren't checked, so a row can show
    // just the links that matter to it.
    std::vector<Links> expected;
    std::vector<std::string> codes;  // of the warnings, in order
    std::string says;                // a part of the first warning
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

// Names each node "n" plus its id, which is what the expected messages quote, as in 'n3' (id 3).
// If an id is given twice, the later record replaces the earlier one.
Scene sceneOf(std::uint64_t rootId, const std::vector<Links>& nodes) {
    Scene s;
    s.rootId = rootId;
    for (const Links& l : nodes) {
        Node n;
        n.id = l.id;
        n.name = fmt::format("n{}", l.id);
        if (l.parent != kNoParent) n.parentId = static_cast<std::uint64_t>(l.parent);
        n.children = l.children;
        s.nodes.insert_or_assign(l.id, n);
    }
    return s;
}

class NodeTreeLinksTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(NodeTreeLinksTest, MakesOneTreeAndSaysWhatItChanged) {
    const LinkCase& c = GetParam();
    Scene s = sceneOf(c.rootId, c.given);
    const DiagnosticList d = reconcileNodeLinks(s);
    for (const Links& want : c.expected) {
        // at() throws when the id is gone, so a node dropped from the scene fails the case; nodes
        // outside the tree must stay in the map too.
        const Node& node = s.nodes.at(want.id);
        const std::optional<std::uint64_t> parent =
            want.parent == kNoParent ? std::nullopt : std::optional<std::uint64_t>(want.parent);
        EXPECT_EQ(node.parentId, parent) << node.name;
        EXPECT_EQ(node.children, want.children) << node.name;
    }
    std::vector<std::string> codes;
    for (const Diagnostic& x : d.items()) {
        EXPECT_EQ(x.severity, Diagnostic::Severity::Warning) << x.message;
        codes.push_back(x.code);
    }
    // Compares the whole list, so the number and order of warnings count as well. A row with no
    // codes demands that the repair be silent.
    EXPECT_EQ(codes, c.codes);
    if (!c.says.empty()) {
        // Stops the case before front() is called on an empty list, which would be undefined.
        ASSERT_FALSE(d.items().empty());
        EXPECT_THAT(d.items().front().message, HasSubstr(c.says));
    }
}

// In the case without a parentId, the root lists 3 before 2, so node 4 goes to 3; its count of 3
// is one mention by node 2 and two by node 3. Unknown children 99 and 98 share one warning, next
// to the one for the self-listing. Outside the root's tree, a parentId that names no node is
// cleared, while a loop of parents keeps its links and gets matching children lists.
INSTANTIATE_TEST_SUITE_P(
    Cases, NodeTreeLinksTest,
    ::testing::Values(
        // A relational converter: parents only. The lists are rebuilt in record order, silently.
        LinkCase{"ParentsOnly",
                 1,
                 {{1, kNoParent, {}}, {2, 1, {}}, {3, 2, {}}, {4, 2, {}}},
                 {{1, kNoParent, {2}}, {2, 1, {3, 4}}, {3, 2, {}}, {4, 2, {}}},
                 {},
                 ""},
        LinkCase{"ChildrenOnly",
                 1,
                 {{1, kNoParent, {3, 2}}, {2, kNoParent, {}}, {3, kNoParent, {}}},
                 {{1, kNoParent, {3, 2}}, {2, 1, {}}, {3, 1, {}}},
                 {},
                 ""},
        // A list names a node whose parentId names another: the list places it, and the link follows.
        LinkCase{"ParentIdDisagreesWithTheList",
                 1,
                 {{1, kNoParent, {2}}, {2, 1, {3, 4}}, {3, 1, {}}, {4, 2, {}}},
                 {{1, kNoParent, {2}}, {2, 1, {3, 4}}, {3, 2, {}}},
                 {"QV0103"},
                 "node 'n3' (id 3) names parent 1, but 'n2' (id 2) lists it as a child"},
        // Listed by two nodes: kept under the one its parentId names, even where the walk meets the
        // other first.
        LinkCase{"ListedTwiceTheParentIdDecides",
                 1,
                 {{1, kNoParent, {2, 3}}, {2, 1, {4}}, {3, 1, {4}}, {4, 3, {}}},
                 {{2, 1, {}}, {3, 1, {4}}, {4, 3, {}}},
                 {"QV0103"},
                 "node 'n4' (id 4) is listed as a child 2 times; it is placed once, under 'n3' (id 3)"},
        LinkCase{"ListedTwiceWithoutParentIdTheWalkDecides",
                 1,
                 {{1, kNoParent, {3, 2}}, {2, kNoParent, {4}}, {3, kNoParent, {4, 4}}, {4, kNoParent, {}}},
                 {{2, 1, {}}, {3, 1, {4}}, {4, 3, {}}},
                 {"QV0103"},
                 "listed as a child 3 times"},
        LinkCase{"SelfListingAndUnknownChildrenAreLeftOut",
                 1,
                 {{1, kNoParent, {2, 99, 98}}, {2, 1, {2}}},
                 {{1, kNoParent, {2}}, {2, 1, {}}},
                 {"QV0103", "QV0103"},
                 "node 'n2' (id 2) lists itself as a child"},
        LinkCase{"RootNamingAParent",
                 1,
                 {{1, 0, {}}},
                 {{1, kNoParent, {}}},
                 {"QV0104"},
                 "root node 'n1' (id 1) names parent 0; it is read as the root"},
        // The root listed below itself: a loop, cut at the root.
        LinkCase{"RootListedAsAChild",
                 1,
                 {{1, 2, {2}}, {2, 1, {1}}},
                 {{1, kNoParent, {2}}, {2, 1, {}}},
                 {"QV0104", "QV0104"},
                 ""},
        // Outside the root's tree: a node whose parent is no node (with its child), a loop of parents.
        LinkCase{"NodesOutsideTheTreeAreCounted",
                 1,
                 {{1, kNoParent, {}}, {5, 99, {}}, {6, 5, {}}},
                 {{5, kNoParent, {6}}, {6, 5, {}}},
                 {"QV0105"},
                 "2 of 3 nodes are not in the tree of the root node 'n1' (id 1) and are not drawn: node 'n5' (id 5) "
                 "names parent 99, which is not in the scene"},
        LinkCase{"ALoopOfParents",
                 1,
                 {{1, kNoParent, {}}, {5, 6, {}}, {6, 5, {}}},
                 {{5, 6, {6}}, {6, 5, {5}}},
                 {"QV0105"},
                 "node 'n5' (id 5) lies in a loop of parents"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NodeTreeLinksTest, TheLastOfManyWarningsCountsTheRest) {
    std::vector<Links> nodes{{1, kNoParent, {2}}, {2, 1, {}}};
    // Ids 3 to 22 make 20 nodes that node 2 lists while their parentId names node 1, so each one
    // is a disagreement.
    for (std::uint64_t id = 3; id < 23; ++id) {
        // Indexed afresh on each pass, because the push_back below can reallocate the vector and
        // would leave a stored reference dangling.
        nodes[1].children.push_back(id);
        nodes.push_back({id, 1, {}});
    }
    Scene s = sceneOf(1, nodes);
    const DiagnosticList d = reconcileNodeLinks(s);
    // Eight nodes get a warning of their own and the ninth entry sums up the others: 20 - 8 = 12.
    // Stopping here on a wrong count also protects back() from an empty list.
    ASSERT_EQ(d.size(), 9u);
    EXPECT_EQ(d.items().back().message,
              "12 more nodes whose children lists and parentId disagree are placed the same way");
}

}  // namespace
}  // namespace quarvel::ir::semantic
