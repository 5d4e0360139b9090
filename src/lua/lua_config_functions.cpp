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

// Handed to restrictionFormats as the way to spell a format in a message: "glb" becomes
// export('glb').
std::string luaSpelling(std::string_view format) { return fmt::format("export('{}')", format); }

// Puts the entry under its format, in place of any entry there.
void storeExport(LuaEvalContext& context, const std::string& format, ExportEntry entry) {
    auto& exports = context.model.exports;
    const auto existing = exports.find(format);
    const std::size_t freed = existing == exports.end() ? 0 : exportEntryCost(existing->first, existing->second);
    // Both costs are taken before the insertion, which overwrites the old entry and moves from the
    // new one. Only the net growth is asked for: replacing 300 bytes by 500 asks for 200, and
    // replacing 500 by 300 asks for 0.
    const std::size_t taken = exportEntryCost(format, entry);
    // Stored only when the model then still fits under the cap (what it replaces is freed).
    requireMemory(context.resources, taken > freed ? taken - freed : 0);
    exports.insert_or_assign(format, std::move(entry));
    // Counted after the insertion, so an insertion that throws leaves the count as it was.
    countStorage(context.resources, taken, freed);
}

// An option that was not given leaves the field alone, so a default or an earlier setting
// survives.
template <class Field, class Value>
void readInto(const std::optional<Value>& value, Field& field) {
    if (value) field = *value;
}

constexpr std::string_view kBaseColorExpected = "a table of three or four numbers, or a string '#RRGGBB'";
constexpr std::string_view kColorExpected = "a table of three or four numbers";

// Accepts a table or a hex string. A string that does not parse gives a warning and keeps the
// colour the material already had. `name` may refer to the name inside `material`, so nothing here
// may change that name.
void readBaseColor(lua_State* L, const LuaOptions& options, const std::string& name, MaterialDef& material,
                   CountedDiagnostics& diagnostics) {
    // Pushes one value, which the single pop at the end removes on every branch; each branch has
    // to leave the stack balanced.
    pushOption(L, options.index(), "base_color");
    if (isTable(L, -1)) {
        material.baseColor = options.color(-1, "base_color", material.baseColor, kBaseColorExpected);
    } else if (const auto text = textValue(L, -1)) {
        if (const auto color = parseHexColor(*text)) {
            material.baseColor = *color;
        } else {
            diagnostics.warn("QV0005",
                             fmt::format("material '{}': invalid hex color '{}'; expected #RRGGBB or #RRGGBBAA",
                                         escapeForMessage(name), escapeForMessage(*text)),
                             options.section());
        }
    } else if (!lua_isnil(L, -1)) {
        // Nil means the option was left out, which is no error; only other types are reported.
        options.wrongType(-1, "base_color", kBaseColorExpected);
    }
    lua_pop(L, 1);
}

// A colour given as an array only; nothing for any other value.
std::optional<Rgba> readColorOption(lua_State* L, const LuaOptions& options, std::string_view key, Rgba start) {
    // The early return pops nothing, so it relies on pushTable leaving no value behind when it
    // returns false.
    if (!options.pushTable(key, kColorExpected)) return std::nullopt;
    const Rgba color = options.color(-1, key, start, kColorExpected);
    lua_pop(L, 1);
    return color;
}

void readAlphaMode(const LuaOptions& options, const std::string& name, MaterialDef& material,
                   CountedDiagnostics& diagnostics) {
    // A missing option returns silently, while an unknown word gives a warning; both leave the
    // mode as it was.
    const auto text = options.text("alpha_mode");
    if (!text) return;
    if (const auto mode = parseAlphaMode(*text)) {
        material.alphaMode = *mode;
    } else {
        diagnostics.warn("QV0005",
                         fmt::format("material '{}': unknown alpha_mode '{}'; expected opaque, mask, or blend",
                                     escapeForMessage(name), escapeForMessage(*text)),
                         options.section());
    }
}

}  // namespace

