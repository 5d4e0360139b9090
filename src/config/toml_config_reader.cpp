/*
 * Builds the configuration model from the root TOML table, section by section. buildConfigModel
 * owns the result and passes references to its model and diagnostic list to the section readers,
 * which fill both in place. Values are reached through SectionValues, which ties a table to its
 * section name and the list. A bad value is reported and its field left at a default, so reading
 * carries on with the next key, material or export format.
 */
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

// The first `maxComponents` elements of an array of at least three into `color`; an element the
// float rule does not accept is reported and leaves its component as `refused` gives it (as it was,
// when `refused` is empty). Anything else is reported and changes nothing.
bool readColorArray(const SectionValues& values, std::string_view key, std::size_t maxComponents, Rgba& color,
                    std::optional<float> refused = std::nullopt) {
    // An absent key is no problem and returns false silently; only a value of the wrong shape is
    // reported.
    const toml::node* node = values.values().get(key);
    if (node == nullptr) return false;
    const auto* array = node->as_array();
    if (!array || array->size() < 3) {
        values.wrongType(*node, key,
                         key == "base_color" ? "an array of three or four numbers, or a string '#RRGGBB'"
                                             : "an array of three numbers");
        return false;
    }
    // Elements past maxComponents are ignored without a message. With a limit of 3, a four-element
    // array sets components 0 to 2 and leaves the fourth, alpha, as the caller had it.
    const std::size_t n = std::min(array->size(), maxComponents);
    for (std::size_t i = 0; i < n; ++i) {
        if (auto v = readFloat(array->get(i))) {
            color[i] = *v;
        } else {
            values.wrongType(*array->get(i), fmt::format("{}[{}]", key, i), kFloatExpected);
            if (refused) color[i] = *refused;
        }
    }
    // True means that an array was there, not that each element was accepted; the caller keeps the
    // color even when some components were refused.
    return true;
}

std::string tomlSpelling(std::string_view format) { return fmt::format("[export.{}]", format); }

