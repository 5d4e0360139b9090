/*
 * Checks node predicates in two ways: expressions are compiled and asked about three fixed node
 * views, and the connectives are built directly from ready-made predicates. Two of the views point
 * to the same tag map, so it must be defined before them and outlive them. The later tests pin
 * down when work happens: a compiled predicate must not depend on its expression, a valueless
 * expression fails while compiling, and a connective stops once its answer is settled.
 */
#include "selection/predicate.hpp"

#include "selection/selection_test_scene.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <variant>

namespace quarvel::selection {
namespace {

using namespace config;

const ir::semantic::TagMap kCellTags{{"detector", "ecal"}, {"flag", ""}};

// Views of three kinds of node: a tagged leaf, an inner node without a material, a node without tags.
const NodeView kCell{"Cell_1", "/world/ecal/Cell_1", "PbWO4", true, &kCellTags};
const NodeView kBare{"ecal", "/world/ecal", "", false, &kCellTags};
const NodeView kNoTags{"Cell_2", "/world/ecal/Cell_2", "PbWO4", true, nullptr};

// Expected answers stand in the order kCell, kBare, kNoTags; `what` names the row when a check
// fails.
struct ExprCase {
    const char* what;
    PredicateExpr expr;
    bool cell, bare, noTags;
};

TEST(CompilePredicateTest, AnswersForEachAlternative) {
    const std::vector<ExprCase> cases{
        {"name glob", NameGlobPredicate{"Cell_*"}, true, false, true},
        {"path glob", PathGlobPredicate{"/world/*"}, false, true, false},
        {"path glob across", PathGlobPredicate{"**/Cell_2"}, false, false, true},
        {"material glob", MaterialGlobPredicate{"PbWO4"}, true, false, true},
        {"material '**' on none", MaterialGlobPredicate{"**"}, true, true, true},
        {"material '*' on none", MaterialGlobPredicate{"*"}, true, true, true},
        {"material needing a byte", MaterialGlobPredicate{"*x*"}, false, false, false},
        {"tag present", TagPredicate{"detector", std::nullopt}, true, true, false},
        {"tag value", TagPredicate{"detector", "ecal"}, true, true, false},
        {"tag other value", TagPredicate{"detector", "hcal"}, false, false, false},
        {"tag longer value", TagPredicate{"detector", "ecal2"}, false, false, false},
        {"tag shorter value", TagPredicate{"detector", "eca"}, false, false, false},
        {"tag empty value", TagPredicate{"flag", std::nullopt}, true, true, false},
        {"tag missing", TagPredicate{"layer", std::nullopt}, false, false, false},
        {"not tag", makeNot(TagPredicate{"detector", std::nullopt}), false, false, true},
        {"leaf", IsLeafPredicate{}, true, false, true},
        {"true", BoolPredicate{true}, true, true, true},
        {"false", BoolPredicate{false}, false, false, false},
        {"empty and", makeAnd({}), true, true, true},
        {"empty or", makeOr({}), false, false, false},
        {"and", makeAnd({IsLeafPredicate{}, MaterialGlobPredicate{"Pb*"}, TagPredicate{"flag", ""}}), true, false, false},
        {"or", makeOr({NameGlobPredicate{"ecal"}, TagPredicate{"missing", std::nullopt}}), false, true, false},
        {"nested", makeNot(makeOr({makeAnd({IsLeafPredicate{}, makeNot(NameGlobPredicate{"*_2"})}), BoolPredicate{false}})),
         false, true, true},
    };
    for (const auto& c : cases) {
        const Predicate p = compilePredicate(c.expr);
        EXPECT_EQ(p(kCell), c.cell) << c.what;
        EXPECT_EQ(p(kBare), c.bare) << c.what;
        EXPECT_EQ(p(kNoTags), c.noTags) << c.what;
    }
}

TEST(CompilePredicateTest, OutlivesItsExpression) {
    Predicate copy;
    {
        // Strings of 40 characters exceed the small-string buffer of the usual standard libraries,
        // so their text is on the heap and freed with the expression; a predicate that merely
        // viewed it would read freed memory.
        auto expr = std::make_unique<PredicateExpr>(
            makeAnd({NameGlobPredicate{std::string(40, 'x') + "*"}, TagPredicate{std::string(40, 'k'), std::string(40, 'v')}}));
        const Predicate p = compilePredicate(*expr);
        copy = p;
    }
    const ir::semantic::TagMap tags{{std::string(40, 'k'), std::string(40, 'v')}};
    EXPECT_TRUE(copy({std::string(41, 'x'), "", "", false, &tags}));
    EXPECT_FALSE(copy({std::string(39, 'x'), "", "", false, &tags}));
}

TEST(CompilePredicateTest, ValuelessExpressionAtAnyDepthThrows) {
    const PredicateExpr broken = test::valuelessPredicate();
    ASSERT_TRUE(broken.valueless_by_exception());
    EXPECT_THROW((void)compilePredicate(broken), std::bad_variant_access);
    // The constant true would settle the or at evaluation, yet compiling alone has to throw, so
    // operands behind a deciding one are compiled too.
    EXPECT_THROW((void)compilePredicate(makeOr({BoolPredicate{true}, makeNot(broken)})), std::bad_variant_access);
}

TEST(ConnectivesTest, StopAtTheFirstDecidingOperand) {
    int calls = 0;
    const auto counted = [&calls](bool answer) {
        return Predicate([&calls, answer](const NodeView&) {
            ++calls;
            return answer;
        });
    };
    EXPECT_FALSE(makeAndPredicate({counted(true), counted(false), counted(true)})(kCell));
    EXPECT_EQ(calls, 2);
    calls = 0;
    EXPECT_TRUE(makeOrPredicate({counted(false), counted(true), counted(false)})(kCell));
    EXPECT_EQ(calls, 2);
    // No operand decides in these two calls, so each runs both of its operands: 2 + 2 = 4 without
    // a reset in between.
    calls = 0;
    EXPECT_TRUE(makeAndPredicate({counted(true), counted(true)})(kCell));
    EXPECT_FALSE(makeOrPredicate({counted(false), counted(false)})(kCell));
    EXPECT_EQ(calls, 4);
}

TEST(ConnectivesTest, EmptyOperandIsBadCall) {
    // Building and calling share one statement, so the check holds whichever of the two throws.
    EXPECT_THROW((void)makeNotPredicate(Predicate{})(kCell), std::bad_function_call);
    EXPECT_THROW((void)makeAndPredicate({Predicate{}})(kCell), std::bad_function_call);
}

}  // namespace
}  // namespace quarvel::selection
