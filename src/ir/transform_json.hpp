#pragma once

// A 4x4 transform as two optional keys of the record that holds it: the rotation (9 numbers, the upper
// 3x3 block column by column) and the translation (3 numbers). Each key is left out when its part is
// exactly the identity.

#include "ir/transform.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace quarvel::ir {

void writeTransformJson(nlohmann::json& record, std::string_view rotationKey, std::string_view translationKey,
                        const Transform& matrix);

// Sets `matrix` to the identity, then reads the keys present in `record` (when it is an object). Extra
// elements are ignored; too few raise the JSON library's out-of-range error, placed at the key (see
// json_fault.hpp).
void readTransformJson(const nlohmann::json& record, std::string_view rotationKey, std::string_view translationKey,
                       Transform& matrix);

// The same from the two values themselves, each null when its key is absent.
void readTransformValues(const nlohmann::json* rotation, const nlohmann::json* translation, Transform& matrix,
                         std::string_view rotationKey, std::string_view translationKey);

}  // namespace quarvel::ir
