/*
 * Writes JSON tokens into a fixed buffer that empties into the sink. Every value or key first
 * passes beforeValue, which uses the per-container counts and the after-key flag to decide on
 * commas and line breaks. Begin and end calls must therefore pair up, and each key must be
 * followed by one value. Callers end with finish(), or the last buffered bytes never reach the
 * sink.
 */
#include "ir/json_text.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace quarvel::ir {
namespace {

// digitsOf masks its hash with the size minus one, hence the power of two. The hash keeps 12 bits,
// which reach exactly 4096 entries, so a larger table would leave some unused.
constexpr std::size_t kFloatCacheSize = 4096;  // a power of two, for large texts
constexpr std::size_t kSmallFloatCacheSize = 16;

// Digits of a finite or non-finite double as the JSON library prints them; `out` holds at least 64 bytes.
std::size_t formatDouble(double value, char* out) {
    // The library's to_chars accepts finite values only, so the others are handled before it.
    if (!std::isfinite(value)) {
        std::memcpy(out, "null", 4);
        return 4;
    }
    return static_cast<std::size_t>(nlohmann::detail::to_chars(out, out + 64, value) - out);
}

bool needsEscaping(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are sent to the library not to be escaped but to have their UTF-8
        // checked.
        if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') return true;
    }
    return false;
}

}  // namespace

JsonText::JsonText(int indent, Sink sink, std::size_t bufferSize)
    : indent_(indent),
      sink_(std::move(sink)),
      buffer_(bufferSize),
      floats_(bufferSize >= (std::size_t{1} << 16) ? kFloatCacheSize : kSmallFloatCacheSize) {}

void JsonText::beginObject() { open('{'); }
void JsonText::endObject() { close('}'); }
void JsonText::beginArray() { open('['); }
void JsonText::endArray() { close(']'); }

void JsonText::key(std::string_view name) {
    beforeValue();
    quoted(name);
    put(':');
    if (indent_ >= 0) put(' ');
    // Makes the next beforeValue write nothing and count nothing, so that a key and its value
    // count as one member.
    afterKey_ = true;
}

void JsonText::string(std::string_view text) {
    beforeValue();
    quoted(text);
}

void JsonText::boolean(bool value) {
    beforeValue();
    if (value) {
        put("true", 4);
    } else {
        put("false", 5);
    }
}

void JsonText::null() {
    beforeValue();
    put("null", 4);
}

void JsonText::integer(std::int64_t value) {
    beforeValue();
    // Enough for any 64-bit value: the longest, signed or unsigned, takes 20 characters.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    put(digits, static_cast<std::size_t>(end - digits));
}

void JsonText::unsignedInteger(std::uint64_t value) {
    beforeValue();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    put(digits, static_cast<std::size_t>(end - digits));
}

void JsonText::number(double value) {
    beforeValue();
    char digits[64];
    put(digits, formatDouble(value, digits));
}

void JsonText::fillDigits(CachedFloat& cached, float value) {
    char digits[64];
    const std::size_t length = formatDouble(static_cast<double>(value), digits);
    // Keyed by bit pattern, so 0.0 and -0.0 have separate entries. The length is at least 3
    // ("0.0"), which leaves 0 free to mark an empty entry.
    cached.bits = std::bit_cast<std::uint32_t>(value);
    cached.length = static_cast<std::uint8_t>(length);
    std::memcpy(cached.text.data(), digits, length);
}

void JsonText::numbers(const float* values, std::size_t count) {
    // The separator before each element: a comma (not before the first), and in indented text a line
    // break and the elements' indentation.
    const std::size_t depth = counts_.size();
    const std::size_t indentation = indent_ >= 0 ? static_cast<std::size_t>(indent_) * (depth + 1) : 0;
    // An upper bound: each element takes at most one block for its separator and one for its
    // digits, and the rest covers the brackets, the closing line break and the overrun of
    // whole-block copies.
    const std::size_t room = 2 + count * 2 * kShort + kShort;
    // Deep indentation or a long array does not fit this scheme and is written value by value,
    // with the same text.
    if (indentation + 2 > kShort || room > buffer_.size()) {
        beginArray();
        for (std::size_t i = 0; i < count; ++i) number(values[i]);
        endArray();
        return;
    }
    beforeValue();
    std::array<char, kShort> separator;
    separator.fill(' ');
    separator[0] = ',';
    separator[1] = '\n';
    const std::size_t separatorLength = indent_ >= 0 ? 2 + indentation : 1;
    // Checked after beforeValue, which itself uses up buffer space. From here on the loop writes
    // without further checks.
    if (buffer_.size() - used_ < room) flush();
    char* out = buffer_.data() + used_;
    *out++ = '[';
    for (std::size_t i = 0; i < count; ++i) {
        // Whole blocks are copied; only their meaningful bytes are kept.
        std::memcpy(out, separator.data() + (i == 0 ? 1 : 0), kShort - 1);
        // With indent 2 inside one container the separator is a comma, a line break and 4 spaces,
        // 6 bytes. The first element skips the comma and advances 5.
        out += separatorLength - (i == 0 ? 1 : 0);
        const CachedFloat& digits = digitsOf(values[i]);
        std::memcpy(out, digits.text.data(), kShort);
        out += digits.length;
    }
    if (indent_ >= 0 && count > 0) {
        *out++ = '\n';
        std::memset(out, ' ', indentation - static_cast<std::size_t>(indent_));
        out += indentation - static_cast<std::size_t>(indent_);
    }
    *out++ = ']';
    used_ = static_cast<std::size_t>(out - buffer_.data());
}

std::uint64_t JsonText::finish() {
    flush();
    return flushed_;
}

void JsonText::checkText(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            (void)nlohmann::json(std::string(text)).dump();
            return;
        }
    }
}

void JsonText::quoted(std::string_view text) {
    if (needsEscaping(text)) {
        const std::string printed = nlohmann::json(std::string(text)).dump();
        // The printed form already includes its quotes.
        put(printed.data(), printed.size());
        return;
    }
    put('"');
    put(text.data(), text.size());
    put('"');
}

void JsonText::open(char bracket) {
    // Runs before the push, so that the comma and the count go to the enclosing container.
    beforeValue();
    put(bracket);
    counts_.push_back(0);
}

void JsonText::close(char bracket) {
    const std::uint32_t count = counts_.back();
    // Popped before indenting, so that the bracket lines up with the enclosing level. An empty
    // container skips the line break and prints as {} or [].
    counts_.pop_back();
    if (indent_ >= 0 && count > 0) {
        put('\n');
        spaces(static_cast<std::size_t>(indent_) * counts_.size());
    }
    put(bracket);
}

void JsonText::putLarge(const char* data, std::size_t size) {
    // Earlier bytes must leave first to keep the text in order. Data larger than the whole buffer
    // then goes straight to the sink, and anything smaller starts the emptied buffer.
    flush();
    if (size > buffer_.size()) {
        sink_(data, size);
        flushed_ += size;
        return;
    }
    std::memcpy(buffer_.data(), data, size);
    used_ = size;
}

void JsonText::flush() {
    if (used_ == 0) return;
    sink_(buffer_.data(), used_);
    flushed_ += used_;
    used_ = 0;
}

}  // namespace quarvel::ir
