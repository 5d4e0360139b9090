#include "config/predicate_expression.hpp"

#include "config/message_text.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>
#include <variant>

namespace quarvel::config {
namespace {

using Kind = PredicateTokenKind;

// Roughly how the standard library lays the tree out: what an allocation costs beyond its size,
// the use counts a shared node carries beside itself, and the longest text kept inside a string.
constexpr std::size_t kAllocationOverhead = 16;
constexpr std::size_t kSharedCountBytes = 16;
constexpr std::size_t kShortTextCapacity = 15;

std::size_t textBytes(std::size_t size) { return size > kShortTextCapacity ? size + 1 + kAllocationOverhead : 0; }
template <class Node>
constexpr std::size_t sharedNodeBytes() {
    return sizeof(Node) + kSharedCountBytes + kAllocationOverhead;
}
std::size_t listBytes(std::size_t operands) {
    return operands == 0 ? 0 : operands * sizeof(PredicateExpr) + kAllocationOverhead;
}

PredicateParseResult success(PredicateExpr expr) { return {std::move(expr), {}}; }
PredicateParseResult failure(std::string message) { return {std::nullopt, std::move(message)}; }
PredicateParseResult outOfMemory() { return {std::nullopt, "not enough memory", true}; }

const PredicateToken& current(const PredicateParser& parser) { return parser.current; }
bool at(const PredicateParser& parser, Kind kind) { return current(parser).kind == kind; }

void advance(PredicateParser& parser) {
    parser.current = parser.lookahead;
    // The whole text was checked before parsing: reading cannot fail.
    if (parser.lookahead.kind != Kind::End) (void)parser.reader.read(parser.lookahead);
}

// While measuring, counts bytes the tree will hold; false once they, with the bookkeeping, would
// exceed the limit.
bool account(PredicateParser& parser, std::size_t bytes) {
    if (!parser.measuring) return true;
    parser.treeBytes += bytes;
    return parser.treeBytes + parser.listSizes.capacity() * sizeof(std::uint32_t) <= parser.memoryLimit;
}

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

// The operands of one and-, or-, any- or all-node: counted while measuring, collected (in a list
// reserved at the counted size) while building. A list takes its place among the counts with its
// first operand, at the same moment in both passes; an empty one takes none.
class OperandList {
public:
    explicit OperandList(PredicateParser& parser) : parser_(parser) {}

    void add(PredicateExpr operand) {
        if (!slot_) open();
        if (!parser_.measuring) {
            operands_.push_back(std::move(operand));
        } else if (std::uint32_t& size = parser_.listSizes[*slot_]; size < std::numeric_limits<std::uint32_t>::max()) {
            ++size;
        }
    }

    // The node; while measuring, a placeholder stands for it once its bytes are counted.
    template <class Node>
    PredicateParseResult finish() {
        if (!parser_.measuring) return success(std::make_shared<const Node>(Node{std::move(operands_)}));
        const std::size_t size = slot_ ? parser_.listSizes[*slot_] : 0;
        if (!account(parser_, sharedNodeBytes<Node>() + listBytes(size))) return outOfMemory();
        return success(BoolPredicate{});
    }

private:
    void open() {
        if (parser_.measuring) {
            slot_ = parser_.listSizes.size();
            parser_.listSizes.push_back(0);
        } else {
            slot_ = parser_.nextList++;
            operands_.reserve(parser_.listSizes[*slot_]);
        }
    }

