/*
 * Converts a transform to and from two optional JSON arrays, leaving out a part that equals the
 * identity and restoring it on reading. Reading from a record only finds the two values and hands
 * them to readTransformValues, which does the conversion for both entry points.
 */
#include "ir/transform_json.hpp"

#include "ir/json_fault.hpp"
#include "ir/json_numbers.hpp"

#include <array>
#include <cstddef>

namespace quarvel::ir {
using json = nlohmann::json;

void writeTransformJson(json& record, std::string_view rotationKey, std::string_view translationKey,
                        const Transform& matrix) {
    const Transform identity = identityTransform();
    bool rotated = false;
    // The comparison is exact: a rotation off by 1e-16 is written, while -0.0 equals 0 and counts
    // as identity. One differing element causes all nine to be written.
    for (const std::size_t e : kRotationElements) rotated = rotated || matrix[e] != identity[e];
    if (rotated) {
        json rotation = json::array();
        for (const std::size_t e : kRotationElements) rotation.push_back(matrix[e]);
        record[std::string(rotationKey)] = std::move(rotation);
    }
    if (matrix[12] != 0 || matrix[13] != 0 || matrix[14] != 0) {
        record[std::string(translationKey)] = json::array({matrix[12], matrix[13], matrix[14]});
    }
}

void readTransformJson(const json& record, std::string_view rotationKey, std::string_view translationKey,
                       Transform& matrix) {
    if (!record.is_object()) {
        matrix = identityTransform();
        return;
    }
    const auto rotation = record.find(rotationKey);
    const auto translation = record.find(translationKey);
    readTransformValues(rotation == record.end() ? nullptr : &*rotation,
                        translation == record.end() ? nullptr : &*translation, matrix, rotationKey, translationKey);
}

void readTransformValues(const json* rotation, const json* translation, Transform& matrix,
                         std::string_view rotationKey, std::string_view translationKey) {
    // Starting from the identity fills in an absent part and the elements that are never stored.
    // If an array is too short, the values read before the error remain in `matrix`.
    matrix = identityTransform();
    if (rotation != nullptr) {
        readingKey(rotationKey, [&] {
            for (std::size_t i = 0; i < kRotationElements.size(); ++i) {
                // The fourth value (i = 3) goes to element 4, skipping element 3 of the bottom
                // row.
                matrix[kRotationElements[i]] = jsonToDouble(rotation->at(i));
            }
        });
    }
    if (translation != nullptr) {
        readingKey(translationKey, [&] {
            for (std::size_t i = 0; i < kTranslationElements.size(); ++i) {
                matrix[kTranslationElements[i]] = jsonToDouble(translation->at(i));
            }
        });
    }
}

}  // namespace quarvel::ir
