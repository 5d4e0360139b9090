/*
 * Builds the exporters' copy of a material by passing its numeric factors through fittedToRange,
 * with two fit overloads that extend this to arrays and to optional values.
 */
#include "ir/written_material.hpp"

#include "config/output_ranges.hpp"

#include <optional>

namespace quarvel::ir {
namespace {

using config::fittedToRange;

template <std::size_t N>
void fit(std::array<float, N>& values, const config::FactorRange& range) {
    for (float& v : values) v = fittedToRange(v, range);
}

// An unset value stays unset, so fitting never adds a property the source left out.
void fit(std::optional<float>& value, const config::FactorRange& range) {
    if (value) *value = fittedToRange(*value, range);
}

}  // namespace

render::Material writtenMaterial(const render::Material& material) {
    // Fields not named below carry over as they are, so a new factor stays unfitted until it gets
    // its own line here.
    render::Material m = material;
    fit(m.baseColorFactor, config::kColorRange);
    m.metallicFactor = fittedToRange(m.metallicFactor, config::kMetallicRange);
    m.roughnessFactor = fittedToRange(m.roughnessFactor, config::kRoughnessRange);
    fit(m.emissiveFactor, config::kEmissiveRange);
    m.alphaCutoff = fittedToRange(m.alphaCutoff, config::kAlphaCutoffRange);
    // The match is exact: "blend" or an empty string also becomes "OPAQUE".
    if (m.alphaMode != "OPAQUE" && m.alphaMode != "MASK" && m.alphaMode != "BLEND") m.alphaMode = "OPAQUE";
    fit(m.ior, config::kIorRange);
    fit(m.transmission, config::kTransmissionRange);
    fit(m.clearcoat, config::kClearcoatRange);
    fit(m.clearcoatRoughness, config::kClearcoatRoughnessRange);
    fit(m.anisotropyStrength, config::kAnisotropyRange);
    fit(m.anisotropyRotation, config::kAnisotropyRotationRange);
    fit(m.specularFactor, config::kSpecularRange);
    // Unwrapped here because the optional overload takes only a single float.
    if (m.specularColorFactor) fit(*m.specularColorFactor, config::kSpecularColorRange);
    return m;
}

}  // namespace quarvel::ir
