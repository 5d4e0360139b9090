#pragma once

// Tokens of the predicate expression language, read one at a time. Tokens are views into the input
// text, which must outlive them.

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

// Reads the tokens of a text one at a time, keeping nothing but its place in the text.
class PredicateTokenReader {
public:
    explicit PredicateTokenReader(std::string_view input) : input_(input) {}

    // The next token into `token`; after the last one, the End token on every call. When the text
    // cannot be tokenized here, the tokenizer's message instead (and `token` is left as it was).
    [[nodiscard]] std::optional<std::string> read(PredicateToken& token);

private:
    std::string_view input_;
    std::size_t offset_ = 0;
};

// The first tokenizer error of the whole text, if it has one.
std::optional<std::string> firstTokenizerError(std::string_view input);

}  // namespace quarvel::config
