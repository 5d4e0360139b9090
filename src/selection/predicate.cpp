/*
 * Turns an expression tree into nested callables by recursion. Glob and tag leaves capture what
 * they compare with, while And, Or and Not capture operands that are already compiled. The cost of
 * compiling globs is thus paid once, when the tree is built, and a call only runs the closures
 * against the view it is given.
 */
#include "selection/predicate.hpp"

#include "selection/glob.hpp"

#include <memory>
#include <utility>
#include <variant>

namespace quarvel::selection {
namespace {

// Merges the lambdas into one overload set, from which std::visit picks by the type of the
// alternative. An alternative that no lambda accepts stops the build.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Calls compilePredicate for each operand, which may call back here for nested And and Or, so
// recursion goes as deep as the expression. Order is kept because evaluation depends on it.
std::vector<Predicate> compileOperands(const std::vector<config::PredicateExpr>& operands) {
    std::vector<Predicate> compiled;
    compiled.reserve(operands.size());
    for (const auto& operand : operands) compiled.push_back(compilePredicate(operand));
    return compiled;
}

}  // namespace

Predicate makeNameGlobPredicate(std::string pattern) {
    // The glob is held by shared pointer because std::function needs a copyable callable and
    // CompiledGlob is not one. Copies of the predicate share a single compiled glob.
    return [glob = compileGlob(std::move(pattern))](const NodeView& v) { return glob->matches(v.name); };
}

Predicate makePathGlobPredicate(std::string pattern) {
    return [glob = compileGlob(std::move(pattern))](const NodeView& v) { return glob->matches(v.path); };
}

Predicate makeMaterialGlobPredicate(std::string pattern) {
    return [glob = compileGlob(std::move(pattern))](const NodeView& v) { return glob->matches(v.material); };
}

Predicate makeTagPredicate(std::string key, std::optional<std::string> value) {
    return [key = std::move(key), value = std::move(value)](const NodeView& v) {
        if (v.tags == nullptr) return false;
        const auto entry = v.tags->find(key);
        if (entry == v.tags->end()) return false;
        // Without a value, presence alone decides; otherwise the comparison is exact, with no glob
        // matching.
        return !value || entry->second == *value;
    };
}

Predicate makeIsLeafPredicate() {
    return [](const NodeView& v) { return v.isLeaf; };
}

Predicate makeAndPredicate(std::vector<Predicate> operands) {
    return [operands = std::move(operands)](const NodeView& v) {
        for (const auto& operand : operands) {
            if (!operand(v)) return false;
        }
        return true;
    };
}

Predicate makeOrPredicate(std::vector<Predicate> operands) {
    return [operands = std::move(operands)](const NodeView& v) {
        for (const auto& operand : operands) {
            if (operand(v)) return true;
        }
        return false;
    };
}

Predicate makeNotPredicate(Predicate operand) {
    return [operand = std::move(operand)](const NodeView& v) { return !operand(v); };
}

Predicate compilePredicate(const config::PredicateExpr& expression) {
    return std::visit(
        Overloaded{
            [](const config::NameGlobPredicate& p) { return makeNameGlobPredicate(p.pattern); },
            [](const config::PathGlobPredicate& p) { return makePathGlobPredicate(p.pattern); },
            [](const config::MaterialGlobPredicate& p) { return makeMaterialGlobPredicate(p.pattern); },
            [](const config::TagPredicate& p) { return makeTagPredicate(p.key, p.value); },
            [](const config::IsLeafPredicate&) { return makeIsLeafPredicate(); },
            [](const config::BoolPredicate& p) { return Predicate([value = p.value](const NodeView&) { return value; }); },
            [](const std::shared_ptr<const config::AndPredicate>& p) {
                return makeAndPredicate(compileOperands(p->operands));
            },
            [](const std::shared_ptr<const config::OrPredicate>& p) {
                return makeOrPredicate(compileOperands(p->operands));
            },
            [](const std::shared_ptr<const config::NotPredicate>& p) {
                // The operand is compiled here, not on the first call, so an error in it surfaces
                // while the tree is being built.
                return makeNotPredicate(compilePredicate(p->operand));
            },
        },
        expression);
}

}  // namespace quarvel::selection
