#include "ir/shortest_float.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

namespace quarvel::ir {
namespace {

std::string printed(float value) {
    char text[kShortestFloatRoom];
    return {text, printShortest(text, value)};
}

TEST(ShortestFloatTest, WritesTheShortestTextInTheNotationThatIsShorter) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.8f, "0.8"},
        {100.0f, "100"},
        {1234567.0f, "1234567"},
        {1e-7f, "1e-07"},
        {0.0001f, "1e-04"},       // scientific is one character shorter
        {0.001f, "0.001"},        // a tie goes to fixed notation
        {1e10f, "1e+10"},
        {12.35001f, "12.35001"},  // a thin foil's face is not rounded onto its neighbour
        {-0.5f, "-0.5"},
        {33554448.0f, "33554448"},  // a whole number keeps its exact digits
        {0.0f, "0"},
        {-0.0f, "-0"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {-std::numeric_limits<float>::min(), "-1.1754944e-38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
        {inf, "inf"},
        {-inf, "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(printed(c.value), c.text) << c.text;
}

// Every bit pattern was compared once with std::to_chars; a spread of them, with their neighbours
// (where the digit count and the notation change), is compared in every run.
TEST(ShortestFloatTest, AgreesWithToCharsAndReadsBackToTheSameValue) {
    char expected[32];
    for (std::uint64_t start = 0; start <= 0xFFFFFFFFu; start += 65521) {
        for (std::uint32_t bits = static_cast<std::uint32_t>(start); bits < start + 3; ++bits) {
            const float value = std::bit_cast<float>(bits);
            const std::string text = printed(value);
            const auto end = std::to_chars(expected, expected + sizeof expected, value).ptr;
            ASSERT_EQ(text, std::string(expected, end)) << std::hex << bits;
            if (value != value) continue;
            float back = 0;
            std::from_chars(text.data(), text.data() + text.size(), back);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(back), bits) << text;
        }
    }
}

}  // namespace
}  // namespace quarvel::ir
