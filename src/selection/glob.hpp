#pragma once

// Glob patterns over node names, node paths and material names. Byte-wise and case-sensitive: '*'
// matches any run of bytes without '/', '**' any run at all (a '/' right after '**' belongs to it),
// every other byte only itself. A pattern is compiled once and matched many times.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::selection {

class CompiledGlob {
public:
    // Which test `matches` runs. The first four are plain string tests for the common shapes
    // ('**', 'name', 'prefix**', '**part**'); General runs the automaton below.
    enum class Kind : std::int32_t { Any = 0, Exact = 1, Prefix = 2, Contains = 3, General = 4 };

    explicit CompiledGlob(std::string pattern);
    // `literal` and `segments` point into `pattern`: the object stays where it was built.
    CompiledGlob(const CompiledGlob&) = delete;
    CompiledGlob& operator=(const CompiledGlob&) = delete;

    // Never allocates unless the pattern has more than kInlineStateWords * 64 - 1 elements.
    [[nodiscard]] bool matches(std::string_view text) const;

    Kind kind = Kind::Any;
    std::string pattern;  // empty for Any
    std::string_view literal;  // Exact, Prefix, Contains: the fixed text
    // General: literal runs of two or more bytes; a text lacking any of them cannot match.
    std::vector<std::string_view> segments;

    // State sets of up to this many 64-bit words live on the stack while matching.
    static constexpr std::size_t kInlineStateWords = 16;

private:
    void buildAutomaton();
    [[nodiscard]] bool runAutomaton(std::string_view text) const;
    [[nodiscard]] bool runAutomaton(std::string_view text, std::uint64_t* current, std::uint64_t* next) const;

    // General kind: a bit-parallel automaton over the pattern's elements (literal bytes, '*', '**';
    // a run of stars holding a '**' is one '**'). State i means "the first i elements matched", so
    // matching costs elements x text length / 64 steps whatever the pattern, with no backtracking.
    std::size_t words_ = 0;        // 64-bit words per state set
    std::size_t acceptState_ = 0;  // the element count
    std::vector<std::uint64_t> singleStars_;  // states that loop on any byte but '/'
    std::vector<std::uint64_t> doubleStars_;  // states that loop on any byte
    std::vector<std::uint64_t> anyStars_;     // either, and so may also be passed over empty
    std::array<std::uint16_t, 256> literalRow_{};  // byte -> row of literalMasks_; row 0 is empty
    std::vector<std::uint64_t> literalMasks_;       // per row: states whose element is that byte
};

// Compiles `pattern` into a shared, immutable matcher. Never fails short of memory.
[[nodiscard]] std::shared_ptr<const CompiledGlob> compileGlob(std::string pattern);

// One-off match: compiles, matches once, releases.
[[nodiscard]] bool globMatch(std::string_view pattern, std::string_view text);

}  // namespace quarvel::selection
