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

PredicateTokens failure(std::string message) { return PredicateTokens{{}, std::move(message)}; }

}  // namespace

PredicateTokens tokenizePredicate(std::string_view input) {
    using Kind = PredicateTokenKind;
    PredicateTokens out;
    std::size_t i = 0;
    const auto push = [&](Kind kind, std::size_t length) {
        out.tokens.push_back({kind, input.substr(i, length), i});
        i += length;
    };
    const auto nextIs = [&](char c) { return i + 1 < input.size() && input[i + 1] == c; };
    // Operators whose first byte is meaningless alone: "&&", "||", "~=", "==".
    const auto pair = [&](Kind kind, char second) -> bool {
        if (!nextIs(second)) return false;
        push(kind, 2);
        return true;
    };
    const auto lonely = [&](char c, const char* meant) {
        return failure(fmt::format("unexpected '{}' at position {}; did you mean '{}'?", c, i, meant));
    };

    while (true) {
        while (i < input.size() && isSpace(input[i])) ++i;
        if (i >= input.size()) break;
        const char c = input[i];
        switch (c) {
        case '!':
            push(nextIs('=') ? Kind::NotEqual : Kind::Not, nextIs('=') ? 2 : 1);
            break;
        case '&':
            if (!pair(Kind::And, '&')) return lonely(c, "&&");
            break;
        case '|':
            if (!pair(Kind::Or, '|')) return lonely(c, "||");
            break;
        case '~':
            if (!pair(Kind::GlobMatch, '=')) return lonely(c, "~=");
            break;
        case '=':
            if (!pair(Kind::Equal, '=')) return lonely(c, "==");
            break;
        case '.': push(Kind::Dot, 1); break;
        case '(': push(Kind::Open, 1); break;
        case ')': push(Kind::Close, 1); break;
        case ',': push(Kind::Comma, 1); break;
        case '"': {
            std::size_t j = i + 1;
            while (j < input.size() && input[j] != '"') j += input[j] == '\\' ? 2 : 1;
            if (j >= input.size()) {
                return failure(fmt::format("unterminated string starting at position {}", i));
            }
            push(Kind::String, j + 1 - i);
            break;
        }
        default:
            if (!isIdentifierStart(c)) {
                return failure(fmt::format("unexpected character '{}' at position {}",
                                           escapeForMessage(input.substr(i, 1)), i));
            }
            std::size_t j = i + 1;
            while (j < input.size() && isIdentifierPart(input[j])) ++j;
            push(Kind::Identifier, j - i);
        }
    }
    out.tokens.push_back({Kind::End, input.substr(input.size()), input.size()});
    return out;
}

}  // namespace quarvel::config
