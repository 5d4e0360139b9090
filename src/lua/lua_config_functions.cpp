// The script functions `config`, `export` and `material`.

#include "config/config_keys.hpp"
#include "config/hex_color.hpp"
#include "config/message_text.hpp"
#include "config/rule_vocabulary.hpp"
#include "lua/lua_protected.hpp"
#include "lua/lua_script_functions.hpp"
#include "lua/lua_stored_memory.hpp"
#include "lua/lua_values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace quarvel::config {
namespace {

std::string luaSpelling(std::string_view format) { return fmt::format("export('{}')", format); }

// Puts the entry under its format, in place of any entry there.
void storeExport(LuaEvalContext& context, const std::string& format, ExportEntry entry) {
    auto& exports = context.model.exports;
    const auto existing = exports.find(format);
    const std::size_t freed = existing == exports.end() ? 0 : exportEntryCost(existing->first, existing->second);
    const std::size_t taken = exportEntryCost(format, entry);
    // Stored only when the model then still fits under the cap (what it replaces is freed).
    requireMemory(context.resources, taken > freed ? taken - freed : 0);
    exports.insert_or_assign(format, std::move(entry));
    countStorage(context.resources, taken, freed);
}

template <class Field, class Rule>
void readInto(lua_State* L, int options, std::string_view key, Rule rule, Field& field) {
    if (auto value = readOption(L, options, key, rule)) field = *value;
}

void readBaseColor(lua_State* L, int options, const std::string& name, const std::string& context,
                   MaterialDef& material, CountedDiagnostics& diagnostics) {
    pushOption(L, options, "base_color");
    if (isTable(L, -1)) {
        material.baseColor = readColorArray(L, -1, material.baseColor);
    } else if (const auto text = textValue(L, -1)) {
        if (const auto color = parseHexColor(*text)) {
            material.baseColor = *color;
        } else {
            diagnostics.warn("QV0005",
                             fmt::format("material '{}': invalid hex color '{}'; expected #RRGGBB or #RRGGBBAA",
                                         escapeForMessage(name), escapeForMessage(*text)),
                             context);
        }
    }
    lua_pop(L, 1);
}

// A colour given as an array only; nothing for any other value.
std::optional<Rgba> readColorOption(lua_State* L, int options, std::string_view key, Rgba start) {
    pushOption(L, options, key);
    std::optional<Rgba> color;
    if (isTable(L, -1)) color = readColorArray(L, -1, start);
    lua_pop(L, 1);
    return color;
}

void readAlphaMode(lua_State* L, int options, const std::string& name, const std::string& context,
                   MaterialDef& material, CountedDiagnostics& diagnostics) {
    const auto text = readOption(L, options, "alpha_mode", textValue);
    if (!text) return;
    if (const auto mode = parseAlphaMode(*text)) {
        material.alphaMode = *mode;
    } else {
        diagnostics.warn("QV0005",
                         fmt::format("material '{}': unknown alpha_mode '{}'; expected opaque, mask, or blend",
                                     escapeForMessage(name), escapeForMessage(*text)),
                         context);
    }
}

}  // namespace

int luaConfig(LuaEvalContext& context, lua_State* L) {
    constexpr int options = 1;
    warnUnknownLuaKeys(L, options, std::span(kRootKeys).first(2), "config", context.diagnostics);
    QVConfig& model = context.model;
    readInto(L, options, "hoist_orphans", flagValue, model.hoistOrphans);
    readInto(L, options, "deduplicate_shapes", flagValue, model.deduplicateShapes);
    return 0;
}

int luaExport(LuaEvalContext& context, lua_State* L) {
    constexpr int options = 2;
    const std::string format = nameText(L, 1);
    const std::string where = "export." + escapeForMessage(format);
    CountedDiagnostics& diagnostics = context.diagnostics;

    const auto unitScale = readOption(L, options, "unit_scale", doubleValue);
    for (const auto& restriction : kExportKeyRestrictions) {
        if (restriction.formats.empty() || listContains(restriction.formats, format) || !isTable(L, options)) continue;
        pushOption(L, options, restriction.key);
        const bool given = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (given) {
            diagnostics.error("QV0001",
                              fmt::format("'{}' is only valid under {}, not export('{}')", restriction.key,
                                          restrictionFormats(restriction.formats, luaSpelling), escapeForMessage(format)),
                              where);
        }
    }

    if (format == "obj") {
        warnUnknownLuaKeys(L, options, kExportKeys, where, diagnostics);
        storeExport(context, format, ObjExportEntry{unitScale});
    } else if (listContains(kGltfFormats, format)) {
        warnUnknownLuaKeys(L, options, kExportKeys, where, diagnostics);
        GltfExportEntry entry;
        entry.unitScale = unitScale;
        entry.bakeUnitScale = readOption(L, options, "bake_unit_scale", flagValue);
        entry.multiScene = readOption(L, options, "multi_scene", flagValue);
        entry.sceneNameSeparator = readOption(L, options, "scene_name_separator", textValue);
        storeExport(context, format, std::move(entry));
    } else {
        diagnostics.warn("QV0005",
                         fmt::format("unknown export format '{}'; expected gltf, glb, or obj", escapeForMessage(format)),
                         "export");
    }
    return 0;
}

int luaMaterial(LuaEvalContext& context, lua_State* L) {
    constexpr int options = 2;
    PendingBytes pending(context.resources);
    MaterialDef material;
    material.name = nameText(L, 1);
    pending.add(recordCost(material));
    const std::string where = "material." + escapeForMessage(material.name);
    CountedDiagnostics& diagnostics = context.diagnostics;
    warnUnknownLuaKeys(L, options, kMaterialKeys, where, diagnostics);

    readBaseColor(L, options, material.name, where, material, diagnostics);
    readInto(L, options, "metallic", floatValue, material.metallic);
    readInto(L, options, "roughness", floatValue, material.roughness);
    readInto(L, options, "double_sided", flagValue, material.doubleSided);
    if (auto emissive = readColorOption(L, options, "emissive", material.emissive)) material.emissive = *emissive;
    readAlphaMode(L, options, material.name, where, material, diagnostics);
    readInto(L, options, "alpha_cutoff", floatValue, material.alphaCutoff);
    for (const auto& factor : kMaterialFactors) readInto(L, options, factor.key, floatValue, material.*factor.field);
    material.specularColor = readColorOption(L, options, "specular_color", Rgba{1.0f, 1.0f, 1.0f, 1.0f});
    storeRecord(context.resources, context.model.materials, std::move(material), pending);
    return 0;
}

}  // namespace quarvel::config
