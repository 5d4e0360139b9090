/*
 * Sorts a pattern into the cheapest test that decides it, and falls back to a bit-parallel
 * automaton for the remaining shapes. Construction does all the analysis: it picks the kind, sets
 * the views into the stored pattern and, for General, collects the segments and builds the masks.
 * Matching then only reads that state: a General text must first contain the segments, and then
 * the automaton steps through it one byte at a time, keeping the set of reachable states as bits.
 */
#include "selection/glob.hpp"

#include <algorithm>

namespace quarvel::selection {
namespace {

enum class Element : std::uint8_t { Literal, SingleStar, DoubleStar };

struct Token {
    Element element;
    char byte;
};

// Reads the pattern left to right: '**' first (taking a '/' right after it), then a lone '*', then
// single bytes. Adjacent stars fold into one element: any run holding a '**' matches what '**' does.
std::vector<Token> tokenize(std::string_view p) {
    std::vector<Token> tokens;
    tokens.reserve(p.size());
    for (std::size_t i = 0; i < p.size();) {
        Element e = Element::Literal;
        if (p[i] == '*' && i + 1 < p.size() && p[i + 1] == '*') {
            e = Element::DoubleStar;
            i += 2;
            if (i < p.size() && p[i] == '/') ++i;
        } else if (p[i] == '*') {
            e = Element::SingleStar;
            ++i;
        } else {
            tokens.push_back({Element::Literal, p[i++]});
            continue;
        }
        if (!tokens.empty() && tokens.back().element != Element::Literal) {
            if (e == Element::DoubleStar) tokens.back().element = Element::DoubleStar;
            continue;
        }
        tokens.push_back({e, '\0'});
    }
    return tokens;
}

void setBit(std::vector<std::uint64_t>& mask, std::size_t bit) { mask[bit / 64] |= std::uint64_t{1} << (bit % 64); }

bool allStars(std::string_view p) {
    return std::all_of(p.begin(), p.end(), [](char c) { return c == '*'; });
}

bool hasStar(std::string_view p) { return p.find('*') != std::string_view::npos; }

}  // namespace

CompiledGlob::CompiledGlob(std::string p) {
    const std::size_t n = p.size();
    // The length test keeps two cases out: a lone '*' must still refuse '/', and an empty pattern,
    // for which allStars is true, must go on to Exact and match only empty text.
    if (n >= 2 && allStars(p)) {
        kind = Kind::Any;
        return;
    }
    // The move comes before any view is taken, so that literal and segments point into the member
    // and not into the parameter. From here on p is spent; n was read earlier for that reason.
    pattern = std::move(p);
    const std::string_view view = pattern;
    if (!hasStar(view)) {
        kind = Kind::Exact;
        literal = view;
    } else if (view.ends_with("**") && !hasStar(view.substr(0, n - 2))) {
        kind = Kind::Prefix;
        literal = view.substr(0, n - 2);
    } else if (n >= 5 && view.starts_with("**") && view.ends_with("**") && !hasStar(view.substr(2, n - 4)) &&
               view[2] != '/') {
        kind = Kind::Contains;
        literal = view.substr(2, n - 4);
    } else {
        kind = Kind::General;
        for (std::size_t i = 0; i < n;) {
            if (view[i] == '*' && i + 1 < n && view[i + 1] == '*') {
                i += 2;
                if (i < n && view[i] == '/') ++i;
            } else if (view[i] == '*') {
                ++i;
            } else {
                const std::size_t end = std::min(view.find('*', i), n);
                // Single bytes are left to the automaton. For 'ab*c' only 'ab' is stored.
                if (end - i >= 2) segments.push_back(view.substr(i, end - i));
                i = end;
            }
        }
        buildAutomaton();
    }
}

void CompiledGlob::buildAutomaton() {
    const std::vector<Token> tokens = tokenize(pattern);
    acceptState_ = tokens.size();
    // There is one state more than there are elements, the accept state: 63 elements fit in one
    // word, 64 need two.
    words_ = acceptState_ / 64 + 1;
    singleStars_.assign(words_, 0);
    doubleStars_.assign(words_, 0);
    anyStars_.assign(words_, 0);

    std::uint16_t rows = 1;  // row 0: bytes that appear nowhere in the pattern
    for (const Token& t : tokens) {
        auto& row = literalRow_[static_cast<unsigned char>(t.byte)];
        // Rows are numbered by first appearance, so 'aba' gives a row 1 and b row 2, and row 1
        // later gets bits 0 and 2. Star tokens carry a zero byte, and the element test stops them
        // from claiming a row for it.
        if (t.element == Element::Literal && row == 0) row = rows++;
    }
    literalMasks_.assign(std::size_t{rows} * words_, 0);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        switch (tokens[i].element) {
            case Element::Literal: {
                const std::size_t row = literalRow_[static_cast<unsigned char>(tokens[i].byte)];
                literalMasks_[row * words_ + i / 64] |= std::uint64_t{1} << (i % 64);
                break;
            }
            case Element::SingleStar:
                setBit(singleStars_, i);
                setBit(anyStars_, i);
                break;
            case Element::DoubleStar:
                setBit(doubleStars_, i);
                setBit(anyStars_, i);
                break;
        }
    }
}

