/*
 * Converts JSON values by switching on the kind of number the library stored, checking the range
 * in that kind before any cast. Out-of-range numbers and wrong kinds both end in type error 302,
 * so callers handle them like the library's own failures.
 */
#include "ir/json_numbers.hpp"

#include <fmt/format.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace quarvel::ir {
namespace {

using json = nlohmann::json;

[[noreturn]] void throwOutOfRange(const json& value, const char* target) {
    throw json::type_error::create(302, fmt::format("number {} is out of range for {}", value.dump(), target), &value);
}

// Truncates toward zero when the result fits in [lowest, highest]; NaN never fits.
template <class Int>
Int truncateChecked(const json& value, double lowerExclusive, double upperExclusive, const char* target) {
    const double d = value.get<double>();
    // The condition is negated rather than split into two rejections because both comparisons are
    // false for NaN, which must throw too.
    if (!(d > lowerExclusive && d < upperExclusive)) throwOutOfRange(value, target);
    return static_cast<Int>(d);
}

}  // namespace

void throwJsonTypeMismatch(const json& value, const char* expected) {
    throw json::type_error::create(302, fmt::format("type must be {}, but is {}", expected, value.type_name()), &value);
}

std::uint64_t jsonToUint64(const json& value) {
    constexpr const char* target = "an unsigned 64-bit integer";
    switch (value.type()) {
    case json::value_t::number_unsigned:
        return value.get<std::uint64_t>();
    case json::value_t::number_integer:
        // A signed value can still be non-negative, as when the document was built from a C++ int,
        // so only negative ones are refused.
        if (value.get<std::int64_t>() < 0) throwOutOfRange(value, target);
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    case json::value_t::number_float:
        // The bounds are exclusive because truncation follows: -0.5 passes and gives 0, while -1.0
        // throws. The upper bound is 2^64, which a double holds exactly; the largest 64-bit
        // integer would round up to it.
        return truncateChecked<std::uint64_t>(value, -1.0, 18446744073709551616.0, target);
    default:
        throwJsonTypeMismatch(value, "number");
    }
}

std::int32_t jsonToInt32(const json& value) {
    constexpr const char* target = "a signed 32-bit integer";
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    switch (value.type()) {
    case json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case json::value_t::number_unsigned:
        // Compared in 64 bits before narrowing, since a cast first would turn 4294967297 into 1.
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(hi)) throwOutOfRange(value, target);
        return static_cast<std::int32_t>(value.get<std::uint64_t>());
    case json::value_t::number_integer: {
        const auto v = value.get<std::int64_t>();
        if (v < lo || v > hi) throwOutOfRange(value, target);
        return static_cast<std::int32_t>(v);
    }
    case json::value_t::number_float:
        // One past each end of the range, so -2147483648.9 still truncates to the lowest value and
        // 2147483647.9 to the highest.
        return truncateChecked<std::int32_t>(value, -2147483649.0, 2147483648.0, target);
    default:
        throwJsonTypeMismatch(value, "number");
    }
}

double jsonToDouble(const json& value) {
    if (!value.is_number()) throwJsonTypeMismatch(value, "number");
    return value.get<double>();
}

float jsonToFloat(const json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0f : 0.0f;
    const double d = jsonToDouble(value);
    // A finite double such as 1e39 has no defined conversion to float, so it throws. Infinities
    // and NaN do convert and pass through.
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) throwOutOfRange(value, "a 32-bit float");
    return static_cast<float>(d);
}

std::string jsonToString(const json& value) {
    if (!value.is_string()) throwJsonTypeMismatch(value, "string");
    return value.get<std::string>();
}

// The low four bits of the number as a two's-complement integer holds them (a floating value truncated
// toward zero first, so -1 and -1.5 give 15), or of a boolean. A value that is not a number, or a
// non-finite one (no JSON text holds it), is a type error.
std::bitset<4> jsonToDegradation(const json& value) {
    switch (value.type()) {
    case json::value_t::boolean:
        return std::bitset<4>(value.get<bool>() ? 1 : 0);
    case json::value_t::number_unsigned:
        return std::bitset<4>(value.get<std::uint64_t>() & 0xFu);
    case json::value_t::number_integer:
        return std::bitset<4>(static_cast<std::uint64_t>(value.get<std::int64_t>()) & 0xFu);
    case json::value_t::number_float: {
        const double d = value.get<double>();
        if (!std::isfinite(d)) throwJsonTypeMismatch(value, "finite number");
        // Reducing modulo 16 before the cast keeps huge values within the integer's range.
        const double low = std::fmod(std::trunc(d), 16.0);  // exact for every double
        // fmod keeps the sign of its first operand: -17.5 truncates to -17, leaves -1, and becomes
        // 15 after adding 16.
        return std::bitset<4>(static_cast<unsigned long>(low < 0 ? low + 16 : low));
    }
    default:
        throwJsonTypeMismatch(value, "number");
    }
}

}  // namespace quarvel::ir