int luaConfig(LuaEvalContext& context, lua_State* L) {
    const LuaOptions options(L, 1, "config", context.diagnostics);
    options.requireTable();
    // Only the first two root keys count as known here, so kRootKeys must keep the two flags read
    // below at its front.
    warnUnknownLuaKeys(L, options.index(), std::span(kRootKeys).first(2), "config", context.diagnostics);
    QVConfig& model = context.model;
    // Flags go straight into the model, so a second `config` call changes only those it names.
    readInto(options.flag("hoist_orphans"), model.hoistOrphans);
    readInto(options.flag("deduplicate_shapes"), model.deduplicateShapes);
    return 0;
}

int luaExport(LuaEvalContext& context, lua_State* L) {
    const std::string format = nameText(L, 1);
    const std::string where = "export." + escapeForMessage(format);
    CountedDiagnostics& diagnostics = context.diagnostics;
    const LuaOptions options(L, 2, where, diagnostics);
    options.requireTable();

    const auto unitScale = options.scale("unit_scale");
    for (const auto& restriction : kExportKeyRestrictions) {
        // An empty format list means the key is allowed everywhere.
        if (restriction.formats.empty() || listContains(restriction.formats, format) || !isTable(L, options.index())) {
            continue;
        }
        pushOption(L, options.index(), restriction.key);
        // Only nil counts as absent, so a restricted key set to false is still reported.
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
        // The same key list serves every format, so a key meant for another format is left to the
        // restriction loop above instead of also being warned about as unknown.
        warnUnknownLuaKeys(L, options.index(), kExportKeys, where, diagnostics);
        storeExport(context, format, ObjExportEntry{unitScale});
    } else if (listContains(kGltfFormats, format)) {
        warnUnknownLuaKeys(L, options.index(), kExportKeys, where, diagnostics);
        GltfExportEntry entry;
        entry.unitScale = unitScale;
        entry.bakeUnitScale = options.flag("bake_unit_scale");
        entry.multiScene = options.flag("multi_scene");
        entry.sceneNameSeparator = options.text("scene_name_separator");
        storeExport(context, format, std::move(entry));
    } else {
        // Nothing is stored for an unknown format, so the model's exports stay unchanged.
        diagnostics.warn("QV0005",
                         fmt::format("unknown export format '{}'; expected gltf, glb, or obj", escapeForMessage(format)),
                         "export");
    }
    return 0;
}

// Builds the material in a local record and stores it as the last step, so an error raised while
// reading options leaves no half-read material in the model. Options not given keep the defaults
// of MaterialDef.
int luaMaterial(LuaEvalContext& context, lua_State* L) {
    PendingBytes pending(context.resources);
    MaterialDef material;
    material.name = nameText(L, 1);
    // Needs the name to be set already, so that its length can enter the cost.
    pending.add(recordCost(material));
    CountedDiagnostics& diagnostics = context.diagnostics;
    const LuaOptions options(L, 2, "material." + escapeForMessage(material.name), diagnostics);
    options.requireTable();
    warnUnknownLuaKeys(L, options.index(), kMaterialKeys, options.section(), diagnostics);

    readBaseColor(L, options, material.name, material, diagnostics);
    readInto(options.number("metallic"), material.metallic);
    readInto(options.number("roughness"), material.roughness);
    readInto(options.flag("double_sided"), material.doubleSided);
    if (auto emissive = readColorOption(L, options, "emissive", material.emissive)) material.emissive = *emissive;
    readAlphaMode(options, material.name, material, diagnostics);
    readInto(options.number("alpha_cutoff"), material.alphaCutoff);
    // Each row pairs a key with a member pointer. A new row also needs its key in kMaterialKeys,
    // or scripts using it get the unknown-key warning.
    for (const auto& factor : kMaterialFactors) readInto(options.number(factor.key), material.*factor.field);
    // Assigned directly, not through readInto, so the field stays empty when no colour table was
    // given; white is only the starting value for reading one.
    material.specularColor = readColorOption(L, options, "specular_color", Rgba{1.0f, 1.0f, 1.0f, 1.0f});
    storeRecord(context.resources, context.model.materials, std::move(material), pending);
    return 0;
}

}  // namespace quarvel::config
