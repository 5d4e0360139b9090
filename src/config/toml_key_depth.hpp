#pragma once

// The TOML library recurses once per part of a dotted key or table name, so a hostile file with a
// key of some hundred thousand parts overflows the stack inside the parser. This scan finds such a
// key before the text is parsed.

#include <cstddef>
#include <optional>
#include <string_view>

namespace quarvel::config {

inline constexpr std::size_t kMaxKeyParts = 64;

struct TextPosition {
    std::size_t line = 1;    // from 1
    std::size_t column = 1;  // from 1, in bytes
};

// Where the first dotted key or table name of more than kMaxKeyParts parts reaches its limit, if
// the text has one. Strings and comments are skipped; the text need not be valid TOML.
std::optional<TextPosition> findOverlongKey(std::string_view text);

}  // namespace quarvel::config
