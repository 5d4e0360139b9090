#pragma once

// Whitespace between JSON tokens, found fast: readers pass over runs of it without holding them, so that
// text padded with gigabytes of blanks costs the time to look at it and nothing more.

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarvel::ir {

inline bool isJsonSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One byte inside a string: whether the string goes on past it. `escaped` carries a backslash over to the
// byte after it. Whitespace inside strings is content, which only this tells apart.
inline bool jsonStringGoesOn(char c, bool& escaped) noexcept {
    if (escaped) {
        escaped = false;
        return true;
    }
    escaped = c == '\\';
    return c != '"';
}

// The first byte at or after `p` that is not whitespace, or `end`.
inline const char* skipJsonSpaces(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto is = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
        const __m128i spaces = _mm_or_si128(_mm_or_si128(is(' '), is('\n')), _mm_or_si128(is('\t'), is('\r')));
        const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(spaces)) & 0xFFFFu;
        if (others != 0) return p + std::countr_zero(others);
        p += 16;
    }
#endif
    while (p < end && isJsonSpace(*p)) ++p;
    return p;
}

}  // namespace quarvel::ir
