#include "ir/tag_map.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel::ir::semantic {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entriesOf(const TagMap& tags) {
    Entries out;
    for (const auto& [key, value] : tags) out.emplace_back(key, value);
    return out;
}

// Keys in byte order whatever order they come in, the last of equal keys counting, texts of any length
// and any bytes (lengths past one length byte, empty texts, a NUL inside a key).
TEST(TagMapTest, HoldsTextsInKeyByteOrder) {
    const std::string longKey(300, 'k');
    const std::string longValue(70000, 'v');
    const std::string withNul("a\0b", 3);
    std::vector<TagMap::value_type> given{{"b", "1"}, {"a", "x"}, {longKey, longValue}, {"", ""}, {"é", "2"}, {"B", "3"}, {withNul, "4"}, {"a", "last"}};
    const TagMap built = TagMap::fromEntries(given);
    TagMap inserted;
    for (const auto& [key, value] : Entries{{"b", "1"}, {"a", "x"}, {longKey, longValue}, {"", ""}, {"é", "2"}, {"B", "3"}, {withNul, "4"}, {"a", "last"}}) {
        inserted.insert_or_assign(key, value);
    }
    const Entries expected{{"", ""}, {"B", "3"}, {"a", "last"}, {withNul, "4"}, {"b", "1"}, {longKey, longValue}, {"é", "2"}};
    EXPECT_EQ(entriesOf(built), expected);
    EXPECT_EQ(inserted, built);
    EXPECT_EQ(built.size(), expected.size());
    EXPECT_EQ(built.at(longKey), longValue);
    EXPECT_EQ(built.at(withNul), "4");
    EXPECT_EQ(built.find("ab"), built.end());  // between two keys
    EXPECT_EQ(built.find("zz"), built.end());  // past the last
    EXPECT_THROW((void)built.at("c"), std::out_of_range);

    EXPECT_EQ((TagMap{{"k", "1"}, {"k", "2"}}), (TagMap{{"k", "2"}}));
    EXPECT_FALSE((TagMap{{"k", "1"}}) == (TagMap{{"k", "2"}}));
    EXPECT_TRUE(TagMap{}.empty());
}

TEST(TagMapTest, ReplacingAValueLeavesTheOtherEntries) {
    TagMap tags{{"a", "1"}, {"m", "2"}, {"z", "3"}};
    TagMap copy = tags;
    tags.insert_or_assign("m", std::string(200, 'x'));
    tags.insert_or_assign("a", tags.at("z"));  // a value taken from the map itself
    EXPECT_EQ(entriesOf(tags), (Entries{{"a", "3"}, {"m", std::string(200, 'x')}, {"z", "3"}}));
    EXPECT_EQ(entriesOf(copy), (Entries{{"a", "1"}, {"m", "2"}, {"z", "3"}}));
}

}  // namespace
}  // namespace quarvel::ir::semantic
