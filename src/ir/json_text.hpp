#pragma once

// JSON text written piece by piece, byte for byte as the JSON library prints a document (dump): compact,
// or indented with a given number of spaces per level (a member per line, "key": value, empty containers
// as {} and []), numbers and strings formatted and escaped the same way. Members are written in the order
// given; a writer of sorted documents gives them sorted. The text collects in a buffer that is handed to
// a sink whenever it fills, and at the end.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace quarvel::ir {

class JsonText {
public:
    using Sink = std::function<void(const char* data, std::size_t size)>;

    // `indent` < 0: compact; otherwise spaces per level. `bufferSize` bytes collect before the sink gets
    // them.
    JsonText(int indent, Sink sink, std::size_t bufferSize = std::size_t{1} << 20);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // A member's key, escaped as any string.
    void key(std::string_view name);
    // A member's key written in the code, which needs no escaping.
    template <std::size_t N>
    void key(const char (&name)[N]) {
        beforeValue();
        put('"');
        put(name, N - 1);
        if (indent_ >= 0) {
            put("\": ", 3);
        } else {
            put("\":", 2);
        }
        afterKey_ = true;
    }

    void string(std::string_view text);
    void boolean(bool value);
    void null();
    void integer(std::int64_t value);
    void unsignedInteger(std::uint64_t value);
    // As the library prints a double: the shortest digits that read back the same, a ".0" on integral
    // values, and null for infinities and NaN.
    void number(double value);
    // A single-precision value widened to double, through a cache of recent values.
    void number(float value) {
        beforeValue();
        const CachedFloat& digits = digitsOf(value);
        putShort(digits.text.data(), digits.length);
    }
    // An array of such values, as beginArray, number for each and endArray would write it.
    void numbers(const float* values, std::size_t count);

    // A value printed before (by a text made with nest at this depth), written as it stands.
    void raw(std::string_view printed) {
        beforeValue();
        put(printed.data(), printed.size());
    }
    // Prints what follows as the value of a member `depth` containers deep (writes nothing).
    void nest(std::size_t depth) {
        counts_.assign(depth, 1);
        afterKey_ = true;
    }
    [[nodiscard]] std::size_t depth() const noexcept { return counts_.size(); }
    [[nodiscard]] int indent() const noexcept { return indent_; }

    // Hands what is left to the sink; the total written so far.
    std::uint64_t finish();

    // Throws the JSON library's error (type_error 316) when the text is not valid UTF-8, as printing it
    // would.
    static void checkText(std::string_view text);

private:
    static constexpr std::size_t kShort = 32;  // longer than any number's digits

    // The separator and line break before a member or an element; nothing right after a key.
    void beforeValue() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (counts_.empty()) return;
        if (counts_.back()++ > 0) put(',');
        if (indent_ >= 0) {
            put('\n');
            spaces(static_cast<std::size_t>(indent_) * counts_.size());
        }
    }
    void spaces(std::size_t count) {
        static constexpr char blanks[kShort] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                                ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
        for (; count > kShort; count -= kShort) putShort(blanks, kShort);
        putShort(blanks, count);
    }
    // `size` bytes of a source that holds at least kShort: copied as a whole block when the buffer has
    // room for it, which the compiler turns into a few moves.
    void putShort(const char* data, std::size_t size) {
        if (buffer_.size() - used_ >= kShort) {
            std::memcpy(buffer_.data() + used_, data, kShort);
            used_ += size;
        } else {
            put(data, size);
        }
    }
    void put(const char* data, std::size_t size) {
        if (size <= buffer_.size() - used_) {
            std::memcpy(buffer_.data() + used_, data, size);
            used_ += size;
        } else {
            putLarge(data, size);
        }
    }
    void put(char c) {
        if (used_ == buffer_.size()) flush();
        buffer_[used_++] = c;
    }
    struct CachedFloat;
    // Transforms and bounds repeat a few values many times over; their digits are worth keeping.
    const CachedFloat& digitsOf(float value) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        CachedFloat& cached = floats_[(bits * 0x9E3779B1u >> 20) & (floats_.size() - 1)];
        if (cached.length == 0 || cached.bits != bits) fillDigits(cached, value);
        return cached;
    }
    static void fillDigits(CachedFloat& cached, float value);
    void quoted(std::string_view text);
    void open(char bracket);
    void close(char bracket);
    void putLarge(const char* data, std::size_t size);
    void flush();

    struct CachedFloat {
        std::uint32_t bits = 0;
        std::uint8_t length = 0;  // 0: empty
        std::array<char, kShort> text{};
    };

    int indent_;
    Sink sink_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    std::uint64_t flushed_ = 0;
    std::vector<std::uint32_t> counts_;  // members or elements written in each open container
    bool afterKey_ = false;
    std::vector<CachedFloat> floats_;
};

}  // namespace quarvel::ir
