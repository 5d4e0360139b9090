#include "config/predicate_expression.hpp"

#include "config/message_text.hpp"

#include <fmt/format.h>

#include <utility>

namespace quarvel::config {
namespace {

using Kind = PredicateTokenKind;

PredicateParseResult success(PredicateExpr expr) { return {std::move(expr), {}}; }
PredicateParseResult failure(std::string message) { return {std::nullopt, std::move(message)}; }

const PredicateToken& current(const PredicateParser& parser) { return parser.tokens[parser.index]; }
bool at(const PredicateParser& parser, Kind kind) { return current(parser).kind == kind; }

// Token texts may hold any bytes (string tokens); messages must stay valid UTF-8.
std::string shown(const PredicateToken& token) { return escapeForMessage(token.text); }

PredicateParseResult unexpectedToken(const PredicateToken& token) {
    return failure(fmt::format("unexpected token '{}' at position {}", shown(token), token.position));
}

// One level of nesting (a group, a call or a "!"), opened by the current token. The depth is given
// back when the level is left, whether it was parsed or not.
class NestingLevel {
public:
    explicit NestingLevel(PredicateParser& parser) : parser_(parser), position_(current(parser).position) {
        ++parser_.depth;
    }
    ~NestingLevel() { --parser_.depth; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;

    [[nodiscard]] bool tooDeep() const { return parser_.depth > kMaxPredicateNesting; }
    [[nodiscard]] PredicateParseResult error() const {
        return failure(fmt::format("expression nested too deeply at position {}", position_));
    }

private:
    PredicateParser& parser_;
    std::size_t position_;
};

// Requires the current token to be ")" and consumes it.
std::optional<std::string> expectClose(PredicateParser& parser) {
    const PredicateToken& token = current(parser);
    if (token.kind != Kind::Close) {
        return fmt::format("expected ')' at position {}, got '{}'", token.position, shown(token));
    }
    ++parser.index;
    return std::nullopt;
}

// operand (op operand)*: one operand stands alone, a longer chain becomes one flat node.
template <typename Next, typename Make>
PredicateParseResult parseChain(PredicateParser& parser, Kind op, Next next, Make make) {
    PredicateParseResult first = next(parser);
    if (!first.ok() || !at(parser, op)) return first;
    std::vector<PredicateExpr> operands;
    operands.push_back(std::move(*first.expr));
    while (at(parser, op)) {
        ++parser.index;
        PredicateParseResult operand = next(parser);
        if (!operand.ok()) return operand;
        operands.push_back(std::move(*operand.expr));
    }
    return success(make(std::move(operands)));
}

// "any(...)" / "all(...)": the current token is the word, the next one "(". One trailing comma is
// accepted; the node is made whatever the number of operands.
PredicateParseResult parseCallExpr(PredicateParser& parser) {
    const bool any = current(parser).text == "any";
    ++parser.index;
    const NestingLevel level(parser);
    if (level.tooDeep()) return level.error();
    ++parser.index;
    std::vector<PredicateExpr> operands;
    if (!at(parser, Kind::Close)) {
        while (true) {
            PredicateParseResult operand = parseOrExpr(parser);
            if (!operand.ok()) return operand;
            operands.push_back(std::move(*operand.expr));
            if (!at(parser, Kind::Comma)) break;
            ++parser.index;
            if (at(parser, Kind::Close)) break;
        }
    }
    if (auto error = expectClose(parser)) return failure(std::move(*error));
    return success(any ? makeOr(std::move(operands)) : makeAnd(std::move(operands)));
}

// Reads the string token after an operator of the tag and field forms.
std::optional<std::string> readOperatorString(PredicateParser& parser) {
    if (!at(parser, Kind::String)) return std::nullopt;
    std::string value = unquoteToken(current(parser).text);
    ++parser.index;
    return value;
}

PredicateParseResult missingOperatorString(const PredicateParser& parser) {
    return failure(fmt::format("expected string after operator at position {}", current(parser).position));
}

}  // namespace

PredicateExpr makeAnyOf(std::vector<PredicateExpr> predicates) {
    if (predicates.empty()) return BoolPredicate{false};
    if (predicates.size() == 1) return std::move(predicates.front());
    return makeOr(std::move(predicates));
}

PredicateExpr makeAllOf(std::vector<PredicateExpr> predicates) {
    if (predicates.empty()) return BoolPredicate{true};
    if (predicates.size() == 1) return std::move(predicates.front());
    return makeAnd(std::move(predicates));
}

std::string unquoteToken(std::string_view text) {
    const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
    return std::string(quoted ? text.substr(1, text.size() - 2) : text);
}

PredicateParseResult parseOrExpr(PredicateParser& parser) {
    return parseChain(parser, Kind::Or, parseAndExpr, [](auto ops) { return makeOr(std::move(ops)); });
}

PredicateParseResult parseAndExpr(PredicateParser& parser) {
    return parseChain(parser, Kind::And, parseUnaryExpr, [](auto ops) { return makeAnd(std::move(ops)); });
}

PredicateParseResult parseUnaryExpr(PredicateParser& parser) {
    if (!at(parser, Kind::Not)) return parsePrimaryExpr(parser);
    const NestingLevel level(parser);
    if (level.tooDeep()) return level.error();
    ++parser.index;
    PredicateParseResult operand = parseUnaryExpr(parser);
    if (!operand.ok()) return operand;
    return success(makeNot(std::move(*operand.expr)));
}

PredicateParseResult parsePrimaryExpr(PredicateParser& parser) {
    const PredicateToken& token = current(parser);
    switch (token.kind) {
    case Kind::End:
        return failure("unexpected end of expression");
    case Kind::Open: {
        const NestingLevel level(parser);
        if (level.tooDeep()) return level.error();
        ++parser.index;
        PredicateParseResult inner = parseOrExpr(parser);
        if (!inner.ok()) return inner;
        if (auto error = expectClose(parser)) return failure(std::move(*error));
        return inner;
    }
    case Kind::Identifier:
        break;
    default:
        return unexpectedToken(token);
    }

    const std::string_view word = token.text;
    if (word == "true" || word == "false") {
        ++parser.index;
        return success(BoolPredicate{word == "true"});
    }
    if (word == "is_leaf") {
        ++parser.index;
        return success(IsLeafPredicate{});
    }
    if ((word == "any" || word == "all") && parser.tokens[parser.index + 1].kind == Kind::Open) {
        return parseCallExpr(parser);
    }
    if (word == "tag") return parseTagExpr(parser);
    if (word == "name" || word == "path" || word == "material") return parseFieldExpr(parser);
    return failure(fmt::format("unknown identifier '{}' at position {}", shown(token), token.position));
}

PredicateParseResult parseTagExpr(PredicateParser& parser) {
    ++parser.index;  // "tag"
    if (!at(parser, Kind::Dot)) {
        return failure(fmt::format("expected '.' after 'tag' at position {}", current(parser).position));
    }
    ++parser.index;
    if (!at(parser, Kind::Identifier)) {
        return failure(fmt::format("expected tag key identifier at position {}", current(parser).position));
    }
    TagPredicate tag{std::string(current(parser).text), std::nullopt};
    ++parser.index;

    const bool negated = at(parser, Kind::NotEqual);
    if (!negated && !at(parser, Kind::Equal)) return success(std::move(tag));  // presence test
    ++parser.index;
    tag.value = readOperatorString(parser);
    if (!tag.value) return missingOperatorString(parser);
    // "!=" also holds for nodes that lack the tag altogether.
    return success(negated ? makeNot(std::move(tag)) : PredicateExpr(std::move(tag)));
}

PredicateParseResult parseFieldExpr(PredicateParser& parser) {
    const std::string_view field = current(parser).text;
    ++parser.index;
    const Kind op = current(parser).kind;
    if (op != Kind::GlobMatch && op != Kind::Equal && op != Kind::NotEqual) {
        return failure(fmt::format("expected '~=', '==', or '!=' after '{}' at position {}", field,
                                   current(parser).position));
    }
    ++parser.index;
    std::optional<std::string> pattern = readOperatorString(parser);
    if (!pattern) return missingOperatorString(parser);

    // "==" is a glob match too, not an exact comparison.
    PredicateExpr glob = field == "name"   ? PredicateExpr(NameGlobPredicate{std::move(*pattern)})
                         : field == "path" ? PredicateExpr(PathGlobPredicate{std::move(*pattern)})
                                           : PredicateExpr(MaterialGlobPredicate{std::move(*pattern)});
    return success(op == Kind::NotEqual ? makeNot(std::move(glob)) : std::move(glob));
}

PredicateParseResult parsePredicateExpression(std::string_view text) {
    PredicateTokens tokenized = tokenizePredicate(text);
    if (tokenized.error) return failure(std::move(*tokenized.error));
    PredicateParser parser{std::move(tokenized.tokens)};
    PredicateParseResult result = parseOrExpr(parser);
    if (result.ok() && !at(parser, Kind::End)) return unexpectedToken(current(parser));
    return result;
}

}  // namespace quarvel::config
