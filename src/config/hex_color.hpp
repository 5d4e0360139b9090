#pragma once

#include "config/config_model.hpp"

#include <optional>
#include <string_view>

namespace quarvel::config {

// "#RRGGBB" or "#RRGGBBAA" (the "#" optional) as a linear colour: red, green and blue are decoded
// from sRGB, alpha is taken as is (1.0 when absent). Nothing for any other text.
std::optional<Rgba> parseHexColor(std::string_view text);

}  // namespace quarvel::config
