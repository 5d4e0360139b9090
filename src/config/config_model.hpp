/*
 * Holds the settings as plain aggregates under one root, QVConfig. An empty optional means the key
 * was not set, which differs from a set value equal to the default: the TOML writer omits the
 * former and prints the latter. Members that are not optional start at their default. Rules name
 * their material by string, so a name without a definition can be stored here until validateConfig
 * reports it. The order of rules carries meaning, since a later material rule wins over an earlier
 * one.
 */
#pragma once

// The configuration model: what one TOML file (with includes) or one Lua script describes. Plain data;
// never changed after a front end returns it.

#include "config/predicate_expr.hpp"

#include <quarvel/diagnostics.hpp>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarvel::config {

struct GltfExportEntry {
    std::optional<double> unitScale;
    std::optional<bool> bakeUnitScale;
    std::optional<bool> multiScene;
    std::optional<std::string> sceneNameSeparator;
};

// Needs a unitScale of the same name and type as the glTF entry, because generic visitors read it
// from either alternative.
struct ObjExportEntry {
    std::optional<double> unitScale;
};

using ExportEntry = std::variant<GltfExportEntry, ObjExportEntry>;

enum class AlphaMode : std::int32_t { Opaque = 0, Mask = 1, Blend = 2 };

using Rgba = std::array<float, 4>;

struct MaterialDef {
    std::string name;
    Rgba baseColor{0.8f, 0.8f, 0.8f, 1.0f};
    float metallic = 0.0f;
    float roughness = 0.5f;
    Rgba emissive{0.0f, 0.0f, 0.0f, 1.0f};  // alpha carried along unused
    bool doubleSided = false;
    AlphaMode alphaMode = AlphaMode::Opaque;
    // Reaches the TOML output only in Mask mode and when more than 1e-6 away from 0.5, yet
    // validation checks it in every mode.
    float alphaCutoff = 0.5f;
    std::optional<float> ior;
    std::optional<float> transmission;
    std::optional<float> clearcoat;
    std::optional<float> clearcoatRoughness;
    std::optional<float> anisotropy;
    std::optional<float> anisotropyRotation;
    std::optional<float> specular;
    std::optional<Rgba> specularColor;  // alpha carried along unused
};

enum class SelectionAction : std::int32_t { Keep = 0, Drop = 1 };

struct SelectionRule {
    SelectionAction action = SelectionAction::Keep;
    std::optional<std::string> scope;  // path glob limiting the rule
    PredicateExpr predicate = NameGlobPredicate{"*"};
};

enum class FallbackMode : std::int32_t { Skip = 0, Bbox = 1, Fail = 2 };

struct TessellationOverrides {
    std::optional<bool> skipGeometry;
    std::optional<bool> mergeDescendants;
    std::optional<bool> dropCoincidentFaces;
    std::optional<bool> averageMaterialStack;
    // Zero and negative counts can be stored; validateConfig reports them as an error in a rule
    // but as a warning in the defaults.
    std::optional<std::int32_t> maxSegmentsCircle;
    std::optional<FallbackMode> fallback;
};

struct Rule {
    std::optional<PredicateExpr> match;  // absent: every node
    std::optional<std::string> material;
    std::optional<TessellationOverrides> tessellation;
    std::optional<nlohmann::json> extras;
};

struct Defaults {
    TessellationOverrides tessellation;
    std::optional<nlohmann::json> extras;
};

struct QVConfig {
    bool hoistOrphans = false;
    bool deduplicateShapes = true;
    std::map<std::string, ExportEntry> exports;  // keys "gltf", "glb", "obj"
    std::vector<MaterialDef> materials;
    std::vector<SelectionRule> selectionRules;
    std::vector<Rule> rules;
    Defaults defaults;
};

struct ConfigLoadResult {
    QVConfig config;
    DiagnosticList diagnostics;
};

}  // namespace quarvel::config
