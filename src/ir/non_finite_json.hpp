#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quarvel::ir {

// JSON has no NaN or infinity (the library would print null, which no reader takes back as a number).
// Describes the first such value of a semantic document, naming its record and field, for example
// "non-finite number nan in shape 12 at /content/shapes/0/dx"; nothing when every number is finite.
std::optional<std::string> findNonFiniteNumber(const nlohmann::json& document);

}  // namespace quarvel::ir
