#pragma once

// The TOML library recurses once per part of a dotted key or table name, so a hostile file with a
// key of some hundred thousand parts overflows the stack inside the parser. This scan finds such a
// key before the text is parsed.

#include <toml++/toml.h>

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

// Even with short keys, dotted keys inside nested inline tables multiply: a small file can nest tables
// some sixteen thousand levels deep, and everything that walks them recursively afterwards (merging
// includes, converting extras to JSON, copying and printing that JSON) would overflow the stack.
// Deep enough for the deepest predicate tables a configuration may hold.
inline constexpr std::size_t kMaxValueNesting = 512;

// Where a table or array lies nested more than kMaxValueNesting levels below `root`, if one does (the
// first one found; its source position, which is 0:0 for a node made in memory).
std::optional<TextPosition> findOverdeepValue(const toml::table& root);

}  // namespace quarvel::config
