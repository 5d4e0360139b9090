/*
 * Walks text one character at a time, with ASCII handled by the callers and longer sequences
 * judged by multiByteSequenceLength. On a malformed byte isValidUtf8 stops, whereas
 * escapeForMessage escapes that single byte and resumes at the next, so a good character after
 * junk survives.
 */
#include "config/message_text.hpp"

#include <cstddef>

namespace quarvel::config {
namespace {

// Length of the well-formed UTF-8 sequence of two bytes or more starting at text[i], or 0 when the
// bytes there do not form one (overlong forms, surrogates and values above U+10FFFF are malformed).
std::size_t multiByteSequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char secondMin = 0x80;
    unsigned char secondMax = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) secondMin = 0xA0;  // overlong
        if (lead == 0xED) secondMax = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) secondMin = 0x90;  // overlong
        if (lead == 0xF4) secondMax = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // Must precede the reads below, which would otherwise run past the end of truncated text.
    // Callers keep i below the size, so the subtraction cannot wrap.
    if (text.size() - i < length) return 0;
    // Only the second byte has a narrowed range: E0 80 fails since 80 is below A0, and ED A0 (the
    // start of U+D800) since A0 is above 9F.
    if (byte(i + 1) < secondMin || byte(i + 1) > secondMax) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
        } else if (const std::size_t n = multiByteSequenceLength(text, i); n != 0) {
            i += n;
        } else {
            return false;
        }
    }
    return true;
}

std::string escapeForMessage(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Where char is signed, bytes from 0x80 up would be negative and spoil the comparisons and
        // the kHex index.
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        if (const std::size_t n = b >= 0x80 ? multiByteSequenceLength(text, i) : 0; n != 0) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        // Byte 0x1B, for example, gives digits 1 and 11, written as \x1B.
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
        ++i;
    }
    return out;
}

}  // namespace quarvel::config
