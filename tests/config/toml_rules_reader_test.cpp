/*
 * Checks how parsed TOML becomes selection rules, rules, defaults, predicates and JSON, and which
 * diagnostics come with them. Most tests feed a TOML string through buildConfigModel and compare a
 * compact text rendering of the result, so a case is one input beside its expected lines. The
 * predicate table tests mostly call predicateFromTable directly with a context string of their
 * own, and the last test calls tomlToJson alone. Expected texts include line and column, so
 * changing the spacing of an input shifts the numbers that belong to it.
 */
#include "config/predicate_expression.hpp"
#include "config/predicate_table.hpp"
#include "config/rule_vocabulary.hpp"
#include "config/toml_config_reader.hpp"
#include "config/toml_to_json.hpp"
#include "config_test_support.hpp"
#include "support/predicate_printer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace quarvel::config {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::describe;
using quarvel::test::printPredicate;

ConfigLoadResult read(std::string_view text) {
    return buildConfigModel(toml::parse(text));
}

// Shows just the settings that are present, in a fixed order: the flags as kTessellationFlags
// lists them, then max_segments_circle, then fallback. The order of keys in the TOML therefore has
// no effect on the expected text.
std::string show(const TessellationOverrides& t) {
    std::vector<std::string> parts;
    for (const auto& flag : kTessellationFlags) {
        // The condition tests whether the optional holds a value, not whether the flag is true, so
        // merge_descendants = 0 still prints as merge_descendants=false. The parentheses in the
        // last argument are needed because unary * binds tighter than .* does.
        if (t.*flag.field) parts.push_back(fmt::format("{}={}", flag.key, *(t.*flag.field)));
    }
    if (t.maxSegmentsCircle) parts.push_back(fmt::format("max_segments_circle={}", *t.maxSegmentsCircle));
    if (t.fallback) parts.push_back(fmt::format("fallback={}", fallbackModeName(*t.fallback)));
    // The outer doubled braces are literal ones, so a table with nothing set prints as "{}". That
    // keeps an empty tessellation table distinct from a missing one, for which outcome() prints
    // nothing.
    return fmt::format("{{{}}}", fmt::join(parts, " "));
}

// "keep name~"a" scope=w/*" per selection rule, "match=... material=... tessellation={...} extras=..."
// (present fields only) per rule, then the diagnostics.
std::vector<std::string> outcome(const ConfigLoadResult& result) {
    // Rules and diagnostics are gathered in separate passes, so the lines do not show which rule a
    // diagnostic came from. Two selection rules with one bad value each give both rule lines first
    // and then both warnings, in the order they were recorded.
    std::vector<std::string> lines;
    for (const auto& rule : result.config.selectionRules) {
        lines.push_back(fmt::format("{} {}{}", rule.action == SelectionAction::Keep ? "keep" : "drop",
                                    printPredicate(rule.predicate), rule.scope ? " scope=" + *rule.scope : ""));
    }
    for (const auto& rule : result.config.rules) {
        // Starting with the word "rule" gives a rule without fields a line of its own, so `rules =
        // [{}]` yields "rule" and can be told apart from a rule that was left out, which yields no
        // line.
        std::vector<std::string> parts{"rule"};
        if (rule.match) parts.push_back("match=" + printPredicate(*rule.match));
        if (rule.material) parts.push_back("material=" + *rule.material);
        if (rule.tessellation) parts.push_back("tessellation=" + show(*rule.tessellation));
        // The JSON dump lists object keys in sorted order, so extras written as b then a are
        // expected as a then b.
        if (rule.extras) parts.push_back("extras=" + rule.extras->dump());
        lines.push_back(fmt::format("{}", fmt::join(parts, " ")));
    }
    for (auto& line : describe(result.diagnostics)) lines.push_back(std::move(line));
    return lines;
}

// One input document and the complete list of lines outcome() must give for it.
struct Case {
    std::string toml;
    std::vector<std::string> expected;
};

