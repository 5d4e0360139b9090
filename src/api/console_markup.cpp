/*
 * Turns bracketed style tags in text into ANSI escape sequences, or drops them, in one
 * left-to-right pass. applyMarkup finds a candidate tag and hands the text between its brackets to
 * tagSequence, which looks the name up in a constant table through findConsoleStyle. Text that
 * resolves to no sequence is copied through, so no input counts as an error.
 */
#include "api/console_markup.hpp"

#include <array>

namespace quarvel {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

// Several styles share an off sequence: bold and dim both end with 22, and the colours all end
// with 39. Closing an inner colour therefore returns to the terminal's default colour, not to the
// outer one.
constexpr std::array<ConsoleStyle, 21> kStyles{{
    {"bold", "\x1b[1m", "\x1b[22m"},
    {"dim", "\x1b[2m", "\x1b[22m"},
    {"italic", "\x1b[3m", "\x1b[23m"},
    {"underline", "\x1b[4m", "\x1b[24m"},
    {"strikethrough", "\x1b[9m", "\x1b[29m"},
    {"black", "\x1b[30m", "\x1b[39m"},
    {"red", "\x1b[31m", "\x1b[39m"},
    {"green", "\x1b[32m", "\x1b[39m"},
    {"yellow", "\x1b[33m", "\x1b[39m"},
    {"blue", "\x1b[34m", "\x1b[39m"},
    {"magenta", "\x1b[35m", "\x1b[39m"},
    {"cyan", "\x1b[36m", "\x1b[39m"},
    {"white", "\x1b[37m", "\x1b[39m"},
    {"bright_black", "\x1b[90m", "\x1b[39m"},
    {"bright_red", "\x1b[91m", "\x1b[39m"},
    {"bright_green", "\x1b[92m", "\x1b[39m"},
    {"bright_yellow", "\x1b[93m", "\x1b[39m"},
    {"bright_blue", "\x1b[94m", "\x1b[39m"},
    {"bright_magenta", "\x1b[95m", "\x1b[39m"},
    {"bright_cyan", "\x1b[96m", "\x1b[39m"},
    {"bright_white", "\x1b[97m", "\x1b[39m"},
}};

// The sequence a tag body stands for, or null when the body is no tag.
const std::string_view* tagSequence(std::string_view body) noexcept {
    if (body == "/") return &kReset;
    if (body.size() >= 2 && body.front() == '/') {
        const ConsoleStyle* style = findConsoleStyle(body.substr(1));
        return style != nullptr ? &style->off : nullptr;
    }
    const ConsoleStyle* style = findConsoleStyle(body);
    return style != nullptr ? &style->on : nullptr;
}

}  // namespace

const ConsoleStyle* findConsoleStyle(std::string_view name) noexcept {
    for (const ConsoleStyle& style : kStyles) {
        if (style.name == name) return &style;
    }
    return nullptr;
}

std::string applyMarkup(std::string_view text, bool strip) {
    std::string out;
    if (text.empty()) return out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // A backslash is dropped only directly before an opening bracket; elsewhere, and as the
        // last character, it is copied like ordinary text.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '[') {
            out += '[';
            i += 2;
            continue;
        }
        if (c != '[') {
            out += c;
            ++i;
            continue;
        }
        const std::size_t close = text.find(']', i + 1);
        const std::string_view* sequence =
            close == std::string_view::npos ? nullptr : tagSequence(text.substr(i + 1, close - i - 1));
        if (sequence == nullptr) {
            // Not a tag: the bracket is copied and a tag may still start inside what follows.
            out += '[';
            // Stepping over the one bracket makes "[x[red]" print "[x" and still switch to red:
            // the first lookup is for "x[red", the second for "red".
            ++i;
            continue;
        }
        if (!strip) out += *sequence;
        i = close + 1;
    }
    return out;
}

}  // namespace quarvel
