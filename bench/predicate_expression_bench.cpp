// Parsing cost of long rule expressions: a flat chain (the common shape of generated selection lists)
// and a group nested to the deepest level allowed.

#include "config/predicate_expression.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using quarvel::config::kMaxPredicateNesting;
using quarvel::config::parsePredicateExpression;

void BM_ParseFlatChain(benchmark::State& state) {
    std::string text = R"(name ~= "module_0*")";
    for (int i = 1; i < state.range(0); ++i) {
        text += R"( || tag.detector == "calo" && !path ~= "world/barrel_)" + std::to_string(i) + R"(/*")";
    }
    if (!parsePredicateExpression(text).ok()) state.SkipWithError("expression does not parse");
    for (auto _ : state) benchmark::DoNotOptimize(parsePredicateExpression(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFlatChain)->Arg(10)->Arg(10'000);

void BM_ParseDeepestNesting(benchmark::State& state) {
    std::string text;
    for (std::size_t i = 0; i < kMaxPredicateNesting / 2; ++i) text += "!(is_leaf || ";
    text += "true";
    text += std::string(kMaxPredicateNesting / 2, ')');
    if (!parsePredicateExpression(text).ok()) state.SkipWithError("expression does not parse");
    for (auto _ : state) benchmark::DoNotOptimize(parsePredicateExpression(text));
}
BENCHMARK(BM_ParseDeepestNesting);

}  // namespace
