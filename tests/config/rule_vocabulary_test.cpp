/*
 * Checks that the fallback and alpha modes turn into words and back without loss, that other
 * spellings are refused, and that the message for an unknown fallback escapes what it quotes.
 */
#include "config/rule_vocabulary.hpp"

#include <gtest/gtest.h>

namespace quarvel::config {
namespace {

TEST(RuleVocabularyTest, WordsRoundTripExactlyAndNothingElseIsAccepted) {
    for (const auto mode : {FallbackMode::Skip, FallbackMode::Bbox, FallbackMode::Fail}) {
        EXPECT_EQ(parseFallbackMode(fallbackModeName(mode)), mode);
    }
    for (const auto mode : {AlphaMode::Opaque, AlphaMode::Mask, AlphaMode::Blend}) {
        EXPECT_EQ(parseAlphaMode(alphaModeName(mode)), mode);
    }
    EXPECT_EQ(fallbackModeName(FallbackMode::Bbox), "bbox");
    EXPECT_EQ(alphaModeName(AlphaMode::Blend), "blend");
    // Case and surrounding blanks matter, and a word of the other enum is refused too, here
    // "opaque" and below "skip".
    for (const char* text : {"BBOX", "Skip", " fail", "", "opaque"}) EXPECT_FALSE(parseFallbackMode(text)) << text;
    for (const char* text : {"MASK", "Opaque", "blend ", "", "skip"}) EXPECT_FALSE(parseAlphaMode(text)) << text;
    // A value that has no word gives an empty name, which the parser refuses in turn.
    EXPECT_EQ(fallbackModeName(static_cast<FallbackMode>(7)), "");
}

TEST(RuleVocabularyTest, UnknownFallbackMessageQuotesTheTextSafely) {
    EXPECT_EQ(unknownFallbackMessage("BBOX"), "unknown fallback 'BBOX'; expected skip, bbox, or fail");
    EXPECT_EQ(unknownFallbackMessage("a\nb\xff"), "unknown fallback 'a\\x0Ab\\xFF'; expected skip, bbox, or fail");
}

}  // namespace
}  // namespace quarvel::config
