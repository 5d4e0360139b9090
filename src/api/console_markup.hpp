#pragma once

// Style tags for terminal text: "[bold]" opens a style, "[/bold]" closes it, "[/]" resets all, and
// "\[" is a literal bracket. Rendering turns tags into ANSI SGR sequences; stripping removes them.
// Unrecognised tags stay in the text as they stand.

#include <string>
#include <string_view>

namespace quarvel {

struct ConsoleStyle {
    std::string_view name;
    std::string_view on;
    std::string_view off;
};

// The style named exactly `name` (case matters), or null.
const ConsoleStyle* findConsoleStyle(std::string_view name) noexcept;

// The common worker: `strip` removes recognised tags instead of translating them.
std::string applyMarkup(std::string_view text, bool strip);

inline std::string renderMarkup(std::string_view text) { return applyMarkup(text, false); }
inline std::string stripMarkup(std::string_view text) { return applyMarkup(text, true); }

}  // namespace quarvel
