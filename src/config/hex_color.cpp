/*
 * Turns six or eight hex digits, with or without a leading '#', into linear RGBA floats; any other
 * length or character gives no value.
 */
#include "config/hex_color.hpp"

#include <cmath>

namespace quarvel::config {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

float srgbToLinear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

std::optional<Rgba> parseHexColor(std::string_view text) {
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6 && text.size() != 8) return std::nullopt;

    // The preset 255 makes a six-digit colour opaque: "#ff8000" fills in 255, 128 and 0, and alpha
    // becomes 255 / 255 = 1.
    float bytes[4] = {0.0f, 0.0f, 0.0f, 255.0f};
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hexDigit(text[i]);
        const int lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i / 2] = static_cast<float>(hi * 16 + lo);
    }
    // Alpha is only scaled, because the sRGB curve applies to colour channels alone.
    return Rgba{srgbToLinear(bytes[0] / 255.0f), srgbToLinear(bytes[1] / 255.0f), srgbToLinear(bytes[2] / 255.0f),
                bytes[3] / 255.0f};
}

}  // namespace quarvel::config
