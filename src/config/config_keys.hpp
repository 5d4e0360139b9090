#pragma once

// The key schema of a configuration: which keys each section allows, in list order. Shared by the
// TOML reader and the Lua configuration functions, so both front ends accept the same vocabulary.

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace quarvel::config {

inline constexpr std::array<std::string_view, 7> kRootKeys{
    "hoist_orphans", "deduplicate_shapes", "export", "materials", "selection_rules", "rules", "defaults"};

inline constexpr std::array<std::string_view, 15> kMaterialKeys{
    "base_color", "metallic",  "roughness",           "double_sided", "emissive",
    "alpha_mode", "alpha_cutoff", "ior",             "transmission", "clearcoat",
    "clearcoat_roughness", "anisotropy", "anisotropy_rotation", "specular", "specular_color"};

inline constexpr std::array<std::string_view, 3> kSelectionRuleKeys{"keep_if", "drop_if", "scope"};

inline constexpr std::array<std::string_view, 4> kRuleKeys{"match", "material", "tessellation", "extras"};

inline constexpr std::array<std::string_view, 6> kTessellationKeys{
    "skip_geometry", "merge_descendants", "drop_coincident_faces", "average_material_stack",
    "max_segments_circle", "fallback"};

inline constexpr std::array<std::string_view, 2> kDefaultsKeys{"tessellation", "extras"};

inline constexpr std::array<std::string_view, 2> kGltfFormats{"gltf", "glb"};

// The keys of an export entry, each with the formats it is valid for (empty: every format).
struct ExportKeyRestriction {
    std::string_view key;
    std::span<const std::string_view> formats;
};

inline constexpr std::array<ExportKeyRestriction, 4> kExportKeyRestrictions{{
    {"unit_scale", {}},
    {"bake_unit_scale", kGltfFormats},
    {"multi_scene", kGltfFormats},
    {"scene_name_separator", kGltfFormats},
}};

// Every key an export entry may hold, in the order above.
inline constexpr auto kExportKeys = [] {
    std::array<std::string_view, kExportKeyRestrictions.size()> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = kExportKeyRestrictions[i].key;
    return keys;
}();

inline bool listContains(std::span<const std::string_view> list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The formats a restricted key is valid for, each written through `spell` and joined by " or ":
// "[export.gltf] or [export.glb]" in TOML, "export('gltf') or export('glb')" in Lua.
template <class Spell>
std::string restrictionFormats(std::span<const std::string_view> formats, Spell spell) {
    std::string out;
    for (const auto& format : formats) {
        if (!out.empty()) out += " or ";
        out += spell(format);
    }
    return out;
}

}  // namespace quarvel::config
