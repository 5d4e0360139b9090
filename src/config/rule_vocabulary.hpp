#pragma once

// The words a configuration uses for its enumerations and rule fields, with the messages about them
// that both front ends (TOML and Lua) print the same way. The configuration writer prints the same
// words back.

#include "config/config_model.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::config {

// The selection keys of a TOML selection rule, in the order they are searched, with their actions.
struct SelectionKey {
    std::string_view key;
    SelectionAction action;
};
inline constexpr std::array<SelectionKey, 2> kSelectionKeys{{
    {"keep_if", SelectionAction::Keep},
    {"drop_if", SelectionAction::Drop},
}};

// The boolean fields of a tessellation table, in reading order (before `max_segments_circle` and
// `fallback`).
struct TessellationFlag {
    std::string_view key;
    std::optional<bool> TessellationOverrides::*field;
};
inline constexpr std::array<TessellationFlag, 4> kTessellationFlags{{
    {"skip_geometry", &TessellationOverrides::skipGeometry},
    {"merge_descendants", &TessellationOverrides::mergeDescendants},
    {"drop_coincident_faces", &TessellationOverrides::dropCoincidentFaces},
    {"average_material_stack", &TessellationOverrides::averageMaterialStack},
}};

// The optional factors of a material, in reading order (after `alpha_cutoff`, before
// `specular_color`).
struct MaterialFactor {
    std::string_view key;
    std::optional<float> MaterialDef::*field;
};
inline constexpr std::array<MaterialFactor, 7> kMaterialFactors{{
    {"ior", &MaterialDef::ior},
    {"transmission", &MaterialDef::transmission},
    {"clearcoat", &MaterialDef::clearcoat},
    {"clearcoat_roughness", &MaterialDef::clearcoatRoughness},
    {"anisotropy", &MaterialDef::anisotropy},
    {"anisotropy_rotation", &MaterialDef::anisotropyRotation},
    {"specular", &MaterialDef::specular},
}};

// "skip", "bbox", "fail" (exact, case-sensitive); nothing for any other text.
std::optional<FallbackMode> parseFallbackMode(std::string_view text);
std::string_view fallbackModeName(FallbackMode mode);

// "opaque", "mask", "blend" (exact, case-sensitive); nothing for any other text.
std::optional<AlphaMode> parseAlphaMode(std::string_view text);
std::string_view alphaModeName(AlphaMode mode);

// "unknown fallback '{}'; expected skip, bbox, or fail", the text escaped for the message.
std::string unknownFallbackMessage(std::string_view text);

}  // namespace quarvel::config
