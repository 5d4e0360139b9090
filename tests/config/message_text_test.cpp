/*
 * Runs escapeForMessage over a table of byte strings: printable ASCII and well-formed UTF-8 come
 * back unchanged, while control bytes, DEL and the bytes of malformed sequences turn into \xNN
 * with uppercase digits.
 */
#include "config/message_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarvel::config {
namespace {

TEST(MessageTextTest, KeepsPrintableAsciiAndWellFormedUtf8AndEscapesTheRest) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The NUL row passes its length, since construction from the bare literal would stop at the
    // NUL. In the row with C3 and "(", only the lead byte is escaped and reading resumes at the
    // parenthesis.
    const std::vector<Case> cases = {
        {"plain text ~!@", "plain text ~!@"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\t\n\x1F\x7F", "\\x09\\x0A\\x1F\\x7F"},
        {"d\xC3\xA9tecteur \xE2\x82\xAC \xF0\x9F\x98\x80", "d\xC3\xA9tecteur \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xC3", "\\xC3"},                       // truncated at the end
        {"\xE2\x82", "\\xE2\\x82"},              // truncated three-byte sequence
        {"\xC3(", "\\xC3("},                     // lead byte without continuation
        {"\x80\xBF", "\\x80\\xBF"},              // stray continuation bytes
        {"\xC0\xAF", "\\xC0\\xAF"},              // overlong '/'
        {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},     // overlong three-byte form
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},     // surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
        {"\xFF\xFE", "\\xFF\\xFE"},
    };
    // Labelled with the expected text because the raw input may hold unprintable bytes.
    for (const Case& c : cases) EXPECT_EQ(escapeForMessage(c.text), c.expected) << c.expected;
}

}  // namespace
}  // namespace quarvel::config
