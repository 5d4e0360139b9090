/*
 * Checks the replacement of bracketed style tags by terminal escape sequences. Each table row
 * passes one text to renderMarkup, which turns known tags into sequences, and to stripMarkup,
 * which removes them; both leave unknown brackets untouched. A separate test covers looking up a
 * style by name.
 */
#include "api/console_markup.hpp"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

struct MarkupCase {
    const char* name;
    std::string_view text;
    std::string_view rendered;
    std::string_view stripped;
};

class ConsoleMarkupTest : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(ConsoleMarkupTest, RendersAndStrips) {
    const MarkupCase& c = GetParam();
    EXPECT_EQ(renderMarkup(c.text), c.rendered);
    EXPECT_EQ(stripMarkup(c.text), c.stripped);
}

// Closing tags are not matched against the open one: [/dim] after [bright_white] still emits code
// 22, the same off code as bold. A backslash before a tag is dropped and the tag kept as text, in
// both outputs.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleMarkupTest,
    ::testing::Values(
        MarkupCase{"OpenAndClose", "[bold]x[/bold]", "\x1b[1mx\x1b[22m", "x"},
        MarkupCase{"Reset", "[red]x[/]", "\x1b[31mx\x1b[0m", "x"},
        MarkupCase{"LastRowAndSharedOff", "[bright_white]a[/dim]", "\x1b[97ma\x1b[22m", "a"},
        MarkupCase{"EscapedTag", "\\[bold]x", "[bold]x", "[bold]x"},
        MarkupCase{"CaseMatters", "[Bold]x", "[Bold]x", "[Bold]x"},
        MarkupCase{"UnknownName", "[on_red]x[/on_red]", "[on_red]x[/on_red]", "[on_red]x[/on_red]"},
        MarkupCase{"EmptyBrackets", "a[]b", "a[]b", "a[]b"},
        MarkupCase{"NoClosingBracket", "a[bold", "a[bold", "a[bold"},
        MarkupCase{"TrailingBackslash", "a\\", "a\\", "a\\"},
        MarkupCase{"BackslashElsewhere", "a\\b[/]", "a\\b\x1b[0m", "a\\b"},
        // The first bracket is no tag, so the second one still opens one.
        MarkupCase{"TagInsideUnknownTag", "[[bold]", "[\x1b[1m", "["},
        MarkupCase{"SlashOnlyPrefix", "[/ bold]", "[/ bold]", "[/ bold]"},
        MarkupCase{"Empty", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleMarkupTest, FindsOnlyExactNames) {
    const ConsoleStyle* bold = findConsoleStyle("bold");
    ASSERT_NE(bold, nullptr);
    EXPECT_EQ(bold->off, "\x1b[22m");
    // Shortened, lengthened and upper-case forms must all miss, so neither prefix matching nor
    // case folding is allowed.
    for (const char* name : {"", "bol", "bolder", "BOLD", "bright", "on_blue"}) {
        EXPECT_EQ(findConsoleStyle(name), nullptr) << name;
    }
}

}  // namespace
}  // namespace quarvel
