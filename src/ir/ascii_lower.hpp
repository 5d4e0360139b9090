#pragma once

#include <string>
#include <string_view>

namespace quarvel::ir {

// Maps A-Z to a-z byte by byte and leaves every other byte alone (no locale, no UTF-8 folding).
inline std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace quarvel::ir