// Compares whole vectors, so an extra diagnostic, a missing one or a different order fails the
// case. The check is non-fatal and prints the TOML, so the later cases still run and a failure can
// be traced to its input.
void expectOutcomes(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(outcome(read(c.toml)), c.expected) << c.toml;
}

// Expected when a selection rule ends up with no predicate from either key. After a bad array
// entry or a bad predicate table it follows the error that names the cause, so such a rule gives
// two diagnostics. An array without any usable string gets the QV0006 warning instead, and not
// this error.
const std::string kNeedsKey = "E QV0001 selection_rule must have either a 'keep_if' or 'drop_if' field @ ";

// Positions point at the offending value, not at its key: in `selection_rules = [{ keep_if = 3`
// the text before the 3 is 31 characters long, hence column 32. Indexes such as keep_if[1] count
// the elements as written, including those passed over, so they can be matched to the file
// directly.
TEST(TomlRulesReaderTest, SelectionRules) {
    expectOutcomes({
        // keep_if is searched first; once read, drop_if is not looked at
        {R"(selection_rules = [{ keep_if = "is_leaf", drop_if = "((" }])", {"keep is_leaf"}},
        // a value of another type is passed over, with a warning
        {R"(selection_rules = [{ keep_if = 3, drop_if = "name ~= \"x\"" }])",
         {R"(drop name~"x")", "W QV0005 selection_rules: 'keep_if' must be a string, an array of strings or a table, not the integer 3; the value is ignored @ line 1, column 32"}},
        {R"(selection_rules = [{ drop_if = { type = "tag", key = "k" }, scope = "world/*" }])",
         {"drop tag.k scope=world/*"}},
        {R"(selection_rules = [{ keep_if = "true", scope = 5 }])",
         {"keep true", "W QV0005 selection_rules: 'scope' must be a string, not the integer 5; the value is ignored @ line 1, column 48"}},
        // arrays: strings joined with or (one stands alone), other elements passed over with a warning
        {R"(selection_rules = [{ keep_if = ["is_leaf", 1, "true"] }, { keep_if = [2, "false"] }])",
         {"keep or(is_leaf, true)", "keep false", "W QV0005 selection_rules: 'keep_if[1]' must be a string, not the integer 1; the value is ignored @ line 1, column 44",
          "W QV0005 selection_rules: 'keep_if[0]' must be a string, not the integer 2; the value is ignored @ line 1, column 71"}},
        {R"(selection_rules = [{ keep_if = [] }, { drop_if = [1, 2.5] }])",
         {"W QV0006 'keep_if' is an empty array (all entries commented out?) -- rule will be skipped @ selection_rules",
          "W QV0005 selection_rules: 'drop_if[0]' must be a string, not the integer 1; the value is ignored @ line 1, column 51",
          "W QV0005 selection_rules: 'drop_if[1]' must be a string, not the number 2.5; the value is ignored @ line 1, column 54",
          "W QV0006 'drop_if' is an empty array (all entries commented out?) -- rule will be skipped @ selection_rules"}},
        // a string that does not parse keeps the rule, matching nothing; a bad array entry drops it
        {R"(selection_rules = [{ keep_if = "is_leaf &" }])",
         {"keep false",
          "E QV0001 failed to parse 'keep_if' expression: unexpected '&' at position 8; did you mean '&&'? @ "
          "selection_rules"}},
        {R"(selection_rules = [{ keep_if = ["is_leaf", "nope", "(("] }])",
         {"E QV0001 failed to parse 'keep_if' expression: unknown identifier 'nope' at position 0 @ selection_rules",
          kNeedsKey}},
        {R"(selection_rules = [{ keep_if = { type = "name_glob" } }])",
         {"E QV0001 name_glob predicate missing 'pattern' @ selection_rules", kNeedsKey}},
        // no usable key: neither, or both of other types
        {R"(selection_rules = [{ scope = "a" }, { keep_if = 1, drop_if = true }])",
         {kNeedsKey, "W QV0005 selection_rules: 'keep_if' must be a string, an array of strings or a table, not the integer 1; the value is ignored @ line 1, column 49",
          "W QV0005 selection_rules: 'drop_if' must be a string, an array of strings or a table, not the boolean true; the value is ignored @ line 1, column 62", kNeedsKey}},
        // non-table elements are skipped with a warning; unknown keys warn before anything else of the rule
        {R"(selection_rules = [1, "x", { zz = 1, keep_if = "(", aa = 2 }])",
         {"keep false", "W QV0005 <top-level>: 'selection_rules[0]' must be a table, not the integer 1; the value is ignored @ line 1, column 20",
          "W QV0005 <top-level>: 'selection_rules[1]' must be a table, not the string 'x'; the value is ignored @ line 1, column 23",
          "W QV0005 unknown key 'aa' @ selection_rules", "W QV0005 unknown key 'zz' @ selection_rules",
          "E QV0001 failed to parse 'keep_if' expression: unexpected end of expression @ selection_rules"}},
        {R"(selection_rules = { keep_if = "true" })",
         {"W QV0005 <top-level>: 'selection_rules' must be an array, not a table; the value is ignored @ line 1, column 19"}},
    });
}

// A rule without a match applies to every node, so a match that fails to parse must take the whole
// rule with it; keeping the rule without its match would widen it to everything. This differs from
// selection rules, where a single string that does not parse stays as false. Also, [1, 2] keeps
// the rule with match=false, while [] leaves it out. The bad fallback and the unknown key beside
// the empty match go unreported because the rule is given up before its tessellation is read.
TEST(TomlRulesReaderTest, RuleMatchVariants) {
    expectOutcomes({
        {R"(rules = [{ material = "m" }])", {"rule material=m"}},
        // a match of another type leaves the rule applying to every node: said so
        {R"(rules = [{ match = 7, material = "m" }])",
         {"rule material=m", "W QV0005 rules: 'match' must be a string, an array of strings or a table, not the integer 7; the value is ignored and the rule applies to every node @ line 1, column 20"}},
        {R"(rules = [{}])", {"rule"}},
        {R"(rules = [{ match = "is_leaf" }])", {"rule match=is_leaf"}},
        {R"(rules = [{ match = ["is_leaf"] }])", {"rule match=is_leaf"}},
        {R"(rules = [{ match = ["is_leaf", {}, "true"] }])",
         {"rule match=or(is_leaf, true)", "W QV0005 rules: 'match[1]' must be a string, not a table; the value is ignored @ line 1, column 32"}},
        {R"(rules = [{ match = [1, 2] }])",
         {"rule match=false", "W QV0005 rules: 'match[0]' must be a string, not the integer 1; the value is ignored @ line 1, column 21",
          "W QV0005 rules: 'match[1]' must be a string, not the integer 2; the value is ignored @ line 1, column 24"}},
        {R"(rules = [{ match = { type = "is_leaf" } }])", {"rule match=is_leaf"}},
        // every failure leaves the rule out, with what else it held
        {R"(rules = [{ match = [], material = "m", tessellation = { fallback = "nope", bogus = 1 } }])",
         {"W QV0006 match is an empty array -- rule will match nothing; remove 'match' entirely to match all nodes @ "
          "rules"}},
        {R"(rules = [{ match = "name", material = "m" }])",
         {"E QV0001 failed to parse 'match' expression: expected '~=', '==', or '!=' after 'name' at position 4 @ "
          "rules"}},
        {R"(rules = [{ match = ["true", "tag.a-b"] }, { material = "next" }])",
         {"rule material=next",
          "E QV0001 failed to parse 'match' expression: unexpected character '-' at position 5 @ rules"}},
        {R"(rules = [{ match = { type = "glob" } }])", {"E QV0001 unknown predicate type 'glob' @ rules"}},
        {R"(rules = { match = "true" })", {"W QV0005 <top-level>: 'rules' must be an array, not a table; the value is ignored @ line 1, column 9"}},
    });
}

// Flags accept integers as well as booleans: 0 gives false and 2 gives true, while the string
// 'yes' is refused with a warning and leaves the flag unset. A fallback of the wrong type is
// likewise just ignored, but a string that names no known mode is an error and removes the rule,
// here the one with material m. The rule after it is still read.
TEST(TomlRulesReaderTest, RuleTessellationAndExtras) {
    expectOutcomes({
        {R"(rules = [{ tessellation = {} }])", {"rule tessellation={}"}},
        {R"(rules = [{ tessellation = 3, extras = 4 }])",
         {"rule", "W QV0005 rules: 'tessellation' must be a table, not the integer 3; the value is ignored @ line 1, column 27",
          "W QV0005 rules: 'extras' must be a table, not the integer 4; the value is ignored @ line 1, column 39"}},
        {"[[rules]]\n"
         "[rules.tessellation]\n"
         "skip_geometry = true\n"
         "merge_descendants = 0\n"
         "drop_coincident_faces = 2\n"
         "average_material_stack = 'yes'\n"
         "max_segments_circle = 32.0\n"
         "fallback = 'bbox'\n",
         {"rule tessellation={skip_geometry=true merge_descendants=false drop_coincident_faces=true "
          "max_segments_circle=32 fallback=bbox}",
          "W QV0005 rules.tessellation: 'average_material_stack' must be a boolean, not the string 'yes'; the value "
          "is ignored @ line 6, column 26"}},
        {R"(rules = [{ tessellation = { fallback = 1 } }, { tessellation = { fallback = "fail" } }])",
         {"rule tessellation={}", "rule tessellation={fallback=fail}",
          "W QV0005 rules.tessellation: 'fallback' must be a string, not the integer 1; the value is ignored @ line 1, column 40"}},
        // unknown keys of the rule, then of its tessellation table, then the fallback
        {R"(rules = [{ x = 1, material = "m", tessellation = { y = 1, fallback = "BBOX" } }, { material = "n" }])",
         {"rule material=n", "W QV0005 unknown key 'x' @ rules", "W QV0005 unknown key 'y' @ rules.tessellation",
          "E QV0001 unknown fallback 'BBOX'; expected skip, bbox, or fail @ rules.tessellation"}},
        {R"(rules = [{ extras = { b = [1, 2.5, "s", true], a = { n = -3 } } }])",
         {R"(rule extras={"a":{"n":-3},"b":[1,2.5,"s",true]})"}},
    });
}

// A value the integer rule refuses is ignored, and said to be.
TEST(TomlRulesReaderTest, MaxSegmentsCircleValues) {
    // Each entry holds the value as written in TOML, the stored number or "-" when none is stored,
    // and the wording used for a refused value, empty when it is accepted. What counts is whether
    // the value is a whole number that fits: 32.0 and true pass as 32 and 1, and 0 and -5 pass
    // too, but 3000000000 exceeds 2147483647 and is refused.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"32.0", "32", ""},
        {"32.5", "-", "the number 32.5"},
        {"true", "1", ""},
        {"3000000000", "-", "the integer 3000000000"},
        {"0", "0", ""},
        {"-5", "-5", ""},
        {"'8'", "-", "the string '8'"},
    };
    for (const auto& [value, expected, refused] : cases) {
        // Doubled braces come out as single ones, so the value 32.5 gives `rules = [{ tessellation
        // = { max_segments_circle = 32.5 }}]`. The text before the value is 50 characters long
        // whatever the value is, so one expected column, 51, serves every refusal.
        const auto result = read(fmt::format("rules = [{{ tessellation = {{ max_segments_circle = {} }} }}]", value));
        // Fatal because the next line indexes rules[0]. That line also relies on the tessellation
        // table being kept when its one setting is refused, so a refused value shows up as an
        // empty maxSegmentsCircle inside a tessellation that is present.
        ASSERT_EQ(result.config.rules.size(), 1u) << value;
        const auto& segments = result.config.rules[0].tessellation->maxSegmentsCircle;
        EXPECT_EQ(segments ? std::to_string(*segments) : "-", expected) << value;
        if (refused.empty()) {
            EXPECT_THAT(result.diagnostics.items(), IsEmpty()) << value;
        } else {
            EXPECT_THAT(describe(result.diagnostics),
                        ElementsAre("W QV0005 rules.tessellation: 'max_segments_circle' must be a whole number in the "
                                    "signed 32-bit range, not " + refused + "; the value is ignored @ line 1, column 51"))
                << value;
        }
    }
}

// In a rule an unknown fallback discards everything the rule held, but defaults keep their other
// settings and lose only the fallback. A max_segments_circle of 0 is a value that was set, so it
// is printed and not treated as absent.
TEST(TomlRulesReaderTest, DefaultsKeepEverythingButAnUnknownFallback) {
    const auto result = read(R"(
        [defaults]
        other = 1
        extras = { when = 1979-05-27T07:32:00Z, n = 2 }
        [defaults.tessellation]
        max_segments_circle = 0
        skip_geometry = true
        fallback = "BBOX"
        zoom = 2
    )");
    EXPECT_EQ(show(result.config.defaults.tessellation), "{skip_geometry=true max_segments_circle=0}");
    // Fatal, since the next line dereferences the optional.
    ASSERT_TRUE(result.config.defaults.extras);
    // A TOML date-time has no JSON counterpart and becomes null, but its key stays. The keys are
    // sorted, so n comes before when although it was written second.
    EXPECT_EQ(result.config.defaults.extras->dump(), R"({"n":2,"when":null})");
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre("W QV0005 unknown key 'other' @ defaults",
                            "W QV0005 unknown key 'zoom' @ defaults.tessellation",
                            "E QV0001 unknown fallback 'BBOX'; expected skip, bbox, or fail @ defaults.tessellation"));

    // The tessellation of defaults is a plain member, not an optional as in a rule, so a value of
    // the wrong type leaves it with nothing set and it prints as "{}". The extras are optional and
    // stay empty.
    const auto plain = read("defaults = { tessellation = 1, extras = [1] }\n");
    EXPECT_EQ(show(plain.config.defaults.tessellation), "{}");
    EXPECT_FALSE(plain.config.defaults.extras);
    EXPECT_THAT(describe(plain.diagnostics),
                ElementsAre("W QV0005 defaults: 'tessellation' must be a table, not the integer 1; the value is ignored @ line 1, column 29",
                            "W QV0005 defaults: 'extras' must be a table, not an array of 1 element; the value is ignored @ line 1, column 41"));
}

// Each section carries one unknown key whose warning marks when that section was read. The
// sections are written as defaults, rules, selection_rules, materials, and the warnings come out
// in the reverse order, which is not alphabetical either, so the reading order is fixed by the
// reader and not by the file. The valid keep_if is there so that the selection rule adds no error
// of its own.
TEST(TomlRulesReaderTest, SectionsReadInOrderAfterMaterials) {
    const auto result = read(R"(
        defaults = { d = 1 }
        rules = [{ r = 1 }]
        selection_rules = [{ s = 1, keep_if = "true" }]
        materials = { m = { q = 1 } }
    )");
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre("W QV0005 unknown key 'q' @ materials.m", "W QV0005 unknown key 's' @ selection_rules",
                            "W QV0005 unknown key 'r' @ rules", "W QV0005 unknown key 'd' @ defaults"));
}

// The printed predicate, or "error: " and the diagnostics.
std::string fromTable(std::string_view inlineTable) {
    // The inline table is wrapped as the value of a key because a TOML document cannot consist of
    // a bare inline table. The argument must be a table, as the pointer from get_as is
    // dereferenced unchecked.
    const auto root = toml::parse(fmt::format("p = {}", inlineTable));
    DiagnosticList diagnostics;
    const auto predicate = predicateFromTable(*root.get_as<toml::table>("p"), diagnostics, "ctx");
    // Exactly one of the two must hold: a predicate without errors, or errors without a predicate.
    // This is checked for every call, including cases whose printed text would match anyway.
    EXPECT_NE(predicate.has_value(), diagnostics.hasErrors()) << inlineTable;
    if (predicate) return printPredicate(*predicate);
    // Joining with " | " would make a second diagnostic visible in the text, so an expected string
    // with a single message also proves that the error was recorded once, even when it arose
    // several operands deep.
    return fmt::format("error: {}", fmt::join(describe(diagnostics), " | "));
}

// Keys that a type does not use are ignored without a diagnostic, such as extra on name_glob or
// pattern on is_leaf. A tag whose value is not a string turns into a test for the key alone, so
// value = 3 prints as tag.det. Empty operand lists are kept as and() and or() and not folded into
// a constant. Type names are case-sensitive, and a control character in an unknown one is shown in
// the message as an escape.
TEST(PredicateTableTest, TableForms) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({ type = "name_glob", pattern = "a*", extra = 1 })", R"(name~"a*")"},
        {R"({ type = "path_glob", pattern = "w/*" })", R"(path~"w/*")"},
        {R"({ type = "material_glob", pattern = "" })", R"(material~"")"},
        {R"({ type = "tag", key = "det", value = "calo" })", R"(tag.det=="calo")"},
        {R"({ type = "tag", key = "det", value = 3 })", "tag.det"},
        {R"({ type = "is_leaf", pattern = 1 })", "is_leaf"},
        {R"({ type = "bool", value = true })", "true"},
        {R"({ type = "bool", value = 0 })", "false"},
        {R"({ type = "bool", value = -2 })", "true"},
        {R"({ type = "and", operands = [] })", "and()"},
        {R"({ type = "or", operands = [] })", "or()"},
        {R"({ type = "or", operands = [{ type = "is_leaf" }, { type = "not", operand = { type = "bool", value = 1 } }] })",
         "or(is_leaf, not(true))"},
        {R"({ type = "and", operands = [{ type = "and", operands = [{ type = "is_leaf" }] }] })", "and(and(is_leaf))"},
        // errors, each recorded once with the caller's context
        {"{ pattern = 'a' }", "error: E QV0001 predicate is missing required 'type' field @ ctx"},
        {"{ type = 1 }", "error: E QV0001 predicate is missing required 'type' field @ ctx"},
        {"{ type = 'Name_Glob', pattern = 'a' }", "error: E QV0001 unknown predicate type 'Name_Glob' @ ctx"},
        {R"({ type = "bad\u0007" })", "error: E QV0001 unknown predicate type 'bad\\x07' @ ctx"},
        {"{ type = 'path_glob', pattern = 5 }", "error: E QV0001 path_glob predicate missing 'pattern' @ ctx"},
        {"{ type = 'material_glob' }", "error: E QV0001 material_glob predicate missing 'pattern' @ ctx"},
        {"{ type = 'tag', value = 'v' }", "error: E QV0001 tag predicate missing 'key' @ ctx"},
        {"{ type = 'bool', value = 'true' }", "error: E QV0001 bool predicate missing 'value' @ ctx"},
        {"{ type = 'and', operands = { type = 'is_leaf' } }", "error: E QV0001 'and' predicate missing 'operands' array @ ctx"},
        {"{ type = 'or' }", "error: E QV0001 'or' predicate missing 'operands' array @ ctx"},
        {"{ type = 'not', operand = 'is_leaf' }", "error: E QV0001 'not' predicate missing 'operand' table @ ctx"},
        // the walk ends at the first bad operand, which is reported once
        {"{ type = 'or', operands = [{ type = 'is_leaf' }, 'x', { type = 'nope' }] }",
         "error: E QV0001 operand in compound predicate must be a table @ ctx"},
        {"{ type = 'and', operands = [{ type = 'nope' }, 3] }", "error: E QV0001 unknown predicate type 'nope' @ ctx"},
        {"{ type = 'not', operand = { type = 'not', operand = {} } }",
         "error: E QV0001 predicate is missing required 'type' field @ ctx"},
    };
    for (const auto& [table, expected] : cases) EXPECT_EQ(fromTable(table), expected) << table;
}

// Wraps an is_leaf table in count "not" tables; a count of 0 gives the leaf alone. Each opened
// table is closed by one brace at the end.
std::string nestedNots(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "{ type = 'not', operand = ";
    text += "{ type = 'is_leaf' }";
    text.append(count, '}');
    return text;
}

// The leaf does not count towards the limit: exactly kMaxPredicateNesting "not" tables around it
// are accepted, and one more is refused. The expected messages spell out 200, so they must be
// changed together with the constant.
TEST(PredicateTableTest, NestingIsLimitedLikeExpressions) {
    const std::string deepest = fromTable(nestedNots(kMaxPredicateNesting));
    EXPECT_TRUE(deepest.starts_with("not(not(")) << deepest;
    EXPECT_TRUE(deepest.ends_with("(is_leaf" + std::string(kMaxPredicateNesting, ')'))) << deepest;

    // One level more: the innermost compound table is refused, where it stands in the file.
    const std::string text = "[[rules]]\nmatch = " + nestedNots(kMaxPredicateNesting + 1) + "\n";
    const auto result = buildConfigModel(toml::parse(std::string_view(text), std::string_view("deep.toml")));
    // The value starts at column 9, after the 8 characters of "match = ", and each "not" prefix is
    // 26 characters long. With a limit of 200, the table that is one too deep opens after 200
    // prefixes, at column 9 + 200 * 26 = 5209.
    const std::size_t column = 9 + kMaxPredicateNesting * std::string_view("{ type = 'not', operand = ").size();
    EXPECT_THAT(describe(result.diagnostics),
                ElementsAre(fmt::format("E QV0001 predicate tables nested more than 200 levels deep at deep.toml:2:{} "
                                        "@ rules",
                                        column)));
    // The refused predicate takes its rule with it, as any other failed match does.
    EXPECT_THAT(result.config.rules, IsEmpty());

    // Tables made in memory (as includes copy them) have no position; and-chains count as well.
    toml::table table{{"type", "is_leaf"}};
    // Each pass moves the current table into the operands of a new "and" and then makes that the
    // current one, which is a valid assignment to a moved-from table. After 300 passes the nesting
    // is well past the limit.
    for (int i = 0; i < 300; ++i) {
        toml::table outer{{"type", "and"}, {"operands", toml::array{std::move(table)}}};
        table = std::move(outer);
    }
    DiagnosticList diagnostics;
    // One error is expected in spite of the many enclosing levels, so the levels above the refused
    // table must pass the failure on without recording it again.
    EXPECT_FALSE(predicateFromTable(table, diagnostics, "selection_rules"));
    EXPECT_THAT(describe(diagnostics),
                ElementsAre("E QV0001 predicate tables nested more than 200 levels deep @ selection_rules"));
}

// Dates, times and date-times become null, and an empty array stays an array. The smallest 64-bit
// integer is included to show that integers keep their exact value and are not written as
// floating-point numbers.
TEST(TomlToJsonTest, ConvertsEveryKind) {
    const auto root = toml::parse(R"(
        i = -9223372036854775808
        f = 0.25
        s = "t"
        b = false
        a = [1, "x", [true], { k = 1.5 }]
        t = { inner = { deep = [] } }
        d = 1979-05-27
        tm = 07:32:00
        dt = 1979-05-27T07:32:00
    )");
    EXPECT_EQ(tomlToJson(root).dump(),
              R"({"a":[1,"x",[true],{"k":1.5}],"b":false,"d":null,"dt":null,"f":0.25,"i":-9223372036854775808,)"
              R"("s":"t","t":{"inner":{"deep":[]}},"tm":null})");
    // Single nodes are converted here, not just whole tables. The checks look at the stored JSON
    // number kind, which the dumped text shows only indirectly.
    EXPECT_TRUE(tomlToJson(*root.get("i")).is_number_integer());
    EXPECT_TRUE(tomlToJson(*root.get("f")).is_number_float());
}

}  // namespace
}  // namespace quarvel::config
