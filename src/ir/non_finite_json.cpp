/*
 * Searches a JSON document depth first for a NaN or infinity and turns the first hit into one
 * message. The search builds a JSON pointer as it descends; that text then serves to fetch the
 * value again, to find the record around it and to end the message.
 */
#include "ir/non_finite_json.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string_view>

namespace quarvel::ir {
namespace {

using json = nlohmann::json;

// A JSON pointer reference token: "~" and "/" written as "~0" and "~1".
std::string escapeToken(std::string_view key) {
    // One pass over the key, so a "~" written here is not escaped again: "a/b~c" gives "a~1b~0c".
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// The JSON pointer of the first non-finite number under `value`; `pointer` holds the path so far.
bool findIn(const json& value, std::string& pointer) {
    if (value.is_number_float()) return !std::isfinite(value.get<double>());
    // Each child's token is cut off again before the next one; on a hit nothing is cut, so the
    // caller gets the full path.
    const std::size_t length = pointer.size();
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            pointer += '/' + std::to_string(i);
            if (findIn(value[i], pointer)) return true;
            pointer.resize(length);
        }
    } else if (value.is_object()) {
        // Members come in sorted key order, which decides which fault counts as first.
        for (const auto& [key, member] : value.items()) {
            pointer += '/' + escapeToken(key);
            if (findIn(member, pointer)) return true;
            pointer.resize(length);
        }
    }
    return false;
}

std::string_view recordKind(std::string_view collection) {
    if (collection == "nodes") return "node";
    if (collection == "logVols") return "logical volume";
    if (collection == "shapes") return "shape";
    if (collection == "materials") return "material";
    return {};
}

// " in shape 12" for a value inside one of the four record lists (/content/{list}/{index}/...), else empty.
std::string recordOf(const json& document, std::string_view pointer) {
    std::size_t end = 0;
    // Starts past the leading slash: in "/content/shapes/0/dx" the slashes at 8, 15 and 17 are
    // found, leaving "/content/shapes/0". Shorter paths name no record.
    for (int segment = 0; segment < 3 && end != std::string_view::npos; ++segment) end = pointer.find('/', end + 1);
    if (end == std::string_view::npos) return {};
    const json::json_pointer recordPointer{std::string(pointer.substr(0, end))};
    const std::string_view kind = recordKind(recordPointer.parent_pointer().back());
    if (kind.empty() || recordPointer.parent_pointer().parent_pointer().to_string() != "/content") return {};
    const json& record = document.at(recordPointer);
    if (!record.is_object() || !record.contains("id")) return {};
    return fmt::format(" in {} {}", kind, record.at("id").dump());
}

}  // namespace

std::optional<std::string> findNonFiniteNumber(const json& document) {
    std::string pointerText;
    if (!findIn(document, pointerText)) return std::nullopt;
    // A document that is itself a number has an empty pointer, which resolves to the whole
    // document.
    const double value = document.at(json::json_pointer(pointerText)).get<double>();
    return fmt::format("non-finite number {}{} at {}", value, recordOf(document, pointerText), pointerText);
}

}  // namespace quarvel::ir
