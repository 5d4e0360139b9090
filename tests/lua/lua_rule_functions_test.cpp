// The script functions keep, drop, rule and defaults.

#include "lua_test_support.hpp"
#include "support/predicate_printer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quarvel::config::test {
namespace {

using quarvel::test::printPredicate;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The tests here pass short scripts to evaluate and check two things together: the diagnostics, as
// text and in order, and the configuration that results. Most are tables of cases in which a bad
// argument costs either the whole rule or just the faulty part, and the expected values mark where
// that line runs. Predicates are compared in printed form, so `{'is_leaf', 'tag.detector'}`
// appears as one `or`, while a list of one entry appears without it. Positions in parse errors
// count from 0: in 'name ~' the '~' is at 5.
TEST(LuaKeepFunction, PredicateListVariants) {
    const struct {
        const char* argument;
        const char* predicate;  // nullptr: no rule
        std::vector<std::string> diagnostics;
    } cases[] = {
        {"'name ~= \"pipe*\"'", "name~\"pipe*\"", {}},
        {"{'is_leaf', 'tag.detector'}", "or(is_leaf, tag.detector)", {}},
        {"{'is_leaf'}", "is_leaf", {}},
        {"{}", nullptr, {"W QV0006 keep: empty predicate list \u2014 entry skipped @ keep"}},
        {"3", nullptr, {"E QV0001 keep: expected a predicate string or list of strings @ keep"}},
        {"nil", nullptr, {"E QV0001 keep: expected a predicate string or list of strings @ keep"}},
        {"{'is_leaf', 3, 'oops ('}", nullptr, {"E QV0001 keep: predicate list entry 2 must be a string @ keep"}},
        {"{'is_leaf', x = 'y'}", nullptr, {"E QV0001 keep: expected an array of predicate strings @ keep"}},
        {"{'name ~', 'is_leaf'}",
         nullptr,
         {"E QV0001 failed to parse predicate expression 'name ~': unexpected '~' at position 5; did you mean "
          "'~='? @ keep"}},
    };
    for (const auto& c : cases) {
        const auto result = evaluate(std::string("keep(") + c.argument + ")");
        EXPECT_THAT(describe(result.diagnostics), ElementsAreArray(c.diagnostics)) << c.argument;
        if (c.predicate == nullptr) {
            EXPECT_THAT(result.config.selectionRules, IsEmpty()) << c.argument;
        } else if (result.config.selectionRules.size() == 1) {
            EXPECT_EQ(printPredicate(result.config.selectionRules[0].predicate), c.predicate) << c.argument;
        } else {
            ADD_FAILURE() << c.argument << ": expected one rule";
        }
    }
}

TEST(LuaKeepFunction, KeepAndDropInterleaveInCallOrder) {
    const auto result = evaluate("keep('is_leaf')\ndrop('true')\nkeep('false')");
    // Keeps and drops go into one list, so the order between the two kinds survives. The size
    // check is fatal because the loop below indexes three entries.
    ASSERT_EQ(result.config.selectionRules.size(), 3u);
    const SelectionAction expected[] = {SelectionAction::Keep, SelectionAction::Drop, SelectionAction::Keep};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(result.config.selectionRules[i].action, expected[i]);
        EXPECT_FALSE(result.config.selectionRules[i].scope.has_value());
    }
    EXPECT_EQ(printPredicate(result.config.selectionRules[1].predicate), "true");
}

TEST(LuaRuleFunction, MatchDecidesWhetherTheRuleIsKept) {
    // An empty list or a predicate that fails to parse discards the whole rule, material included.
    // A `match` of the wrong type loses only the match: the rule is still added, without a
    // predicate, and the error is placed at `rule` rather than `rule.match`. Position 8 in 'name
    // ~= ' is the end of its eight characters.
    const struct {
        const char* options;
        bool appended;
        std::vector<std::string> diagnostics;
    } cases[] = {
        {"{}", true, {}},
        {"{match = {}, material = 'steel'}", false,
         {"W QV0006 rule.match: empty predicate list \u2014 entry skipped @ rule.match"}},
        {"{match = 'name ~= ', material = 'steel'}", false,
         {"E QV0001 failed to parse predicate expression 'name ~= ': expected string after operator at position 8 "
          "@ rule.match"}},
        {"{match = 5, material = 'steel'}", true,
         {"E QV0001 rule.match: expected a predicate string or list of strings @ rule"}},
    };
    for (const auto& c : cases) {
        const auto result = evaluate(std::string("rule") + c.options);
        EXPECT_THAT(describe(result.diagnostics), ElementsAreArray(c.diagnostics)) << c.options;
        ASSERT_EQ(result.config.rules.size(), c.appended ? 1u : 0u) << c.options;
        if (c.appended) {
            EXPECT_FALSE(result.config.rules[0].match.has_value()) << c.options;
        }
    }
}