void readExports(const SectionValues& root, QVConfig& config, DiagnosticList& diagnostics) {
    const auto* exports = root.table("export");
    if (!exports) return;
    const SectionValues exportSection(*exports, "export", diagnostics);
    for (const auto& [key, value] : *exports) {
        const auto* entry = value.as_table();
        const std::string_view format = key.str();
        if (!entry) {
            exportSection.wrongType(value, format, kTableExpected);
            continue;
        }
        // The escaped name is for messages and the context only. Format lookups and the key in
        // config.exports use the raw one, which must stay unescaped to match.
        const std::string shownFormat = escapeForMessage(format);
        const std::string context = "export." + shownFormat;

        for (const auto& restriction : kExportKeyRestrictions) {
            // An empty format list means that the key is not restricted. A misplaced key is an
            // error but does not stop the entry from being read and stored.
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

        const SectionValues values(*entry, context, diagnostics);
        const auto unitScale = values.scale("unit_scale");
        if (listContains(kGltfFormats, format)) {
            config.exports.insert_or_assign(std::string(format), readGltfExportEntry(values, unitScale));
        } else if (format == "obj") {
            config.exports.insert_or_assign(std::string(format), readObjExportEntry(values, unitScale));
        } else {
            // Only a warning, and nothing is stored for the format. The key checks above have
            // already run, so such a section may also get their messages.
            diagnostics.warn("QV0005", fmt::format("unknown export format '{}'", shownFormat), context);
        }
    }
}

void readAlphaMode(const SectionValues& values, const std::string& name, MaterialDef& material) {
    const auto text = values.text("alpha_mode");
    // Without the key, or with an unknown word, the mode that MaterialDef starts with stays.
    if (!text) return;
    if (const auto mode = parseAlphaMode(*text)) {
        material.alphaMode = *mode;
    } else {
        values.diagnostics().warn(
            "QV0005",
            fmt::format("materials.{}: unknown alpha_mode '{}'; expected opaque, mask, or blend",
                        escapeForMessage(name), escapeForMessage(*text)),
            values.section());
    }
}

MaterialDef readMaterial(const std::string& name, const SectionValues& values) {
    MaterialDef material;
    material.name = name;

    // A string is taken as a hex color, and whatever else is there goes to readColorArray, which
    // also covers the absent key. An invalid hex string keeps the default color.
    if (const auto* text = values.values().get_as<std::string>("base_color")) {
        if (const auto color = parseHexColor(text->get())) {
            material.baseColor = *color;
        } else {
            values.diagnostics().warn(
                "QV0005",
                fmt::format("materials.{}: invalid hex color '{}'; expected #RRGGBB or #RRGGBBAA",
                            escapeForMessage(name), escapeForMessage(text->get())),
                values.section());
        }
    } else {
        readColorArray(values, "base_color", 4, material.baseColor);
    }
    // Assigns only when a value was read, so absent keys keep the default. The field type is left
    // open because the factors below are optional<float> members, which stay empty when not given.
    const auto number = [&](std::string_view key, auto& field) {
        if (auto v = values.number(key)) field = *v;
    };
    number("metallic", material.metallic);
    number("roughness", material.roughness);
    if (auto v = values.flag("double_sided")) material.doubleSided = *v;
    readColorArray(values, "emissive", 3, material.emissive);
    readAlphaMode(values, name, material);
    number("alpha_cutoff", material.alphaCutoff);
    for (const auto& factor : kMaterialFactors) number(factor.key, material.*factor.field);
    // Read into a local first, so that specularColor is set only when an array was given. A
    // refused element counts as 1: [0.5, "x", 0.2] reports the second element and stores 0.5, 1,
    // 0.2.
    if (Rgba specular{1.0f, 1.0f, 1.0f, 1.0f}; readColorArray(values, "specular_color", 3, specular, 1.0f)) {
        material.specularColor = specular;
    }
    return material;
}

void readMaterials(const SectionValues& root, QVConfig& config, DiagnosticList& diagnostics) {
    const auto* materials = root.table("materials");
    if (!materials) return;
    // Table keys come in byte order, so the materials do too, whatever the file order.
    for (const auto& [key, value] : *materials) {
        // The model keeps the name as written in the file; it is escaped only where it goes into a
        // message or context.
        const std::string name(key.str());
        const auto* table = value.as_table();
        if (!table) {
            // A value that is not a table has no section to name, so the context is empty and the
            // message itself carries the material's name.
            diagnostics.error("QV0001",
                              fmt::format("materials.{} must be a table, not a scalar", escapeForMessage(name)), "");
            continue;
        }
        const std::string context = "materials." + escapeForMessage(name);
        warnUnknownKeys(*table, kMaterialKeys, context, diagnostics);
        config.materials.push_back(readMaterial(name, SectionValues(*table, context, diagnostics)));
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

// The entry's fields take the optionals as they come, so a flag that was not given stays distinct
// from one set to false.
ExportEntry readGltfExportEntry(const SectionValues& entry, std::optional<double> unitScale) {
    GltfExportEntry gltf;
    gltf.unitScale = unitScale;
    gltf.bakeUnitScale = entry.flag("bake_unit_scale");
    gltf.multiScene = entry.flag("multi_scene");
    gltf.sceneNameSeparator = entry.text("scene_name_separator");
    return gltf;
}

ExportEntry readObjExportEntry(const SectionValues&, std::optional<double> unitScale) {
    return ObjExportEntry{unitScale};
}

ConfigLoadResult buildConfigModel(const toml::table& root) {
    ConfigLoadResult result;
    // References into the result, so that what the section readers below add is already in place
    // when it is returned.
    QVConfig& config = result.config;
    DiagnosticList& diagnostics = result.diagnostics;

    warnUnknownKeys(root, kRootKeys, "<top-level>", diagnostics);
    const SectionValues values(root, "<top-level>", diagnostics);
    if (auto v = values.flag("hoist_orphans")) config.hoistOrphans = *v;
    if (auto v = values.flag("deduplicate_shapes")) config.deduplicateShapes = *v;
    readExports(values, config, diagnostics);
    readMaterials(values, config, diagnostics);
    readSelectionRules(values, config, diagnostics);
    readRules(values, config, diagnostics);
    readDefaults(values, config, diagnostics);
    return result;
}

}  // namespace quarvel::config
