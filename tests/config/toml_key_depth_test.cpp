#include "config/config_includes.hpp"
#include "config/config_loader.hpp"
#include "config/toml_key_depth.hpp"
#include "config_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quarvel::config {
namespace {

using ::testing::ElementsAre;

std::string keyPath(std::size_t parts, std::string_view part = "k") {
    std::string key(part);
    for (std::size_t i = 1; i < parts; ++i) key += fmt::format(".{}", part);
    return key;
}

std::string show(const std::optional<TextPosition>& at) {
    return at ? fmt::format("{}:{}", at->line, at->column) : "-";
}

TEST(TomlKeyDepthTest, FindsOnlyKeysOfTooManyParts) {
    std::string manyFloats = "v = [";
    for (int i = 0; i < 500; ++i) manyFloats += "1.5, ";
    manyFloats += "2.5]";
    const std::string dots(500, '.');
    const struct {
        std::string text;
        const char* expected;
    } cases[] = {
        {keyPath(64) + " = 1", "-"},
        {keyPath(65) + " = 1", "1:128"},
        {"\n[" + keyPath(65) + "]", "2:129"},
        {"[[x]]\n  " + keyPath(65, "\"q\"") + " = 1", "2:258"},
        {"a = { " + keyPath(65, "'p' ") + " = 1 }", "1:326"},
        {"a = { b = 1, " + keyPath(40) + " = 2 }\n" + keyPath(40) + " = 3", "-"},  // runs do not add up
        {manyFloats, "-"},
        {"s = \"" + dots + "\"\nt = '" + dots + "'  # " + dots, "-"},
        {"s = \"\"\"\n\\\"\"\"" + dots + "\\\n" + dots + "\"\"\"\"\"\n" + keyPath(65), "4:128"},
        {"s = '''\n'" + dots + "\n'''''\n" + keyPath(65), "4:128"},
        {"s = \"" + dots + "\n" + keyPath(65), "2:128"},  // an unterminated string ends at its line
    };
    for (const auto& c : cases) EXPECT_EQ(show(findOverlongKey(c.text)), c.expected) << c.text.substr(0, 80);
}

TEST(TomlKeyDepthTest, HostileNestingIsAnErrorNotACrash) {
    // Deep enough to overflow the parser's stack if it ever reached it.
    const std::string hostile = keyPath(100000) + " = 1";
    auto result = loadConfigString(hostile, "<string>", "");
    EXPECT_THAT(test::describe(result.diagnostics),
                ElementsAre("E QV0001 key or table name of more than 64 parts @ <string>:1:128"));
    EXPECT_TRUE(listConfigIncludes("include = 'a.toml'\n" + hostile).empty());

    // The deepest nesting the parser builds (64-part keys in every one of 255 nested inline tables) is
    // refused where it first gets too deep, and torn down without trouble; as extras it would have
    // been converted to JSON recursively.
    std::string deep = "[materials.x]\n[[rules]]\nextras = ";
    for (int i = 0; i < 255; ++i) deep += "{" + keyPath(64) + " = ";
    deep += "1" + std::string(255, '}');
    test::MemoryFiles files;
    files.files["/cfg/deep.toml"] = deep;
    result = parseConfigText("include = 'deep.toml'", "/cfg/main.toml", files.fetcher());
    // rules, the rule and extras are three levels; then each inline table adds 64: the 513th level is
    // the 62nd key part in the eighth inline table.
    EXPECT_THAT(test::describe(result.diagnostics),
                ElementsAre("E QV0001 tables and arrays nested more than 512 levels deep @ /cfg/deep.toml:3:1050"));
}

TEST(TomlKeyDepthTest, NestingLimitOfTablesAndArrays) {
    // Each pair is an array holding one table: two levels.
    const auto nested = [](std::size_t pairs) {
        toml::table root;
        toml::table* inner = &root;
        for (std::size_t i = 0; i < pairs; ++i) {
            toml::array& array = *inner->emplace<toml::array>("a").first->second.as_array();
            inner = &array.emplace_back<toml::table>();
        }
        return root;
    };
    EXPECT_FALSE(findOverdeepValue(nested(kMaxValueNesting / 2)));
    EXPECT_EQ(show(findOverdeepValue(nested(kMaxValueNesting / 2 + 1))), "0:0");  // made in memory: no position
}

}  // namespace
}  // namespace quarvel::config