    PredicateParser& parser_;
    std::optional<std::size_t> slot_;
    std::vector<PredicateExpr> operands_;
};

// Requires the current token to be ")" and consumes it.
std::optional<std::string> expectClose(PredicateParser& parser) {
    const PredicateToken& token = current(parser);
    if (token.kind != Kind::Close) {
        return fmt::format("expected ')' at position {}, got '{}'", token.position, shown(token));
    }
    advance(parser);
    return std::nullopt;
}

// operand (op operand)*: one operand stands alone, a longer chain becomes one flat node.
template <class Node, typename Next>
PredicateParseResult parseChain(PredicateParser& parser, Kind op, Next next) {
    PredicateParseResult first = next(parser);
    if (!first.ok() || !at(parser, op)) return first;
    OperandList operands(parser);
    operands.add(std::move(*first.expr));
    while (at(parser, op)) {
        advance(parser);
        PredicateParseResult operand = next(parser);
        if (!operand.ok()) return operand;
        operands.add(std::move(*operand.expr));
    }
    return operands.finish<Node>();
}

// "any(...)" / "all(...)": the current token is the word, the next one "(". One trailing comma is
// accepted; the node is made whatever the number of operands.
PredicateParseResult parseCallExpr(PredicateParser& parser) {
    const bool any = current(parser).text == "any";
    advance(parser);
    const NestingLevel level(parser);
    if (level.tooDeep()) return level.error();
    advance(parser);
    OperandList operands(parser);
    if (!at(parser, Kind::Close)) {
        while (true) {
            PredicateParseResult operand = parseOrExpr(parser);
            if (!operand.ok()) return operand;
            operands.add(std::move(*operand.expr));
            if (!at(parser, Kind::Comma)) break;
            advance(parser);
            if (at(parser, Kind::Close)) break;
        }
    }
    if (auto error = expectClose(parser)) return failure(std::move(*error));
    return any ? operands.finish<OrPredicate>() : operands.finish<AndPredicate>();
}

// The bytes between the quotes of a string token, as unquoteToken gives them.
std::string_view unquotedView(std::string_view text) {
    const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
    return quoted ? text.substr(1, text.size() - 2) : text;
}

// Reads the string token after an operator of the tag and field forms.
std::optional<std::string_view> readOperatorString(PredicateParser& parser) {
    if (!at(parser, Kind::String)) return std::nullopt;
    const std::string_view value = unquotedView(current(parser).text);
    advance(parser);
    return value;
}

PredicateParseResult missingOperatorString(const PredicateParser& parser) {
    return failure(fmt::format("expected string after operator at position {}", current(parser).position));
}

// A leaf whose texts take `bytes`; made only when building, so that measuring copies no text.
template <class Make>
PredicateParseResult leaf(PredicateParser& parser, std::size_t bytes, Make make) {
    if (!parser.measuring) return success(make());
    if (!account(parser, bytes)) return outOfMemory();
    return success(BoolPredicate{});
}

PredicateParseResult negated(PredicateParser& parser, PredicateParseResult operand) {
    if (!operand.ok()) return operand;
    if (!parser.measuring) return success(makeNot(std::move(*operand.expr)));
    if (!account(parser, sharedNodeBytes<NotPredicate>())) return outOfMemory();
    return operand;
}

PredicateParseResult parseWhole(PredicateParser& parser) {
    PredicateParseResult result = parseOrExpr(parser);
    if (result.ok() && !at(parser, Kind::End)) return unexpectedToken(current(parser));
    return result;
}

std::size_t innerFootprint(const PredicateExpr& predicate);

std::size_t nodeFootprint(const NameGlobPredicate& p) { return textBytes(p.pattern.size()); }
std::size_t nodeFootprint(const PathGlobPredicate& p) { return textBytes(p.pattern.size()); }
std::size_t nodeFootprint(const MaterialGlobPredicate& p) { return textBytes(p.pattern.size()); }
std::size_t nodeFootprint(const TagPredicate& p) {
    return textBytes(p.key.size()) + (p.value ? textBytes(p.value->size()) : 0);
}
std::size_t nodeFootprint(const IsLeafPredicate&) { return 0; }
std::size_t nodeFootprint(const BoolPredicate&) { return 0; }
std::size_t nodeFootprint(const std::shared_ptr<const NotPredicate>& p) {
    return sharedNodeBytes<NotPredicate>() + innerFootprint(p->operand);
}
template <class Node>
std::size_t nodeFootprint(const std::shared_ptr<const Node>& p) {
    std::size_t bytes = sharedNodeBytes<Node>() + listBytes(p->operands.size());
    for (const auto& operand : p->operands) bytes += innerFootprint(operand);
    return bytes;
}

// Nesting is bounded by the readers of both forms, so the recursion is too.
std::size_t innerFootprint(const PredicateExpr& predicate) {
    return std::visit([](const auto& node) { return nodeFootprint(node); }, predicate);
}

}  // namespace

PredicateParser::PredicateParser(std::string_view text) : reader(text) {
    (void)reader.read(current);
    if (current.kind != PredicateTokenKind::End) (void)reader.read(lookahead);
}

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
    return std::string(unquotedView(text));
}

PredicateParseResult parseOrExpr(PredicateParser& parser) {
    return parseChain<OrPredicate>(parser, Kind::Or, parseAndExpr);
}

