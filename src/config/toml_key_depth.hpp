#pragma once

// What the TOML library would make of a text, bounded before it parses it. The library recurses once per
// part of a dotted key or table name, so a hostile file with a key of some hundred thousand parts
// overflows the stack inside the parser; and it holds every table, key and array element as a node of
// its own (some hundreds of bytes for a table), so that a file of a million empty tables takes half a
// gigabyte. Scans of the text find both before the text is parsed.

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

// Keys, tables and array elements that one load (a file with everything it includes) may hold.
inline constexpr std::size_t kMaxConfigValues = 100'000;

// The keys, tables and array elements of a text, counted from above: every "=", "[", "{" and "," outside
// strings and comments counts one. The count stops where it passes `limit`, which `beyond` then gives.
struct ValueCount {
    std::size_t values = 0;
    std::optional<TextPosition> beyond;
};
ValueCount countTomlValues(std::string_view text, std::size_t limit);

// Even with short keys, dotted keys inside nested inline tables multiply: a small file can nest tables
// some sixteen thousand levels deep, and everything that walks them recursively afterwards (merging
// includes, converting extras to JSON, copying and printing that JSON) would overflow the stack.
// Deep enough for the deepest predicate tables a configuration may hold.
inline constexpr std::size_t kMaxValueNesting = 512;

// Where a table or array lies nested more than kMaxValueNesting levels below `root`, if one does (the
// first one found; its source position, which is 0:0 for a node made in memory).
std::optional<TextPosition> findOverdeepValue(const toml::table& root);

}  // namespace quarvel::config
