/*
 * Turns a parsed TOML table into a node test by recursive descent. predicateFromTable makes a
 * TableReader for the one call and starts it at depth 0; read branches on the `type` word, builds
 * the leaf tests itself and hands and, or and not to readCompound and readNot, which call read
 * again for their operands. The first failure ends the descent: fail records it, and the empty
 * result travels up through the enclosing calls without a second message.
 */
#include "config/predicate_table.hpp"

#include "config/message_text.hpp"
#include "config/predicate_expression.hpp"
#include "config/toml_value_rules.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

namespace quarvel::config {
namespace {

// Where a table came from, for messages: " at {path}:{line}:{column}", " at line {}, column {}"
// without a path, or nothing for a table built in memory.
std::string whereFrom(const toml::node& node) {
    const std::string position = sourcePosition(node);
    return position.empty() ? position : " at " + position;
}

class TableReader {
public:
    // Keeps a reference and a view, not copies, so the list and the context text must outlive the
    // reader.
    TableReader(DiagnosticList& diagnostics, std::string_view context) : diagnostics_(diagnostics), context_(context) {}

    // `depth` counts the compound tables enclosing this one.
    std::optional<PredicateExpr> read(const toml::table& table, std::size_t depth) {
        // get_as gives null for an absent key and for a value that is not a string, so `type = 3`
        // gets the same message as no type at all.
        const auto* typeNode = table.get_as<std::string>("type");
        if (!typeNode) return fail("predicate is missing required 'type' field");
        const std::string& type = typeNode->get();

        if (type == "name_glob" || type == "path_glob" || type == "material_glob") {
            auto pattern = readText(table.get("pattern"));
            if (!pattern) return fail(fmt::format("{} predicate missing 'pattern'", type));
            if (type == "name_glob") return NameGlobPredicate{std::move(*pattern)};
            if (type == "path_glob") return PathGlobPredicate{std::move(*pattern)};
            return MaterialGlobPredicate{std::move(*pattern)};
        }
        if (type == "tag") {
            auto key = readText(table.get("key"));
            if (!key) return fail("tag predicate missing 'key'");
            // A value of another type is ignored: the test is then on the key alone.
            return TagPredicate{std::move(*key), SectionValues(table, std::string(context_), diagnostics_).text("value")};
        }
        if (type == "is_leaf") return IsLeafPredicate{};
        if (type == "bool") {
            const auto value = readFlag(table.get("value"));
            if (!value) return fail("bool predicate missing 'value'");
            return BoolPredicate{*value};
        }
        if (type == "and" || type == "or" || type == "not") {
            // Tested before descending, so this also bounds the recursion. The outermost table has
            // depth 0, so with a limit of N a compound inside N others is refused, while a leaf
            // there was already accepted above.
            if (depth >= kMaxPredicateNesting) {
                return fail(fmt::format("predicate tables nested more than {} levels deep{}", kMaxPredicateNesting,
                                        whereFrom(table)));
            }
            if (type == "not") return readNot(table, depth + 1);
            return readCompound(table, type, depth + 1);
        }
        return fail(fmt::format("unknown predicate type '{}'", escapeForMessage(type)));
    }

private:
    std::optional<PredicateExpr> readCompound(const toml::table& table, const std::string& type, std::size_t depth) {
        const auto* operandArray = table.get_as<toml::array>("operands");
        if (!operandArray) return fail(fmt::format("'{}' predicate missing 'operands' array", type));
        std::vector<PredicateExpr> operands;
        operands.reserve(operandArray->size());
        // Operands are read in file order and the first bad one drops the whole compound. An empty
        // array passes and reaches makeAnd or makeOr as an empty vector.
        for (const auto& element : *operandArray) {
            const auto* operandTable = element.as_table();
            if (!operandTable) return fail("operand in compound predicate must be a table");
            auto operand = read(*operandTable, depth);
            if (!operand) return std::nullopt;  // its error is recorded
            operands.push_back(std::move(*operand));
        }
        return type == "and" ? makeAnd(std::move(operands)) : makeOr(std::move(operands));
    }

    std::optional<PredicateExpr> readNot(const toml::table& table, std::size_t depth) {
        const auto* operandTable = table.get_as<toml::table>("operand");
        if (!operandTable) return fail("'not' predicate missing 'operand' table");
        auto operand = read(*operandTable, depth);
        if (!operand) return std::nullopt;
        return makeNot(std::move(*operand));
    }

    // Returns nullopt rather than void so that a caller can record the error and leave in one
    // return statement, whatever its optional type.
    std::nullopt_t fail(std::string_view message) {
        diagnostics_.error("QV0001", message, context_);
        return std::nullopt;
    }

    DiagnosticList& diagnostics_;
    std::string_view context_;
};

}  // namespace

std::optional<PredicateExpr> predicateFromTable(const toml::table& table, DiagnosticList& diagnostics,
                                                std::string_view context) {
    return TableReader(diagnostics, context).read(table, 0);
}

}  // namespace quarvel::config
