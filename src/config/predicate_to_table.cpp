/*
 * Writes a node test as nested inline TOML tables, the inverse of predicateFromTable.
 * predicateToTable starts tableAt at the outermost predicate; tableAt checks two limits, then
 * visits the variant and inserts the fields of the alternative it finds, calling itself for
 * operands. Two counters go down with the recursion because TOML value nesting and compound
 * nesting grow at different rates. Exceeding either one throws, so no partial table is returned.
 */
#include "config/predicate_to_table.hpp"

#include "config/predicate_expression.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <variant>
#include <vector>

namespace quarvel::config {
namespace {

// Compound alternatives are held in the variant through shared_ptr, so the pointer types are what
// must be tested for. A new compound alternative has to be added here, or the nesting bound will
// not apply to it.
bool isCompound(const PredicateExpr& predicate) {
    return std::holds_alternative<std::shared_ptr<const AndPredicate>>(predicate) ||
           std::holds_alternative<std::shared_ptr<const OrPredicate>>(predicate) ||
           std::holds_alternative<std::shared_ptr<const NotPredicate>>(predicate);
}

// `level` is the TOML value nesting of the table being made (1 for the predicate itself, as the value
// of a key); `compounds` counts the and, or and not tables enclosing it.
toml::table tableAt(const PredicateExpr& predicate, std::size_t level, std::size_t compounds) {
    // The table's own members sit one level further in.
    if (level >= TOML_MAX_NESTED_VALUES) {
        throw std::runtime_error(fmt::format(
            "predicate tables nested more than {} TOML values deep cannot be written", TOML_MAX_NESTED_VALUES));
    }
    // The same bound as the reader's, so that whatever is written reads back.
    if (compounds >= kMaxPredicateNesting && isCompound(predicate)) {
        throw std::runtime_error(
            fmt::format("predicate tables nested more than {} levels deep cannot be written", kMaxPredicateNesting));
    }
    toml::table table;
    // Set on each table as it is made, nested ones included, since toml++ would otherwise print
    // tables under headers instead of as values.
    table.is_inline(true);
    const auto operandsOf = [&](const std::vector<PredicateExpr>& operands) {
        toml::array array;
        array.reserve(operands.size());
        // The operand array takes one level and each table in it another: an `and` at level 1 has
        // its array at level 2 and its operands at level 3. Only one compound is added, however
        // many operands there are.
        for (const auto& operand : operands) array.push_back(tableAt(operand, level + 2, compounds + 1));
        return array;
    };
    std::visit(
        [&](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, NameGlobPredicate>) {
                table.insert("type", "name_glob");
                table.insert("pattern", p.pattern);
            } else if constexpr (std::is_same_v<T, PathGlobPredicate>) {
                table.insert("type", "path_glob");
                table.insert("pattern", p.pattern);
            } else if constexpr (std::is_same_v<T, MaterialGlobPredicate>) {
                table.insert("type", "material_glob");
                table.insert("pattern", p.pattern);
            } else if constexpr (std::is_same_v<T, TagPredicate>) {
                table.insert("type", "tag");
                table.insert("key", p.key);
                // Left out when the test is on the key alone; the reader turns the missing field
                // back into an empty value.
                if (p.value) table.insert("value", *p.value);
            } else if constexpr (std::is_same_v<T, IsLeafPredicate>) {
                table.insert("type", "is_leaf");
            } else if constexpr (std::is_same_v<T, BoolPredicate>) {
                table.insert("type", "bool");
                table.insert("value", p.value);
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const AndPredicate>>) {
                table.insert("type", "and");
                table.insert("operands", operandsOf(p->operands));
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const OrPredicate>>) {
                table.insert("type", "or");
                table.insert("operands", operandsOf(p->operands));
            } else {
                // Makes a new variant alternative without its own branch a compile error instead
                // of letting it be written as a `not`.
                static_assert(std::is_same_v<T, std::shared_ptr<const NotPredicate>>);
                table.insert("type", "not");
                // The operand is a table directly under its key, with no array between, so it
                // costs one level where and/or cost two.
                table.insert("operand", tableAt(p->operand, level + 1, compounds + 1));
            }
        },
        predicate);
    return table;
}

}  // namespace

toml::table predicateToTable(const PredicateExpr& predicate) {
    return tableAt(predicate, 1, 0);
}

}  // namespace quarvel::config
