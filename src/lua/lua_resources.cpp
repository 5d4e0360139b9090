#include "lua/lua_resources.hpp"

#include "lua/lua_chunk.hpp"
#include "lua/lua_eval_context.hpp"

#include <memory>
#include <variant>

namespace quarvel::config {
namespace {

// A shared predicate node's allocation, with its control block.
constexpr std::size_t kNodeBytes = 64;

std::size_t predicateBytes(const PredicateExpr& predicate);

std::size_t nodeBytes(const NameGlobPredicate& p) { return p.pattern.size(); }
std::size_t nodeBytes(const PathGlobPredicate& p) { return p.pattern.size(); }
std::size_t nodeBytes(const MaterialGlobPredicate& p) { return p.pattern.size(); }
std::size_t nodeBytes(const TagPredicate& p) { return p.key.size() + (p.value ? p.value->size() : 0); }
std::size_t nodeBytes(const IsLeafPredicate&) { return 0; }
std::size_t nodeBytes(const BoolPredicate&) { return 0; }
std::size_t nodeBytes(const std::shared_ptr<const NotPredicate>& p) { return kNodeBytes + predicateBytes(p->operand); }

template <class Compound>
std::size_t nodeBytes(const std::shared_ptr<const Compound>& p) {
    std::size_t bytes = kNodeBytes;
    for (const auto& operand : p->operands) bytes += predicateBytes(operand);
    return bytes;
}

// Nesting is bounded by the expression parser, so the recursion is too.
std::size_t predicateBytes(const PredicateExpr& predicate) {
    return sizeof(PredicateExpr) + std::visit([](const auto& node) { return nodeBytes(node); }, predicate);
}

std::size_t recordBytes(const Diagnostic& d) {
    return sizeof(Diagnostic) + d.code.size() + d.message.size() + d.context.size();
}
std::size_t recordBytes(const MaterialDef& m) {
    return sizeof(MaterialDef) + m.name.size();
}
std::size_t recordBytes(const SelectionRule& r) {
    return sizeof(SelectionRule) + (r.scope ? r.scope->size() : 0) + predicateBytes(r.predicate);
}
// The extras were counted while they were converted.
std::size_t recordBytes(const Rule& r) {
    return sizeof(Rule) + (r.material ? r.material->size() : 0) + (r.match ? predicateBytes(*r.match) : 0);
}

template <class Records>
std::size_t newBytes(const Records& records, std::size_t& counted) {
    std::size_t bytes = 0;
    for (; counted < records.size(); ++counted) bytes += recordBytes(records[counted]);
    return bytes;
}

}  // namespace

void addWork(lua_State* L, std::uint64_t steps) noexcept {
    contextOf(L).resources.work += steps;
}

void addTextWork(lua_State* L, std::size_t bytes) noexcept {
    addWork(L, 1 + bytes / 16);
}

void checkResources(LuaEvalContext& context) {
    const LuaResources& resources = context.resources;
    if (resources.work > kLuaNativeWorkBudget) {
        lua_sethook(context.state, budgetHook, LUA_MASKCOUNT, 1);
        throw LuaBudgetSpent{};
    }
    if (resources.memoryUsed > resources.memoryLimit) throw LuaMemoryExhausted{};
}

void spend(LuaEvalContext& context, std::size_t bytes) {
    context.resources.memoryUsed += bytes;
    context.resources.work += 1;
    checkResources(context);
}

void countStoredRecords(LuaEvalContext& context) {
    LuaResources& r = context.resources;
    const QVConfig& model = context.model;
    r.memoryUsed += newBytes(context.diagnostics.items(), r.countedDiagnostics) +
                    newBytes(model.materials, r.countedMaterials) +
                    newBytes(model.selectionRules, r.countedSelectionRules) + newBytes(model.rules, r.countedRules);
    checkResources(context);
}

}  // namespace quarvel::config