bool CompiledGlob::matches(std::string_view text) const {
    switch (kind) {
        case Kind::Any:
            return true;
        case Kind::Exact:
            return text == literal;
        case Kind::Prefix:
            return text.starts_with(literal);
        case Kind::Contains:
            return text.find(literal) != std::string_view::npos;
        case Kind::General:
            break;
    }
    // This check is necessary but not sufficient, as it ignores order: 'cdab' passes it for
    // 'ab*cd' and is refused by the automaton.
    for (std::string_view segment : segments) {
        if (segment.size() > text.size() || text.find(segment) == std::string_view::npos) return false;
    }
    return runAutomaton(text);
}

bool CompiledGlob::runAutomaton(std::string_view text) const {
    if (words_ == 1) {  // up to 63 elements, the usual case: the same steps on one word
        const std::uint64_t single = singleStars_[0];
        const std::uint64_t twin = doubleStars_[0];
        const std::uint64_t star = anyStars_[0];
        std::uint64_t states = 1 | ((1 & star) << 1);
        for (const char c : text) {
            const std::uint64_t literals = literalMasks_[literalRow_[static_cast<unsigned char>(c)]];
            // A state on a matching literal moves up one bit, a state on a star stays, and the
            // others die. For 'a*b' and the text 'ab' the set goes 1, 6, 14 once closed; bit 3 is
            // the accept state, so it matches.
            states = ((states & literals) << 1) | (states & (c == '/' ? twin : twin | single));
            if (states == 0) return false;
            states |= (states & star) << 1;
        }
        // The accept state has no element of its own and dies on a further byte, so it is set here
        // only if the whole text was consumed.
        return (states >> acceptState_) & 1;
    }
    if (words_ <= kInlineStateWords) {
        // The array can stay uninitialised: the overload clears the first set and writes each used
        // word of the second before reading it.
        std::array<std::uint64_t, 2 * kInlineStateWords> sets;
        return runAutomaton(text, sets.data(), sets.data() + kInlineStateWords);
    }
    std::vector<std::uint64_t> sets(2 * words_);
    return runAutomaton(text, sets.data(), sets.data() + words_);
}

bool CompiledGlob::runAutomaton(std::string_view text, std::uint64_t* current, std::uint64_t* next) const {
    const std::size_t words = words_;
    // A state on a star also stands for the state after it (the star matched nothing). Stars never
    // follow stars, so one step of this closure is complete.
    const auto close = [&](std::uint64_t* set) {
        std::uint64_t carry = 0;
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint64_t onStar = set[w] & anyStars_[w];
            set[w] |= (onStar << 1) | carry;
            // A star at state 63 has its successor in bit 0 of the next word.
            carry = onStar >> 63;
        }
    };
    std::fill(current, current + words, 0);
    current[0] = 1;
    close(current);

    for (const char c : text) {
        const std::uint64_t* literals = literalMasks_.data() + std::size_t{literalRow_[static_cast<unsigned char>(c)]} * words;
        const std::uint64_t stayOnSingle = c == '/' ? 0 : ~std::uint64_t{0};
        std::uint64_t carry = 0;
        std::uint64_t alive = 0;
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint64_t advanced = current[w] & literals[w];
            next[w] = (advanced << 1) | carry | (current[w] & (doubleStars_[w] | (singleStars_[w] & stayOnSingle)));
            carry = advanced >> 63;
            alive |= next[w];
        }
        // An empty set can never grow again, as closing only adds states next to existing ones.
        if (alive == 0) return false;
        close(next);
        std::swap(current, next);
    }
    return (current[acceptState_ / 64] >> (acceptState_ % 64)) & 1;
}

std::shared_ptr<const CompiledGlob> compileGlob(std::string pattern) {
    // The object is built directly in its shared storage, since it can't be copied or moved.
    return std::make_shared<const CompiledGlob>(std::move(pattern));
}

bool globMatch(std::string_view pattern, std::string_view text) {
    return CompiledGlob(std::string(pattern)).matches(text);
}

}  // namespace quarvel::selection
