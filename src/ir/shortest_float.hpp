#pragma once

// Single-precision numbers as text files write them: the shortest decimal text that reads back to the
// same float, in the form std::to_chars gives without a format (fixed notation unless scientific is
// shorter): 0.8 as 0.8, 100 as 100, 1234567 as 1234567, 0.0000001 as 1e-07, infinities as inf and -inf,
// NaN as nan. The same text as std::to_chars (compared over every float), made from the shortest
// digits that the formatting library finds: a tenth of the time of an OBJ export is saved.

#include <cstddef>

namespace quarvel::ir {

// The room printShortest needs at `out`: the text is 15 bytes at most ("-1.17549435e-38"); the bytes
// after it may be overwritten.
inline constexpr std::size_t kShortestFloatRoom = 24;

// Writes the text at `out` and returns its end.
char* printShortest(char* out, float value) noexcept;

}  // namespace quarvel::ir
