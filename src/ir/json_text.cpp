#include "ir/json_text.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace quarvel::ir {
namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr std::size_t kFloatCacheSize = 4096;  // a power of two

// Digits of a finite or non-finite double as the JSON library prints them; `out` holds at least 64 bytes.
std::size_t formatDouble(double value, char* out) {
    if (!std::isfinite(value)) {
        std::memcpy(out, "null", 4);
        return 4;
    }
    return static_cast<std::size_t>(nlohmann::detail::to_chars(out, out + 64, value) - out);
}

bool needsEscaping(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') return true;
    }
    return false;
}

}  // namespace

JsonText::JsonText(int indent, Sink sink)
    : indent_(indent), sink_(std::move(sink)), buffer_(kBufferSize), floats_(kFloatCacheSize) {}

void JsonText::beginObject() { open('{'); }
void JsonText::endObject() { close('}'); }
void JsonText::beginArray() { open('['); }
void JsonText::endArray() { close(']'); }

void JsonText::key(std::string_view name) {
    beforeValue();
    quoted(name);
    put(':');
    if (indent_ >= 0) put(' ');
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

void JsonText::uncachedNumber(float value) {
    char digits[64];
    const std::size_t length = formatDouble(static_cast<double>(value), digits);
    const auto bits = std::bit_cast<std::uint32_t>(value);
    CachedFloat& cached = floats_[(bits * 0x9E3779B1u >> 20) & (floats_.size() - 1)];
    cached.bits = bits;
    cached.length = static_cast<std::uint8_t>(length);
    std::memcpy(cached.text.data(), digits, length);
    put(digits, length);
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
        put(printed.data(), printed.size());
        return;
    }
    put('"');
    put(text.data(), text.size());
    put('"');
}

void JsonText::open(char bracket) {
    beforeValue();
    put(bracket);
    counts_.push_back(0);
}

void JsonText::close(char bracket) {
    const std::uint32_t count = counts_.back();
    counts_.pop_back();
    if (indent_ >= 0 && count > 0) {
        put('\n');
        spaces(static_cast<std::size_t>(indent_) * counts_.size());
    }
    put(bracket);
}

void JsonText::putLarge(const char* data, std::size_t size) {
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