TEST(LuaRuleFunction, ReadsEveryPartAndReportsInOrder) {
    const auto result = evaluate(R"(
        rule{match = {"is_leaf", "material ~= \"Pb*\""}, material = "steel", colour = 1,
             tessellation = {merge_descendants = true, fallback = "BBOX", bogus = 1, skip_geometry = "yes"},
             extras = {label = "calo"}}
    )");
    // Unknown keys of the outer table come first, then those of the nested one, then the values
    // that were refused. The expected order is not the order of the keys in the script.
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre("W QV0005 rule: unknown key 'colour' @ rule",
                            "W QV0005 rule.tessellation: unknown key 'bogus' @ rule.tessellation",
                            "W QV0005 rule.tessellation: 'skip_geometry' must be a boolean, not the string 'yes'; the "
                            "value is ignored @ /cfg/main.lua:2",
                            "E QV0001 unknown fallback 'BBOX'; expected skip, bbox, or fail @ rule.tessellation"));
    // None of the four reports costs the rule. A refused value leaves its field unset, and its
    // neighbours in the same table, such as `merge_descendants`, are still read.
    ASSERT_EQ(result.config.rules.size(), 1u);
    const Rule& rule = result.config.rules[0];
    EXPECT_EQ(printPredicate(*rule.match), "or(is_leaf, material~\"Pb*\")");
    EXPECT_EQ(rule.material, "steel");
    ASSERT_TRUE(rule.tessellation.has_value());
    EXPECT_EQ(rule.tessellation->mergeDescendants, true);
    EXPECT_FALSE(rule.tessellation->skipGeometry.has_value());
    EXPECT_FALSE(rule.tessellation->fallback.has_value());
    EXPECT_EQ(rule.extras, nlohmann::json({{"label", "calo"}}));
}

