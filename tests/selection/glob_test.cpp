#include "selection/glob.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarvel::selection {
namespace {

// An independent matcher for cross-checking: backtracking with one resume point for the latest '*'
// and one for the latest '**'. Slow on hostile input, exact on small input.
bool backtrackingMatch(std::string_view p, std::string_view t) {
    const std::size_t n = p.size();
    const std::size_t m = t.size();
    std::size_t pi = 0;
    std::size_t ti = 0;
    std::optional<std::pair<std::size_t, std::size_t>> single;
    std::optional<std::pair<std::size_t, std::size_t>> twin;
    for (;;) {
        if (pi + 1 < n && p[pi] == '*' && p[pi + 1] == '*') {
            pi += 2;
            if (pi < n && p[pi] == '/') ++pi;
            twin = {pi, ti};
            single.reset();
        } else if (pi < n && p[pi] == '*') {
            ++pi;
            single = {pi, ti};
        } else if (pi < n && ti < m && p[pi] == t[ti]) {
            ++pi;
            ++ti;
        } else if (pi == n && ti == m) {
            return true;
        } else if (single && single->second < m && t[single->second] != '/') {
            ti = ++single->second;
            pi = single->first;
        } else if (twin && twin->second < m) {
            ti = ++twin->second;
            pi = twin->first;
            single.reset();
        } else {
            return false;
        }
    }
}

struct MatchCase {
    const char* pattern;
    const char* text;
    bool expected;
};

TEST(GlobTest, MatchesTheLanguage) {
    const std::vector<MatchCase> cases{
        // the empty text
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"**", "", true},
        {"**/", "", true},
        {"**/*", "", true},
        {"**/**/", "", true},
        {"*/", "", false},
        {"***/", "", false},
        {"a", "", false},
        // one star stays within a component, two cross them
        {"*", "abc", true},
        {"*", "a/b", false},
        {"**", "a/b", true},
        {"***", "a/b", true},
        {"a*", "a/", false},
        {"*a", "/a", false},
        {"/*", "/", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY/c", false},
        {"*.txt", "d/x.txt", false},
        {"**.txt", "d/x.txt", true},
        // a '/' after '**' is optional
        {"**/b", "b", true},
        {"**/b", "x/b", true},
        {"**/b", "xb", true},
        {"***/x", "a/x", true},
        {"***/x", "x", false},
        {"a/**/c", "a/c", true},
        {"a/**/c", "a/x/y/c", true},
        {"a/**/c", "a/xc", true},
        {"a/**/c", "b/x/c", false},
        // prefix and contains shapes
        {"a/**", "a/", true},
        {"a/**", "a/b/c", true},
        {"a/**", "a", false},
        {"a**", "a", true},
        {"a**", "ab/c", true},
        {"**foo**", "a/foo/b", true},
        {"**foo**", "a/fo/ob", false},
        {"**/foo**", "xfoo", true},
        {"**/foo**", "xfo", false},
        // bytes are compared as they are
        {"Box*", "box1", false},
        {"Box*", "Box1", true},
        {"a?c", "a?c", true},
        {"a?c", "abc", false},
        {"[ab]", "a", false},
        {"\\*", "\\x", true},
        {"caf\xC3\xA9*", "caf\xC3\xA9_1", true},
        // the last literal must meet the end of the text
        {"**ab", "abab", true},
        {"**ab", "aba", false},
        {"*/*/c", "a/b/c", true},
        {"*/*/c", "a/c", false},
        {"**a**b", "xaxbxb", true},
        {"**a*b", "xa/ab", true},
        {"**a*b", "xa/b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compileGlob(c.pattern)->matches(c.text), c.expected)
            << "pattern '" << c.pattern << "' text '" << c.text << "'";
        EXPECT_EQ(globMatch(c.pattern, c.text), c.expected) << "pattern '" << c.pattern << "' text '" << c.text << "'";
    }
}

TEST(GlobTest, SortsPatternsIntoKinds) {
    using Kind = CompiledGlob::Kind;
    struct KindCase {
        const char* pattern;
        Kind kind;
        const char* literal;
    };
    const std::vector<KindCase> cases{
        {"**", Kind::Any, ""},        {"****", Kind::Any, ""},          {"*", Kind::General, ""},
        {"", Kind::Exact, ""},        {"a/b", Kind::Exact, "a/b"},      {"a/**", Kind::Prefix, "a/"},
        {"x**", Kind::Prefix, "x"},   {"**foo**", Kind::Contains, "foo"}, {"**/foo**", Kind::General, ""},
        {"**a**", Kind::Contains, "a"}, {"a*b**", Kind::General, ""},   {"**a*b**", Kind::General, ""},
    };
    for (const auto& c : cases) {
        const auto glob = compileGlob(c.pattern);
        EXPECT_EQ(glob->kind, c.kind) << c.pattern;
        if (c.kind != Kind::General) {
            EXPECT_EQ(glob->literal, c.literal) << c.pattern;
        }
    }
    EXPECT_TRUE(compileGlob("***")->pattern.empty());
    EXPECT_EQ(compileGlob("a*bc**/de*f")->segments, (std::vector<std::string_view>{"bc", "de"}));
    EXPECT_EQ(compileGlob("**/ab*")->segments, (std::vector<std::string_view>{"ab"}));
}

// Every pattern of up to six bytes over 'a', 'b', '/', '*' against every text of up to five bytes
// over 'a', 'b', '/': the compiled kinds and the automaton agree with backtracking.
TEST(GlobTest, AgreesWithBacktrackingOnAllSmallInputs) {
    const auto all = [](std::string_view alphabet, std::size_t maxLength) {
        std::vector<std::string> out{""};
        for (std::size_t begin = 0, length = 1; length <= maxLength; ++length) {
            const std::size_t end = out.size();
            for (std::size_t i = begin; i < end; ++i) {
                for (char c : alphabet) out.push_back(out[i] + c);
            }
            begin = end;
        }
        return out;
    };
    const auto texts = all("ab/", 5);
    std::size_t mismatches = 0;
    for (const auto& pattern : all("ab/*", 6)) {
        const auto glob = compileGlob(pattern);
        for (const auto& text : texts) {
            if (glob->matches(text) != backtrackingMatch(pattern, text) && ++mismatches <= 10) {
                ADD_FAILURE() << "pattern '" << pattern << "' text '" << text << "'";
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Patterns of one, a few and many state words (on the stack and on the heap); the last element decides.
TEST(GlobTest, LongPatternsAndTexts) {
    for (const std::size_t pieces : {10, 100, 700}) {
        const std::string pattern = repeat("ab*", pieces) + "/**z";
        const auto glob = compileGlob(pattern);
        ASSERT_EQ(glob->kind, CompiledGlob::Kind::General);
        const std::string body = repeat("ab", pieces);
        const struct {
            std::string text;
            bool expected;
        } cases[]{
            {body + "/z", true},
            {body + "xx/y/z", true},
            {body + "/y", false},
            {repeat("ab", pieces - 1) + "a/z", false},
            {repeat("ab", pieces / 2) + "/" + repeat("ab", pieces - pieces / 2) + "/z", false},  // '*' takes no '/'
        };
        for (const auto& c : cases) {
            EXPECT_EQ(glob->matches(c.text), c.expected) << pieces << " pieces, text of " << c.text.size();
            EXPECT_EQ(backtrackingMatch(pattern, c.text), c.expected) << pieces << " pieces, text of " << c.text.size();
        }
    }
}

// A '**' followed by a '*' and a long literal made backtracking retry every star split for every
// double-star split (text length squared times literal length); the answer must still come.
TEST(GlobTest, HostilePatternGetsAnAnswer) {
    const std::string literal = repeat("a", 1500) + "b";
    const auto glob = compileGlob("***" + literal);
    EXPECT_FALSE(glob->matches(literal + "/" + repeat("a", 6000)));
    EXPECT_TRUE(glob->matches(repeat("a", 6000) + "/" + literal));
    EXPECT_TRUE(glob->matches(repeat("a", 6000) + literal));
}

}  // namespace
}  // namespace quarvel::selection
