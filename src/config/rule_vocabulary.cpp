/*
 * Translates between configuration words and enumeration values. One table per enumeration serves
 * both directions, through valueOf for parsing and nameOf for printing, so a word that is written
 * reads back as the same value.
 */
#include "config/rule_vocabulary.hpp"

#include "config/message_text.hpp"

#include <fmt/format.h>

namespace quarvel::config {
namespace {

template <typename Enum>
struct Word {
    std::string_view text;
    Enum value;
};

constexpr std::array<Word<FallbackMode>, 3> kFallbackWords{{
    {"skip", FallbackMode::Skip},
    {"bbox", FallbackMode::Bbox},
    {"fail", FallbackMode::Fail},
}};

constexpr std::array<Word<AlphaMode>, 3> kAlphaModeWords{{
    {"opaque", AlphaMode::Opaque},
    {"mask", AlphaMode::Mask},
    {"blend", AlphaMode::Blend},
}};

template <typename Enum, std::size_t N>
std::optional<Enum> valueOf(const std::array<Word<Enum>, N>& words, std::string_view text) {
    // Compares whole texts byte for byte, so "Skip" or "skip " finds nothing and the caller
    // decides how to report it.
    for (const auto& word : words) {
        if (word.text == text) return word.value;
    }
    return std::nullopt;
}

// A value outside the enumeration (cast from a stray integer) prints as the empty word.
template <typename Enum, std::size_t N>
std::string_view nameOf(const std::array<Word<Enum>, N>& words, Enum value) {
    for (const auto& word : words) {
        if (word.value == value) return word.text;
    }
    return {};
}

}  // namespace

std::optional<FallbackMode> parseFallbackMode(std::string_view text) { return valueOf(kFallbackWords, text); }

std::string_view fallbackModeName(FallbackMode mode) { return nameOf(kFallbackWords, mode); }

std::optional<AlphaMode> parseAlphaMode(std::string_view text) { return valueOf(kAlphaModeWords, text); }

std::string_view alphaModeName(AlphaMode mode) { return nameOf(kAlphaModeWords, mode); }

std::string unknownFallbackMessage(std::string_view text) {
    // The words are spelled out here and not taken from kFallbackWords, so a change to that table
    // needs the same change in this message.
    return fmt::format("unknown fallback '{}'; expected skip, bbox, or fail", escapeForMessage(text));
}

}  // namespace quarvel::config
