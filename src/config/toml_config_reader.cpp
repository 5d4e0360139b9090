#include "config/toml_config_reader.hpp"

#include "config/config_keys.hpp"
#include "config/hex_color.hpp"
#include "config/message_text.hpp"
#include "config/rule_vocabulary.hpp"
#include "config/toml_rules_reader.hpp"
#include "config/toml_value_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quarvel::config {
namespace {

void readFlagInto(const toml::table& table, std::string_view key, bool& field) {
    if (auto v = readFlag(table.get(key))) field = *v;
}

void readFloatInto(const toml::table& table, std::string_view key, float& field) {
    if (auto v = readFloat(table.get(key))) field = *v;
}

void readFloatInto(const toml::table& table, std::string_view key, std::optional<float>& field) {
    if (auto v = readFloat(table.get(key))) field = *v;
}

// The first `maxComponents` elements of an array of at least three into `color`; an element the
// float rule does not accept leaves its component as it was. Shorter arrays change nothing.
bool readColorArray(const toml::node* node, std::size_t maxComponents, Rgba& color) {
    const auto* array = node ? node->as_array() : nullptr;
    if (!array || array->size() < 3) return false;
    const std::size_t n = std::min(array->size(), maxComponents);
    for (std::size_t i = 0; i < n; ++i) {
        if (auto v = readFloat(array->get(i))) color[i] = *v;
    }
    return true;
}

std::string tomlSpelling(std::string_view format) { return fmt::format("[export.{}]", format); }

void readExports(const toml::table& root, QVConfig& config, DiagnosticList& diagnostics) {
    const auto* exports = root.get_as<toml::table>("export");
    if (!exports) return;
    for (const auto& [key, value] : *exports) {
        const auto* entry = value.as_table();
        if (!entry) continue;
        const std::string_view format = key.str();
        const std::string shownFormat = escapeForMessage(format);
        const std::string context = "export." + shownFormat;

        for (const auto& restriction : kExportKeyRestrictions) {
            if (restriction.formats.empty() || listContains(restriction.formats, format)) continue;
            if (entry->contains(restriction.key)) {
                diagnostics.error("QV0001",
                                  fmt::format("'{}' is only valid under {}, not [export.{}]", restriction.key,
                                              restrictionFormats(restriction.formats, tomlSpelling), shownFormat),
                                  context);
            }
        }
        // A misplaced key is reported once, above, not again as unknown.
        warnUnknownKeys(*entry, kExportKeys, context, diagnostics);

        const auto unitScale = readDouble(entry->get("unit_scale"));
        if (listContains(kGltfFormats, format)) {
            config.exports.insert_or_assign(std::string(format), readGltfExportEntry(*entry, unitScale));
        } else if (format == "obj") {
            config.exports.insert_or_assign(std::string(format), readObjExportEntry(*entry, unitScale));
        } else {
            diagnostics.warn("QV0005", fmt::format("unknown export format '{}'", shownFormat), context);
        }
    }
}

void readAlphaMode(const toml::table& table, const std::string& name, const std::string& context, MaterialDef& material,
                   DiagnosticList& diagnostics) {
    const auto text = readText(table.get("alpha_mode"));
    if (!text) return;
    if (const auto mode = parseAlphaMode(*text)) {
        material.alphaMode = *mode;
    } else {
        diagnostics.warn(
            "QV0005",
            fmt::format("materials.{}: unknown alpha_mode '{}'; expected opaque, mask, or blend",
                        escapeForMessage(name), escapeForMessage(*text)),
            context);
    }
}

MaterialDef readMaterial(const std::string& name, const toml::table& table, const std::string& context,
                         DiagnosticList& diagnostics) {
    MaterialDef material;
    material.name = name;

    const toml::node* baseColor = table.get("base_color");
    if (const auto text = readText(baseColor)) {
        if (const auto color = parseHexColor(*text)) {
            material.baseColor = *color;
        } else {
            diagnostics.warn(
                "QV0005",
                fmt::format("materials.{}: invalid hex color '{}'; expected #RRGGBB or #RRGGBBAA",
                            escapeForMessage(name), escapeForMessage(*text)),
                context);
        }
    } else {
        readColorArray(baseColor, 4, material.baseColor);
    }
    readFloatInto(table, "metallic", material.metallic);
    readFloatInto(table, "roughness", material.roughness);
    readFlagInto(table, "double_sided", material.doubleSided);
    readColorArray(table.get("emissive"), 3, material.emissive);
    readAlphaMode(table, name, context, material, diagnostics);
    readFloatInto(table, "alpha_cutoff", material.alphaCutoff);
    for (const auto& factor : kMaterialFactors) readFloatInto(table, factor.key, material.*factor.field);
    if (Rgba specular{1.0f, 1.0f, 1.0f, 1.0f}; readColorArray(table.get("specular_color"), 3, specular)) {
        material.specularColor = specular;
    }
    return material;
}

void readMaterials(const toml::table& root, QVConfig& config, DiagnosticList& diagnostics) {
    const auto* materials = root.get_as<toml::table>("materials");
    if (!materials) return;
    // Table keys come in byte order, so the materials do too, whatever the file order.
    for (const auto& [key, value] : *materials) {
        const std::string name(key.str());
        const auto* table = value.as_table();
        if (!table) {
            diagnostics.error("QV0001",
                              fmt::format("materials.{} must be a table, not a scalar", escapeForMessage(name)), "");
            continue;
        }
        const std::string context = "materials." + escapeForMessage(name);
        warnUnknownKeys(*table, kMaterialKeys, context, diagnostics);
        config.materials.push_back(readMaterial(name, *table, context, diagnostics));
    }
}

}  // namespace

void warnUnknownKeys(const toml::table& table, std::span<const std::string_view> allowed, std::string_view context,
                     DiagnosticList& diagnostics) {
    for (const auto& [key, value] : table) {
        if (!listContains(allowed, key.str())) {
            diagnostics.warn("QV0005", fmt::format("unknown key '{}'", escapeForMessage(key.str())), context);
        }
    }
}

ExportEntry readGltfExportEntry(const toml::table& entry, std::optional<double> unitScale) {
    GltfExportEntry gltf;
    gltf.unitScale = unitScale;
    gltf.bakeUnitScale = readFlag(entry.get("bake_unit_scale"));
    gltf.multiScene = readFlag(entry.get("multi_scene"));
    gltf.sceneNameSeparator = readText(entry.get("scene_name_separator"));
    return gltf;
}

ExportEntry readObjExportEntry(const toml::table&, std::optional<double> unitScale) {
    return ObjExportEntry{unitScale};
}

ConfigLoadResult buildConfigModel(const toml::table& root) {
    ConfigLoadResult result;
    QVConfig& config = result.config;
    DiagnosticList& diagnostics = result.diagnostics;

    warnUnknownKeys(root, kRootKeys, "<top-level>", diagnostics);
    readFlagInto(root, "hoist_orphans", config.hoistOrphans);
    readFlagInto(root, "deduplicate_shapes", config.deduplicateShapes);
    readExports(root, config, diagnostics);
    readMaterials(root, config, diagnostics);
    readSelectionRules(root, config, diagnostics);
    readRules(root, config, diagnostics);
    readDefaults(root, config, diagnostics);
    return result;
}

}  // namespace quarvel::config
