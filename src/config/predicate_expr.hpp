#pragma once

// A node test, as written in configurations (table form or expression language). Compound nodes are
// immutable and shared between copies.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarvel::config {

struct NameGlobPredicate {
    std::string pattern;
};
struct PathGlobPredicate {
    std::string pattern;
};
struct MaterialGlobPredicate {
    std::string pattern;
};
struct TagPredicate {
    std::string key;
    std::optional<std::string> value;
};
struct IsLeafPredicate {};
struct BoolPredicate {
    bool value = false;
};
struct AndPredicate;
struct OrPredicate;
struct NotPredicate;

using PredicateExpr =
    std::variant<NameGlobPredicate, PathGlobPredicate, MaterialGlobPredicate, TagPredicate, IsLeafPredicate,
                 BoolPredicate, std::shared_ptr<const AndPredicate>, std::shared_ptr<const OrPredicate>,
                 std::shared_ptr<const NotPredicate>>;

struct AndPredicate {
    std::vector<PredicateExpr> operands;  // an empty list holds
};
struct OrPredicate {
    std::vector<PredicateExpr> operands;  // an empty list does not hold
};
struct NotPredicate {
    PredicateExpr operand;
};

inline PredicateExpr makeAnd(std::vector<PredicateExpr> operands) {
    return std::make_shared<const AndPredicate>(AndPredicate{std::move(operands)});
}
inline PredicateExpr makeOr(std::vector<PredicateExpr> operands) {
    return std::make_shared<const OrPredicate>(OrPredicate{std::move(operands)});
}
inline PredicateExpr makeNot(PredicateExpr operand) {
    return std::make_shared<const NotPredicate>(NotPredicate{std::move(operand)});
}

}  // namespace quarvel::config