PredicateParseResult parseAndExpr(PredicateParser& parser) {
    return parseChain<AndPredicate>(parser, Kind::And, parseUnaryExpr);
}

PredicateParseResult parseUnaryExpr(PredicateParser& parser) {
    if (!at(parser, Kind::Not)) return parsePrimaryExpr(parser);
    const NestingLevel level(parser);
    if (level.tooDeep()) return level.error();
    advance(parser);
    return negated(parser, parseUnaryExpr(parser));
}

PredicateParseResult parsePrimaryExpr(PredicateParser& parser) {
    const PredicateToken token = current(parser);
    switch (token.kind) {
    case Kind::End:
        return failure("unexpected end of expression");
    case Kind::Open: {
        const NestingLevel level(parser);
        if (level.tooDeep()) return level.error();
        advance(parser);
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
        advance(parser);
        return success(BoolPredicate{word == "true"});
    }
    if (word == "is_leaf") {
        advance(parser);
        return success(IsLeafPredicate{});
    }
    if ((word == "any" || word == "all") && parser.lookahead.kind == Kind::Open) return parseCallExpr(parser);
    if (word == "tag") return parseTagExpr(parser);
    if (word == "name" || word == "path" || word == "material") return parseFieldExpr(parser);
    return failure(fmt::format("unknown identifier '{}' at position {}", shown(token), token.position));
}

PredicateParseResult parseTagExpr(PredicateParser& parser) {
    advance(parser);  // "tag"
    if (!at(parser, Kind::Dot)) {
        return failure(fmt::format("expected '.' after 'tag' at position {}", current(parser).position));
    }
    advance(parser);
    if (!at(parser, Kind::Identifier)) {
        return failure(fmt::format("expected tag key identifier at position {}", current(parser).position));
    }
    const std::string_view key = current(parser).text;
    advance(parser);

    const bool negatedTest = at(parser, Kind::NotEqual);
    if (!negatedTest && !at(parser, Kind::Equal)) {  // presence test
        return leaf(parser, textBytes(key.size()), [&] { return TagPredicate{std::string(key), std::nullopt}; });
    }
    advance(parser);
    const auto value = readOperatorString(parser);
    if (!value) return missingOperatorString(parser);
    PredicateParseResult tag = leaf(parser, textBytes(key.size()) + textBytes(value->size()),
                                    [&] { return TagPredicate{std::string(key), std::string(*value)}; });
    // "!=" also holds for nodes that lack the tag altogether.
    return negatedTest ? negated(parser, std::move(tag)) : tag;
}

PredicateParseResult parseFieldExpr(PredicateParser& parser) {
    const std::string_view field = current(parser).text;
    advance(parser);
    const Kind op = current(parser).kind;
    if (op != Kind::GlobMatch && op != Kind::Equal && op != Kind::NotEqual) {
        return failure(fmt::format("expected '~=', '==', or '!=' after '{}' at position {}", field,
                                   current(parser).position));
    }
    advance(parser);
    const auto pattern = readOperatorString(parser);
    if (!pattern) return missingOperatorString(parser);

    // "==" is a glob match too, not an exact comparison.
    PredicateParseResult glob = leaf(parser, textBytes(pattern->size()), [&] {
        std::string text(*pattern);
        return field == "name"   ? PredicateExpr(NameGlobPredicate{std::move(text)})
               : field == "path" ? PredicateExpr(PathGlobPredicate{std::move(text)})
                                 : PredicateExpr(MaterialGlobPredicate{std::move(text)});
    });
    return op == Kind::NotEqual ? negated(parser, std::move(glob)) : glob;
}

PredicateParseResult parsePredicateExpression(std::string_view text, std::size_t memoryLimit) {
    if (auto error = firstTokenizerError(text)) return failure(std::move(*error));
    PredicateParser measure(text);
    measure.memoryLimit = memoryLimit;
    if (!account(measure, sizeof(PredicateExpr))) return outOfMemory();
    if (PredicateParseResult checked = parseWhole(measure); !checked.ok()) return checked;

    PredicateParser build(text);
    build.measuring = false;
    build.listSizes = std::move(measure.listSizes);
    return parseWhole(build);
}

std::size_t predicateFootprint(const PredicateExpr& predicate) {
    return sizeof(PredicateExpr) + innerFootprint(predicate);
}

}  // namespace quarvel::config
