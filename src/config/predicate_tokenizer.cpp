/*
 * Splits predicate text into tokens on demand. Each read skips white space, decides by the first
 * byte which token starts there, and either fills the token and moves past it or returns a
 * message. firstTokenizerError runs a reader of its own over the whole text, keeping no tokens, to
 * find out whether any part fails.
 */
#include "config/predicate_tokenizer.hpp"

#include "config/message_text.hpp"

#include <fmt/format.h>

namespace quarvel::config {
namespace {

// Classified by hand rather than through <cctype>: the host process may have set a locale in which
// single bytes above 127 count as letters, and the language must not change with it.
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentifierStart(char c) { return isLetter(c) || c == '_'; }
bool isIdentifierPart(char c) { return isIdentifierStart(c) || isDigit(c); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::optional<std::string> PredicateTokenReader::read(PredicateToken& token) {
    using Kind = PredicateTokenKind;
    const std::string_view input = input_;
    // A reference to the member, so progress lasts between calls. After an error it stays on the
    // offending byte, and reading again gives the same error.
    std::size_t& i = offset_;
    while (i < input.size() && isSpace(input[i])) ++i;
    const auto emit = [&](Kind kind, std::size_t length) -> std::optional<std::string> {
        // The token is filled before the offset moves, since its text and position both refer to
        // the start. End has length 0, so the offset stays put and End repeats.
        token = {kind, input.substr(i, length), i};
        i += length;
        return std::nullopt;
    };
    if (i >= input.size()) return emit(Kind::End, 0);

    const auto nextIs = [&](char c) { return i + 1 < input.size() && input[i + 1] == c; };
    // Operators whose first byte is meaningless alone: "&&", "||", "~=", "==".
    const auto pair = [&](Kind kind, char second, const char* meant) -> std::optional<std::string> {
        if (nextIs(second)) return emit(kind, 2);
        return fmt::format("unexpected '{}' at position {}; did you mean '{}'?", input[i], i, meant);
    };
    const char c = input[i];
    switch (c) {
    // Unlike the operators below, `!` is valid alone, so a missing second byte selects Not instead
    // of an error.
    case '!': return nextIs('=') ? emit(Kind::NotEqual, 2) : emit(Kind::Not, 1);
    case '&': return pair(Kind::And, '&', "&&");
    case '|': return pair(Kind::Or, '|', "||");
    case '~': return pair(Kind::GlobMatch, '=', "~=");
    case '=': return pair(Kind::Equal, '=', "==");
    case '.': return emit(Kind::Dot, 1);
    case '(': return emit(Kind::Open, 1);
    case ')': return emit(Kind::Close, 1);
    case ',': return emit(Kind::Comma, 1);
    case '"': {
        // A backslash skips two bytes, so an escaped quote does not close the string: in "a\"b" at
        // offset 0, j goes 1, 2, 4, 5 and the token is 6 bytes long. A backslash as the last byte
        // carries j one past the end, which is why the test below is >= and not ==.
        std::size_t j = i + 1;
        while (j < input.size() && input[j] != '"') j += input[j] == '\\' ? 2 : 1;
        if (j >= input.size()) return fmt::format("unterminated string starting at position {}", i);
        return emit(Kind::String, j + 1 - i);
    }
    default: {
        if (!isIdentifierStart(c)) {
            return fmt::format("unexpected character '{}' at position {}", escapeForMessage(input.substr(i, 1)), i);
        }
        std::size_t j = i + 1;
        while (j < input.size() && isIdentifierPart(input[j])) ++j;
        return emit(Kind::Identifier, j - i);
    }
    }
}

std::optional<std::string> firstTokenizerError(std::string_view input) {
    PredicateTokenReader reader(input);
    PredicateToken token;
    // The body must run first: a fresh token already has kind End, and a test at the top would
    // stop before reading anything.
    do {
        if (auto error = reader.read(token)) return error;
    } while (token.kind != PredicateTokenKind::End);
    return std::nullopt;
}

}  // namespace quarvel::config