TEST(LuaRuleFunction, TessellationTables) {
    const struct {
        const char* table;
        // No value means that the number was refused with a diagnostic. Halves round away from
        // zero, so 12.5 gives 13 and -2.5 gives -3. The accepted range is that of 64-bit integers,
        // and the result is then cut to 32 bits: 2^32 + 5 is 4294967301, whose low half is 5. The
        // string '12' is not converted.
        std::optional<std::int32_t> segments;
    } cases[] = {
        {"{max_segments_circle = 12.5}", 13},   {"{max_segments_circle = 12.4}", 12},
        {"{max_segments_circle = -2.5}", -3},   {"{max_segments_circle = '12'}", std::nullopt},
        {"{max_segments_circle = 2^32 + 5}", 5},  // the low 32 bits, for floats as for integers
        {"{max_segments_circle = (1 << 32) + 5}", 5},
        {"{max_segments_circle = 1e300}", std::nullopt},
        {"{max_segments_circle = math.huge}", std::nullopt},
        {"{max_segments_circle = 0/0}", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = evaluate(std::string("rule{tessellation = ") + c.table + "}");
        const auto refused = HasSubstr("'max_segments_circle' must be a number within the 64-bit integer range, not ");
        if (c.segments) {
            EXPECT_THAT(describe(result.diagnostics), IsEmpty()) << c.table;
        } else {
            EXPECT_THAT(describe(result.diagnostics), ElementsAre(refused)) << c.table;
        }
        ASSERT_EQ(result.config.rules.size(), 1u);
        // The table is present even when its one value was refused, which differs from a
        // `tessellation` that is no table, tested below.
        ASSERT_TRUE(result.config.rules[0].tessellation.has_value()) << c.table;
        EXPECT_EQ(result.config.rules[0].tessellation->maxSegmentsCircle, c.segments) << c.table;
    }

    // A part that is not a table is a warning and is skipped whole, so the rule is added with both
    // fields unset.
    const auto ignored = evaluate("rule{tessellation = 'fine', extras = 5}");
    EXPECT_THAT(describe(ignored.diagnostics),
                ElementsAre("W QV0005 rule: 'tessellation' must be a table, not the string 'fine'; the value is "
                            "ignored @ /cfg/main.lua:1",
                            "W QV0005 rule: 'extras' must be a table, not the integer 5; the value is ignored @ "
                            "/cfg/main.lua:1"));
    ASSERT_EQ(ignored.config.rules.size(), 1u);
    EXPECT_FALSE(ignored.config.rules[0].tessellation.has_value());
    EXPECT_FALSE(ignored.config.rules[0].extras.has_value());
}

nlohmann::json extrasOf(const std::string& table) {
    const auto result = evaluate("rule{extras = " + table + "}");
    EXPECT_THAT(describe(result.diagnostics), IsEmpty()) << table;
    // The text turns into a JSON string, which equals none of the objects and arrays expected
    // here, so a missing rule or missing extras fails the caller's comparison.
    if (result.config.rules.size() != 1 || !result.config.rules[0].extras) return "no extras";
    return *result.config.rules[0].extras;
}

TEST(LuaRuleFunction, ExtrasBecomeJson) {
    using nlohmann::json;
    // An empty table becomes an object and not an array, and a function, which JSON cannot hold,
    // becomes null under its key.
    EXPECT_EQ(extrasOf("{a = 1, b = {1, 2}, c = {}, d = 0.5, e = true, f = print, g = 's'}"),
              json::parse(R"({"a": 1, "b": [1, 2], "c": {}, "d": 0.5, "e": true, "f": null, "g": "s"})"));
    // Checked separately because JSON comparison treats 1 and 1.0 as equal, so the test above
    // would not notice an integer turned into a float.
    EXPECT_TRUE(extrasOf("{a = 1}")["a"].is_number_integer());
    // A sequence with a hole is an object keyed by the indices.
    EXPECT_EQ(extrasOf("{1, nil, 3}"), json::parse(R"({"1": 1, "3": 3})"));
    // Number keys are rounded; keys no integer holds, and keys of other types, are left out.
    EXPECT_EQ(extrasOf("{[1.5] = 'x', [-2.5] = 'y', [2^70] = 'z', [math.huge] = 'w', [true] = 'v', k = 1}"),
              json::parse(R"({"2": "x", "-3": "y", "k": 1})"));
}

TEST(LuaRuleFunction, ExtrasThatContainThemselvesOrNestTooDeeplyAreDropped) {
    // The second script wraps an empty table 150 times, well past the 100 levels allowed. Both
    // scripts also set a material, to show that only the extras are lost.
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"local t = {a = 1}\nt.self = t\nrule{material = 'm', extras = t}", "extras: a table contains itself"},
        {"local t = {}\nfor i = 1, 150 do t = {t} end\nrule{material = 'm', extras = t}",
         "extras: tables nested deeper than 100 levels"},
    };
    for (const auto& c : cases) {
        const auto result = evaluate(c.script);
        // Exactly one diagnostic is expected, so giving up deep inside must not add a report for
        // each level on the way out.
        EXPECT_THAT(describe(result.diagnostics), ElementsAre(std::string("E QV0001 ") + c.message + " @ rule.extras"));
        ASSERT_EQ(result.config.rules.size(), 1u);
        EXPECT_EQ(result.config.rules[0].material, "m");
        EXPECT_FALSE(result.config.rules[0].extras.has_value());
    }
    // The same table twice, side by side, is no cycle.
    EXPECT_EQ(extrasOf("(function() local s = {1} return {s, s} end)()"), nlohmann::json::parse("[[1], [1]]"));
}

TEST(LuaDefaultsFunction, EachPartReplacesItsCounterpartWhole) {
    // The second call has a `tessellation` and no `extras`, the third the reverse, so the test
    // shows both that a given part replaces the earlier one and that an absent part leaves it
    // alone.
    const auto result = evaluate(R"(
        defaults{tessellation = {skip_geometry = true, fallback = "skip"}, extras = {a = 1}}
        defaults{tessellation = {max_segments_circle = 32, fallback = "BBOX"}, other = 1}
        defaults{extras = {b = 2}}
    )");
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre("W QV0005 defaults: unknown key 'other' @ defaults",
                            "E QV0001 unknown fallback 'BBOX'; expected skip, bbox, or fail @ defaults.tessellation"));
    const auto& tessellation = result.config.defaults.tessellation;
    // The first call set this to true; the second did not mention it, and replacing the table
    // whole clears it.
    EXPECT_FALSE(tessellation.skipGeometry.has_value());
    // The refused "BBOX" leaves the fallback unset and does not bring back "skip" from the first
    // call.
    EXPECT_FALSE(tessellation.fallback.has_value());
    EXPECT_EQ(tessellation.maxSegmentsCircle, 32);
    // The key `a` from the first call is gone, as extras are not merged key by key.
    EXPECT_EQ(result.config.defaults.extras, nlohmann::json({{"b", 2}}));
}

}  // namespace
}  // namespace quarvel::config::test
