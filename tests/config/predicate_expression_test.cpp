/*
 * Feeds texts to parsePredicateExpression and compares the printed tree, or the error message,
 * with what is expected. parsed() folds both outcomes into one string, so a single table covers
 * grammar, tokenizer and error positions. Further tests fix the nesting limit, the memory limit
 * and the fact that long flat chains use up no depth. The last two deal with helpers that work
 * without the parser: makeAnyOf, makeAllOf and unquoteToken.
 */
#include "config/predicate_expression.hpp"

#include "support/predicate_printer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarvel::config {
namespace {

using test::printPredicate;

// The printed tree, or "error: " and the parser's message.
std::string parsed(std::string_view text) {
    const PredicateParseResult result = parsePredicateExpression(text);
    // Checked on each call: a result has either a tree or an error text, never both or neither.
    // When ok() is true the error must be empty, so the two sides differ; if they are equal, the
    // result contradicts itself.
    EXPECT_NE(result.ok(), !result.error.empty()) << text;
    return result.ok() ? printPredicate(*result.expr) : "error: " + result.error;
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// The text is a std::string and not a char pointer so that a row can hold a NUL byte.
struct Case {
    std::string text;
    std::string expected;
};

TEST(PredicateExpressionTest, ExpressionTable) {
    // Positions count from 0, and a token missing at the end is placed at the length of the text:
    // "(is_leaf" has 8 bytes, hence position 8 and an empty ''. A two-byte character counts twice:
    // in the row with C3 A9 between quotes, the string covers bytes 8 to 11 and x stands at 13.
    // any and all are known only with a parenthesis after them; alone they are unknown
    // identifiers.
    const std::vector<Case> cases = {
        // precedence: "!" over "&&" over "||"; chains are flat, groups stay nested
        {R"(name ~= "pipe*" && !is_leaf)", R"(and(name~"pipe*", not(is_leaf)))"},
        {"is_leaf || true || false", "or(is_leaf, true, false)"},
        {"(is_leaf || true) || false", "or(or(is_leaf, true), false)"},
        {"is_leaf && (true && false)", "and(is_leaf, and(true, false))"},
        {"!is_leaf && true || false", "or(and(not(is_leaf), true), false)"},
        {"true || false && is_leaf", "or(true, and(false, is_leaf))"},
        {"!!is_leaf", "not(not(is_leaf))"},
        {"!(is_leaf || true)", "not(or(is_leaf, true))"},
        {"((is_leaf))", "is_leaf"},
        {"\t\v\f is_leaf\r\n", "is_leaf"},
        // fields: "==" is a glob match as well, "!=" its negation
        {R"(path == "world/*")", R"(path~"world/*")"},
        {R"(path ~= "world/*")", R"(path~"world/*")"},
        {R"(path != "world/*")", R"(not(path~"world/*"))"},
        {R"(material~="Fe*"||name!="x")", R"(or(material~"Fe*", not(name~"x")))"},
        // tags: presence, value, negated value; keywords are plain keys after the dot
        {"tag.detector", "tag.detector"},
        {R"(tag.detector == "calo")", R"(tag.detector=="calo")"},
        {R"(tag.detector != "calo")", R"(not(tag.detector=="calo"))"},
        {"tag . detector && is_leaf", "and(tag.detector, is_leaf)"},
        {R"(tag.name == "")", R"(tag.name=="")"},
        // calls make their node whatever the operand count; one trailing comma
        {"any()", "or()"},
        {"all()", "and()"},
        {"any(is_leaf)", "or(is_leaf)"},
        {"any(is_leaf,)", "or(is_leaf)"},
        {"all(is_leaf || true, any(false), !tag.x)", "and(or(is_leaf, true), or(false), not(tag.x))"},
        {"any(,)", "error: unexpected token ',' at position 4"},
        {"any(is_leaf,,)", "error: unexpected token ',' at position 12"},
        {"any(is_leaf", "error: expected ')' at position 11, got ''"},
        {"all(is_leaf true)", "error: expected ')' at position 12, got 'true'"},
        {"any", "error: unknown identifier 'any' at position 0"},
        {"all is_leaf", "error: unknown identifier 'all' at position 0"},
        // strings: escapes are kept as written, operators inside strings are text
        {R"(name ~= "a\"b")", R"(name~"a\"b")"},
        {R"(name ~= "a\\")", R"(name~"a\\")"},
        {R"(name ~= "" || name ~= "a)(&&|")", R"(or(name~"", name~"a)(&&|"))"},
        // parse errors
        {"", "error: unexpected end of expression"},
        {"  \n ", "error: unexpected end of expression"},
        {"is_leaf &&", "error: unexpected end of expression"},
        {"!", "error: unexpected end of expression"},
        {"True", "error: unknown identifier 'True' at position 0"},
        {"leaf", "error: unknown identifier 'leaf' at position 0"},
        {R"(name ~= "x"))", "error: unexpected token ')' at position 11"},
        {"is_leaf is_leaf", "error: unexpected token 'is_leaf' at position 8"},
        {"&& is_leaf", "error: unexpected token '&&' at position 0"},
        {R"("x")", R"(error: unexpected token '"x"' at position 0)"},
        {"(is_leaf", "error: expected ')' at position 8, got ''"},
        {R"((is_leaf "x")", R"(error: expected ')' at position 9, got '"x"')"},
        {R"(name "x")", "error: expected '~=', '==', or '!=' after 'name' at position 5"},
        {"material", "error: expected '~=', '==', or '!=' after 'material' at position 8"},
        {"name ~= x", "error: expected string after operator at position 8"},
        {R"(tag.detector ~= "calo")", "error: unexpected token '~=' at position 13"},
        {"tag.detector == calo", "error: expected string after operator at position 16"},
        {"tag", "error: expected '.' after 'tag' at position 3"},
        {"tag.", "error: expected tag key identifier at position 4"},
        {R"(tag."x")", "error: expected tag key identifier at position 4"},
        // tokenizer errors come first, before any parsing
        {"tag.my-key", "error: unexpected character '-' at position 6"},
        {") &", "error: unexpected '&' at position 2; did you mean '&&'?"},
        {"a | b", "error: unexpected '|' at position 2; did you mean '||'?"},
        {R"(name ~ "x")", "error: unexpected '~' at position 5; did you mean '~='?"},
        {R"(name = "x")", "error: unexpected '=' at position 5; did you mean '=='?"},
        {"is_leaf &", "error: unexpected '&' at position 8; did you mean '&&'?"},
        {R"(name ~= "abc)", "error: unterminated string starting at position 8"},
        {R"(name ~= "abc\")", "error: unterminated string starting at position 8"},
        // positions are byte offsets; bytes outside printable ASCII are shown as \xNN
        {"name ~= \"\xC3\xA9\" x", "error: unexpected token 'x' at position 13"},
        {"is_leaf \xC3\xA9", "error: unexpected character '\\xC3' at position 8"},
        {std::string("is_leaf\0", 8), "error: unexpected character '\\x00' at position 7"},
        {"is_leaf \"\xFF\"", "error: unexpected token '\"\\xFF\"' at position 8"},
        {"is_leaf \"\xC3\xA9\t\"", "error: unexpected token '\"\xC3\xA9\\x09\"' at position 8"},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << "input: " << c.text;
}

TEST(PredicateExpressionTest, NestingIsLimitedWithThePositionOfTheFirstLevelTooMany) {
    // The expectations are computed from the constant, so they follow if its value changes, as
    // long as it stays even; deepestMix depends on that.
    const std::size_t limit = kMaxPredicateNesting;
    // Uses exactly the allowed number of levels. Parentheses leave no node behind, so it prints as
    // plain "true".
    const std::string deepestGroup = repeated("(", limit) + "true" + repeated(")", limit);
    // Each "!(" costs two levels, one for the negation and one for the group, so half as many
    // pairs reach the same depth. An odd limit would leave this one level short, and the check
    // with one more "!" in front would then fail.
    const std::string deepestMix = repeated("!(", limit / 2) + "true" + repeated(")", limit / 2);
    const std::string tooDeep = "error: expression nested too deeply at position ";

    EXPECT_EQ(parsed(deepestGroup), "true");
    // Negations count as levels too but, unlike parentheses, remain in the tree.
    EXPECT_EQ(parsed(repeated("!", limit) + "true"), repeated("not(", limit) + "true" + repeated(")", limit));
    EXPECT_TRUE(parsePredicateExpression(deepestMix).ok());
    // the depth is given back when a group closes
    EXPECT_EQ(parsed(deepestGroup + " && " + deepestGroup + " || " + deepestGroup),
              "or(and(true, true), true)");

    // The permitted levels open at bytes 0 to limit - 1, so the first one too many stands at byte
    // offset limit.
    EXPECT_EQ(parsed(repeated("(", limit + 1) + "true" + repeated(")", limit + 1)),
              tooDeep + std::to_string(limit));
    // Far deeper than the limit, to show that the parser stops at the limit and does not first
    // descend through the whole input, which could exhaust the stack.
    EXPECT_EQ(parsed(repeated("!", 1'000'000) + "true"), tooDeep + std::to_string(limit));
    // The closing parentheses are missing as well, but the depth error is met first and is the one
    // reported.
    EXPECT_EQ(parsed(repeated("(", 1'000'000)), tooDeep + std::to_string(limit));
    // The extra "!" adds one level and shifts the rest by one byte, so the last parenthesis, at
    // offset limit, is the one refused.
    EXPECT_EQ(parsed("!" + deepestMix), tooDeep + std::to_string(limit));
    // in a call the level opens at its parenthesis, the fourth byte of "any("
    EXPECT_EQ(parsed(repeated("any(", limit + 1) + "true" + repeated(")", limit + 1)),
              tooDeep + std::to_string(limit * 4 + 3));
}

TEST(PredicateExpressionTest, FlatChainsHaveNoDepth) {
    // Each repeat adds one operand to the top "||", namely an "&&" of two. With the leading
    // is_leaf that makes 100,000 + 1 operands in a single node.
    const std::string chain = "is_leaf" + repeated(" || is_leaf && true", 100'000);
    const PredicateParseResult result = parsePredicateExpression(chain);
    ASSERT_TRUE(result.ok());
    // Needs the ASSERT above, since expr is dereferenced. std::get throws if the top node is not
    // an "or".
    const auto& top = std::get<std::shared_ptr<const OrPredicate>>(*result.expr);
    EXPECT_EQ(top->operands.size(), 100'001u);
}

TEST(PredicateExpressionTest, MemoryLimitCoversTheTreeAndIsCheckedBeforeBuilding) {
    // Shapes of text that make the most tree per byte: operand lists, negations, long texts.
    for (const std::string& text : {"true" + repeated(" || true", 4000), "any(" + repeated("any(),", 4000) + ")",
                                    repeated("!!!!!!!!!!true || ", 4000) + "true",
                                    repeated("(name ~= \"" + repeated("p", 40) + "\" && tag.k != \"v\") || ", 1000) +
                                        "false"}) {
        // Parsed once under the default limit to get a reference tree, whose measured footprint
        // then sets the limits for the next two runs.
        const PredicateParseResult full = parsePredicateExpression(text);
        ASSERT_TRUE(full.ok());
        const std::size_t tree = predicateFootprint(*full.expr);
        // One byte less than the finished tree needs must be refused, whatever the shape of the
        // text. The result then carries both the flag and a fixed error text.
        const PredicateParseResult refused = parsePredicateExpression(text, tree - 1);
        EXPECT_TRUE(refused.outOfMemory);
        EXPECT_FALSE(refused.ok());
        EXPECT_EQ(refused.error, "not enough memory");
        // The bookkeeping beside the tree is a few bytes per list of operands.
        const PredicateParseResult fits = parsePredicateExpression(text, tree + text.size());
        ASSERT_TRUE(fits.ok()) << fits.error;
        // A tight limit may only refuse, not alter the outcome: the tree must equal the one built
        // under the default limit.
        EXPECT_EQ(printPredicate(*fits.expr), printPredicate(*full.expr));
    }
    // Errors of the text come first only when they are met within the limit.
    EXPECT_EQ(parsePredicateExpression("is_leaf ||", 0).error, "not enough memory");
    // The stray "&" is found while splitting the text into tokens, before memory for the tree is
    // asked for, so even a limit of 0 lets this error through. In the line above, the node for
    // is_leaf is refused before the missing operand is noticed.
    EXPECT_EQ(parsePredicateExpression("is_leaf &", 0).error, "unexpected '&' at position 8; did you mean '&&'?");
}

// An empty list gives the neutral value: no alternative holds, so false; no condition fails, so
// true. The parser differs here, as "any()" and "all()" keep their empty nodes.
TEST(PredicateExpressionTest, AnyOfAndAllOfCollapseShortLists) {
    EXPECT_EQ(printPredicate(makeAnyOf({})), "false");
    EXPECT_EQ(printPredicate(makeAllOf({})), "true");
    EXPECT_EQ(printPredicate(makeAnyOf({IsLeafPredicate{}, TagPredicate{"a", "b"}})),
              R"(or(is_leaf, tag.a=="b"))");
    EXPECT_EQ(printPredicate(makeAllOf({IsLeafPredicate{}, BoolPredicate{false}})), "and(is_leaf, false)");

    // a single element is handed back itself, not copied into a new node
    const PredicateExpr group = makeOr({IsLeafPredicate{}, BoolPredicate{true}});
    for (const PredicateExpr& single : {makeAnyOf({group}), makeAllOf({group})}) {
        // Compares the shared pointers, not the contents, so an equal copy of the group would
        // fail.
        EXPECT_EQ(std::get<std::shared_ptr<const OrPredicate>>(single),
                  std::get<std::shared_ptr<const OrPredicate>>(group));
    }
}

TEST(PredicateExpressionTest, UnquoteTokenStripsOnlyAPairOfQuotes) {
    // A lone quote stays because one character cannot be both the opening and the closing quote.
    // Escapes inside are not resolved: a\"b keeps its backslash.
    const std::vector<Case> cases = {
        {R"("abc")", "abc"}, {R"("")", ""},        {R"(")", R"(")"},
        {"abc", "abc"},      {R"("abc)", R"("abc)"}, {R"("a\"b")", R"(a\"b)"},
    };
    for (const Case& c : cases) EXPECT_EQ(unquoteToken(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace quarvel::config
