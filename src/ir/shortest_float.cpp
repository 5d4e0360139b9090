#include "ir/shortest_float.hpp"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

// Digits are assembled in machine words, first digit in the lowest byte.
static_assert(std::endian::native == std::endian::little);

namespace quarvel::ir {
namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr std::uint32_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// Without a loop: the bit length gives the count or one more, the table tells which.
int digitCount(std::uint32_t value) noexcept {
    const int estimate = (std::bit_width(value | 1) * 1233) >> 12;
    return estimate + 1 - (value < kPowersOfTen[estimate] ? 1 : 0);
}

// The eight decimal digits of `value` (below 10^8, leading zeros included) as eight characters in one
// word, the first digit in the lowest byte: both halves of four digits are split into pairs and the
// pairs into digits side by side, without a loop or a branch.
std::uint64_t eightDigits(std::uint32_t value) noexcept {
    const std::uint64_t halves = value / 10000 | std::uint64_t{value % 10000} << 32;
    const std::uint64_t hundreds = (halves * 10486 >> 20) & 0x0000007F0000007Full;  // each half / 100
    const std::uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
    const std::uint64_t tens = (pairs * 103 >> 10) & 0x000F000F000F000Full;  // each pair / 10
    return (tens | (pairs - tens * 10) << 8) + 0x3030303030303030ull;
}

// The `count` decimal digits of `value` (count <= 9) at `out`, and scratch up to 9 bytes on.
void putDigits(char* out, std::uint32_t value, int count) noexcept {
    if (count == 9) {
        *out++ = static_cast<char>('0' + value / 100000000);
        value %= 100000000;
        count = 8;
    }
    const std::uint64_t word = eightDigits(value) >> (8 * (8 - count));
    std::memcpy(out, &word, 8);
}

char* putText(char* out, const char* text, std::size_t length) noexcept {
    std::memcpy(out, text, length);
    return out + length;
}

}  // namespace

char* printShortest(char* out, float value) noexcept {
    *out = '-';
    out += std::signbit(value) ? 1 : 0;
    if (std::isnan(value)) return putText(out, "nan", 3);
    if (std::isinf(value)) return putText(out, "inf", 3);
    if (value == 0) return putText(out, "0", 1);

    // The shortest digits that read back to the value (the system's formatting library finds them), as
    // significand times ten to the exponent.
    const auto decimal = fmt::detail::dragonbox::to_decimal(std::fabs(value));
    std::uint32_t significand = decimal.significand;
    int exponent = decimal.exponent;
    while (significand % 10 == 0) {
        significand /= 10;
        ++exponent;
    }
    const int digits = digitCount(significand);

    // Fixed notation unless scientific is shorter, as std::to_chars chooses; the exponent of a float
    // never needs more than two digits.
    const int scientificLength = digits + (digits > 1 ? 1 : 0) + 4;
    const int fixedLength = exponent >= 0 ? digits + exponent : (digits + exponent > 0 ? digits + 1 : 2 - exponent);
    if (fixedLength <= scientificLength) {
        if (exponent > 0) {
            // A whole number is written with its exact digits, as std::to_chars writes it (33554448, not
            // the equally short 33554450 that reads back the same).
            return std::to_chars(out, out + kShortestFloatRoom, static_cast<std::uint64_t>(std::fabs(value))).ptr;
        }
        if (exponent == 0) {
            putDigits(out, significand, digits);
        } else if (digits + exponent > 0) {
            const int whole = digits + exponent;
            const std::uint32_t scale = kPowersOfTen[-exponent];
            putDigits(out, significand / scale, whole);
            out[whole] = '.';
            putDigits(out + whole + 1, significand % scale, -exponent);
        } else {
            out[0] = '0';
            out[1] = '.';
            std::memset(out + 2, '0', 8);  // the fraction's leading zeros: three at most, or scientific is shorter
            putDigits(out + 2 - exponent - digits, significand, digits);
        }
        return out + fixedLength;
    }
    putDigits(out + 1, significand, digits);
    out[0] = out[1];
    char* at = out + 1;
    if (digits > 1) {
        *at = '.';
        at += digits;
    }
    const int power = exponent + digits - 1;
    *at++ = 'e';
    *at++ = power < 0 ? '-' : '+';
    std::memcpy(at, kPairs + 2 * (power < 0 ? -power : power), 2);
    return at + 2;
}

}  // namespace quarvel::ir
