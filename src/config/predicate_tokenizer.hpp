#pragma once

// Tokens of the predicate expression language. Tokens are views into the input text, which must
// outlive them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::config {

enum class PredicateTokenKind {
    String,      // "..." with both quotes; a backslash escapes the next byte
    Identifier,  // letter or '_', then letters, digits or '_' (ASCII only)
    And,         // &&
    Or,          // ||
    Not,         // !
    GlobMatch,   // ~=
    Equal,       // ==
    NotEqual,    // !=
    Dot,
    Open,
    Close,
    Comma,
    End,  // after the last token; empty text, position = input length
};

struct PredicateToken {
    PredicateTokenKind kind = PredicateTokenKind::End;
    std::string_view text;
    std::size_t position = 0;  // byte offset of the first byte
};

struct PredicateTokens {
    std::vector<PredicateToken> tokens;  // ends with one End token when there is no error
    std::optional<std::string> error;    // the first tokenizer error
};

PredicateTokens tokenizePredicate(std::string_view input);

}  // namespace quarvel::config
