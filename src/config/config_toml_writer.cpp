#include "config/config_toml_writer.hpp"

#include "config/json_to_toml.hpp"
#include "config/message_text.hpp"
#include "config/predicate_to_table.hpp"
#include "config/rule_vocabulary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel::config {
namespace {

toml::array floatArray(const Rgba& values, std::size_t count) {
    toml::array array;
    for (std::size_t i = 0; i < count; ++i) array.push_back(static_cast<double>(values[i]));
    return array;
}

toml::table materialTable(const MaterialDef& m) {
    toml::table t;
    t.insert("base_color", floatArray(m.baseColor, 4));
    t.insert("metallic", static_cast<double>(m.metallic));
    t.insert("roughness", static_cast<double>(m.roughness));
    if (m.emissive[0] != 0.0f || m.emissive[1] != 0.0f || m.emissive[2] != 0.0f) {
        t.insert("emissive", floatArray(m.emissive, 3));
    }
    if (m.doubleSided) t.insert("double_sided", true);
    if (m.alphaMode != AlphaMode::Opaque) t.insert("alpha_mode", alphaModeName(m.alphaMode));
    if (m.alphaMode == AlphaMode::Mask && std::fabs(m.alphaCutoff - 0.5f) > 1e-6f) {
        t.insert("alpha_cutoff", static_cast<double>(m.alphaCutoff));
    }
    for (const auto& factor : kMaterialFactors) {
        if (const auto& value = m.*factor.field) t.insert(factor.key, static_cast<double>(*value));
    }
    if (m.specularColor) t.insert("specular_color", floatArray(*m.specularColor, 3));
    return t;
}

toml::table tessellationTable(const TessellationOverrides& o) {
    toml::table t;
    for (const auto& flag : kTessellationFlags) {
        if (const auto& value = o.*flag.field) t.insert(flag.key, *value);
    }
    if (o.maxSegmentsCircle) t.insert("max_segments_circle", static_cast<std::int64_t>(*o.maxSegmentsCircle));
    if (o.fallback) t.insert("fallback", fallbackModeName(*o.fallback));
    return t;
}

toml::table exportTable(const ExportEntry& entry) {
    toml::table t;
    std::visit(
        [&](const auto& e) {
            if (e.unitScale) t.insert("unit_scale", *e.unitScale);
            writeGltfExportEntry(t, e);
        },
        entry);
    return t;
}

toml::table selectionRuleTable(const SelectionRule& rule) {
    toml::table t;
    if (rule.scope) t.insert("scope", *rule.scope);
    for (const auto& key : kSelectionKeys) {
        if (key.action == rule.action) t.insert(key.key, predicateToTable(rule.predicate));
    }
    return t;
}

toml::table ruleTable(const Rule& rule) {
    toml::table t;
    if (rule.material) t.insert("material", *rule.material);
    if (rule.match) t.insert("match", predicateToTable(*rule.match));
    if (rule.tessellation) t.insert("tessellation", tessellationTable(*rule.tessellation));
    if (rule.extras) t.insert("extras", jsonToTomlTable(*rule.extras));
    return t;
}

toml::table rootTable(const QVConfig& config) {
    toml::table root;
    if (config.hoistOrphans) root.insert("hoist_orphans", true);
    if (!config.deduplicateShapes) root.insert("deduplicate_shapes", false);
    if (!config.exports.empty()) {
        toml::table exports;
        for (const auto& [format, entry] : config.exports) exports.insert(format, exportTable(entry));
        root.insert("export", std::move(exports));
    }
    if (!config.materials.empty()) {
        toml::table materials;
        // insert keeps the first material of a name, as the pipeline's lookup by name does.
        for (const auto& material : config.materials) materials.insert(material.name, materialTable(material));
        root.insert("materials", std::move(materials));
    }
    if (!config.selectionRules.empty()) {
        toml::array rules;
        for (const auto& rule : config.selectionRules) rules.push_back(selectionRuleTable(rule));
        root.insert("selection_rules", std::move(rules));
    }
    if (!config.rules.empty()) {
        toml::array rules;
        for (const auto& rule : config.rules) rules.push_back(ruleTable(rule));
        root.insert("rules", std::move(rules));
    }
    toml::table defaults;
    if (toml::table tessellation = tessellationTable(config.defaults.tessellation); !tessellation.empty()) {
        defaults.insert("tessellation", std::move(tessellation));
    }
    if (config.defaults.extras) defaults.insert("extras", jsonToTomlTable(*config.defaults.extras));
    if (!defaults.empty()) root.insert("defaults", std::move(defaults));
    return root;
}

void requireUtf8(std::string_view text) {
    if (!isValidUtf8(text)) {
        throw std::runtime_error(
            fmt::format("text '{}' is not valid UTF-8, which TOML requires", escapeForMessage(text)));
    }
}

// Every key and string value of the document. Walks without recursion: extras may nest deeply.
std::vector<std::string_view> allTexts(const toml::table& root) {
    std::vector<std::string_view> texts;
    std::vector<const toml::node*> pending{&root};
    while (!pending.empty()) {
        const toml::node* node = pending.back();
        pending.pop_back();
        if (const auto* table = node->as_table()) {
            for (const auto& [key, value] : *table) {
                texts.push_back(key.str());
                pending.push_back(&value);
            }
        } else if (const auto* array = node->as_array()) {
            for (const auto& element : *array) pending.push_back(&element);
        } else if (const auto* text = node->as_string()) {
            texts.push_back(text->get());
        }
    }
    return texts;
}

bool isBareKey(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

// A TOML basic string: quotes, backslashes and control characters escaped, other text (valid UTF-8,
// checked before) as it is.
std::string basicString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (const auto byte = static_cast<unsigned char>(c); byte < 0x20 || byte == 0x7f) {
                out += fmt::format("\\u{:04X}", byte);
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// The formatter prints a key bare when it holds apostrophes, tabs or line breaks besides bare-key
// characters, which no parser reads back. So every key that is not plainly bare is swapped for a
// bare placeholder before printing, and the placeholders for the quoted keys afterwards.
class KeyQuoter {
public:
    KeyQuoter(toml::table& root, const std::vector<std::string_view>& texts) {
        // Runs of bare-key characters in the printed document come from these texts, from fixed keys
        // and from numbers; none of the latter holds "__", so a prefix absent from every text is unique.
        prefix_ = "__qvkey_";
        while (std::any_of(texts.begin(), texts.end(), [&](std::string_view t) { return t.find(prefix_) != t.npos; })) {
            prefix_ += '_';
        }
        swapKeys(root);
    }

    [[nodiscard]] std::string restore(std::string_view printed) const {
        std::string out;
        out.reserve(printed.size());
        std::size_t i = 0;
        while (i < printed.size()) {
            const std::size_t found = printed.find(prefix_, i);
            if (found == std::string_view::npos) break;
            out.append(printed.substr(i, found - i));
            std::size_t end = found + prefix_.size();
            std::size_t index = 0;
            while (end < printed.size() && printed[end] >= '0' && printed[end] <= '9') {
                index = index * 10 + static_cast<std::size_t>(printed[end++] - '0');
            }
            out += basicString(keys_.at(index));
            i = end + 1;  // the 'x' that ends the placeholder
        }
        out.append(printed.substr(std::min(i, printed.size())));
        return out;
    }

private:
    // Walks without recursion: extras may nest deeply.
    void swapKeys(toml::table& root) {
        std::vector<toml::node*> pending{&root};
        while (!pending.empty()) {
            toml::node* node = pending.back();
            pending.pop_back();
            if (auto* table = node->as_table()) {
                std::vector<std::string> quoted;
                for (const auto& [key, value] : *table) {
                    if (!isBareKey(key.str())) quoted.emplace_back(key.str());
                }
                for (const auto& key : quoted) {
                    const std::string placeholder = fmt::format("{}{}x", prefix_, keys_.size());
                    keys_.push_back(key);
                    toml::table holder;  // moves the value out before its key goes
                    holder.insert(placeholder, std::move(*table->get(key)));
                    table->erase(key);
                    table->insert(placeholder, std::move(*holder.get(placeholder)));
                }
                for (auto& [key, value] : *table) pending.push_back(&value);
            } else if (auto* array = node->as_array()) {
                for (auto& element : *array) pending.push_back(&element);
            }
        }
    }

    std::string prefix_;
    std::vector<std::string> keys_;
};

}  // namespace

void writeGltfExportEntry(toml::table& out, const GltfExportEntry& entry) {
    if (entry.bakeUnitScale) out.insert("bake_unit_scale", *entry.bakeUnitScale);
    if (entry.multiScene) out.insert("multi_scene", *entry.multiScene);
    if (entry.sceneNameSeparator) out.insert("scene_name_separator", *entry.sceneNameSeparator);
}

void writeGltfExportEntry(toml::table&, const ObjExportEntry&) {}

std::string configToToml(const QVConfig& config) {
    toml::table root = rootTable(config);
    // The formatter escapes malformed UTF-8 as if it were Latin-1, which would read back as other text.
    const std::vector<std::string_view> texts = allTexts(root);
    for (std::string_view text : texts) requireUtf8(text);
    const KeyQuoter keys(root, texts);
    // Literal and multi-line strings lose text: a leading line break is dropped on reading, and "'''"
    // inside a literal string ends it early. Basic strings with escapes hold any text.
    constexpr toml::format_flags flags = toml::toml_formatter::default_flags &
                                         ~toml::format_flags::allow_literal_strings &
                                         ~toml::format_flags::allow_multi_line_strings;
    std::ostringstream text;
    text << toml::toml_formatter(root, flags);
    return keys.restore(text.str());
}

}  // namespace quarvel::config
