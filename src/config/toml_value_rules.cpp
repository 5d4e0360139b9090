#include "config/toml_value_rules.hpp"

#include <cmath>
#include <limits>

namespace quarvel::config {

// toml++'s permissive value<T>() applies exactly the acceptance wanted for flags, floats, doubles
// and texts: integers only where they convert exactly, floats only within the target's range.

std::optional<bool> readFlag(const toml::node* node) {
    return node ? node->value<bool>() : std::nullopt;
}

std::optional<float> readFloat(const toml::node* node) {
    return node ? node->value<float>() : std::nullopt;
}

std::optional<double> readDouble(const toml::node* node) {
    return node ? node->value<double>() : std::nullopt;
}

std::optional<std::int32_t> readInt32(const toml::node* node) {
    if (!node) return std::nullopt;
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    if (const auto* i = node->as_integer()) {
        const std::int64_t v = i->get();
        if (v < lo || v > hi) return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    if (const auto* f = node->as_floating_point()) {
        // Range first: converting an out-of-range double to an integer is undefined.
        const double v = f->get();
        if (!std::isfinite(v) || v < lo || v > hi || std::trunc(v) != v) return std::nullopt;
        return static_cast<std::int32_t>(v);
    }
    if (const auto* b = node->as_boolean()) return b->get() ? 1 : 0;
    return std::nullopt;
}

std::optional<std::string> readText(const toml::node* node) {
    return node ? node->value<std::string>() : std::nullopt;
}

}  // namespace quarvel::config
