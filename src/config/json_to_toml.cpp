/*
 * Builds a toml++ tree from a JSON value by recursive descent. tableAt and arrayAt check the
 * depth, then pass each child to convert one level deeper; convert picks the TOML kind and hands
 * the node to the caller's callback, calling back into the two builders for containers. When
 * convert does not invoke the callback, the entry simply never appears.
 */
#include "config/json_to_toml.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace quarvel::config {
namespace {

using json = nlohmann::json;

toml::table tableAt(const json& object, std::size_t depth);
toml::array arrayAt(const json& values, std::size_t depth);

// Hands the TOML form of `value`, a container `depth` levels below the extras object or a scalar, to
// `put`; nothing for the kinds TOML lacks.
template <class Put>
void convert(const json& value, std::size_t depth, Put&& put) {
    switch (value.type()) {
    case json::value_t::object:
        put(tableAt(value, depth));
        break;
    case json::value_t::array:
        put(arrayAt(value, depth));
        break;
    case json::value_t::string:
        put(value.get_ref<const std::string&>());
        break;
    case json::value_t::boolean:
        put(value.get<bool>());
        break;
    case json::value_t::number_integer:
        put(value.get<std::int64_t>());
        break;
    // The JSON parser stores non-negative integers as unsigned, so an ordinary 5 arrives here too.
    // The bound must be tested before the cast: 9223372036854775807 passes, while one more would
    // turn negative.
    case json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw std::runtime_error(fmt::format("extras integer {} exceeds the signed 64-bit range of TOML", u));
        }
        put(static_cast<std::int64_t>(u));
        break;
    }
    case json::value_t::number_float:
        put(value.get<double>());
        break;
    default:  // null, binary, discarded
        break;
    }
}

// Runs on entry to each container, before its children are visited, which bounds the recursion. A
// depth equal to the limit is still accepted.
void checkDepth(std::size_t depth) {
    if (depth > kMaxExtrasNesting) {
        throw std::runtime_error(
            fmt::format("extras nested more than {} levels deep cannot be written as TOML", kMaxExtrasNesting));
    }
}

toml::table tableAt(const json& object, std::size_t depth) {
    checkDepth(depth);
    toml::table out;
    // Array levels count as well: a table held by an array at depth 15 is at depth 16 and becomes
    // inline.
    out.is_inline(depth >= kInlineExtrasDepth);
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();  // invalid_iterator 207 unless an object
        convert(it.value(), depth + 1, [&](auto&& node) { out.insert(key, std::forward<decltype(node)>(node)); });
    }
    return out;
}

toml::array arrayAt(const json& values, std::size_t depth) {
    checkDepth(depth);
    toml::array out;
    out.reserve(values.size());
    for (const json& element : values) {
        // Skipped elements leave no gap, so later ones move down: [1, null, 2] becomes [1, 2].
        convert(element, depth + 1, [&](auto&& node) { out.push_back(std::forward<decltype(node)>(node)); });
    }
    return out;
}

}  // namespace

toml::table jsonToTomlTable(const json& object) {
    return tableAt(object, 0);
}

}  // namespace quarvel::config
