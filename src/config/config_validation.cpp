/*
 * Checks a finished configuration and gathers the findings in one list, without changing the
 * configuration. A single pass over the rules reports undefined materials, bad segment counts and
 * shadowing, and meanwhile collects which tessellation flags are switched on anywhere. The
 * coincident-face check needs that collected state, so it comes after the pass. The helpers for
 * export entries and materials then append to the same list, so diagnostics appear in the order in
 * which the checks run.
 */
#include "config/config_validation.hpp"

#include "config/message_text.hpp"
#include "config/output_ranges.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quarvel::config {
namespace {

// Unset counts as off, exactly like an explicit false.
bool enabled(const std::optional<bool>& flag) { return flag.value_or(false); }

// A unit scale that no position can be multiplied by is refused: nothing would be written with it.
void checkUnitScales(const QVConfig& config, DiagnosticList& diagnostics) {
    for (const auto& [format, entry] : config.exports) {
        // One generic lambda serves both kinds of entry, as each has a unitScale of the same type.
        // An entry without one is skipped.
        const std::optional<double> unitScale = std::visit([](const auto& e) { return e.unitScale; }, entry);
        if (unitScale && !usableUnitScale(*unitScale)) {
            diagnostics.error("QV0010", unusableUnitScaleMessage(*unitScale), "export." + format);
        }
    }
}

// The order of the tests matters: an upper bound of 1 decides first, without a look at the lower
// bound, so a range ending at 1 has to start at 0 for the text to be true. Among the rest,
// keepsZero separates ranges that start at 1 but also accept 0 from those that start at 0.
std::string_view rangeText(const FactorRange& range) {
    if (range.highest == 1) return "within 0–1";
    if (range.lowest == -kNoBound) return "finite";
    return range.keepsZero ? "at least 1 (or 0)" : "at least 0";
}

// The first value of one key that the written files cannot hold, reported once for the key.
void checkFactor(const MaterialDef& material, std::string_view key, std::span<const float> values,
                 const FactorRange& range, DiagnosticList& diagnostics) {
    // Stops at the first misfit, so a key gives at most one warning. With base_color {0.5, 128,
    // 255, 1} and a range up to 1, the message names component 128 and says nothing of 255.
    const auto outside = std::find_if(values.begin(), values.end(), [&](float v) { return !fitsRange(v, range); });
    if (outside == values.end()) return;
    const bool colour = key == "base_color" || key == "emissive";
    const std::string value = values.size() > 1 ? fmt::format("component {}", *outside) : fmt::format("= {}", *outside);
    // The hint is for values above 1 in the two listed keys, where someone probably typed bytes. A
    // negative component gets the warning without it, and so does NaN, which compares false with
    // 1.
    const std::string_view hint =
        colour && *outside > 1 ? " (colour components are 0–1, not 0–255)" : std::string_view();
    diagnostics.warn("QV0009",
                     fmt::format("material '{}': {} {} is not {}{}; it is written as {}", escapeForMessage(material.name),
                                 key, value, rangeText(range), hint, fittedToRange(*outside, range)),
                     "materials." + escapeForMessage(material.name));
}

void checkOptionalFactor(const MaterialDef& material, std::string_view key, const std::optional<float>& value,
                         const FactorRange& range, DiagnosticList& diagnostics) {
    if (value) checkFactor(material, key, std::span<const float>(&*value, 1), range, diagnostics);
}

// Material values outside what glTF allows are clamped when written; each is reported here once.
void checkMaterialFactors(const QVConfig& config, DiagnosticList& diagnostics) {
    for (const MaterialDef& m : config.materials) {
        checkFactor(m, "base_color", m.baseColor, kColorRange, diagnostics);
        checkFactor(m, "metallic", std::span<const float>(&m.metallic, 1), kMetallicRange, diagnostics);
        checkFactor(m, "roughness", std::span<const float>(&m.roughness, 1), kRoughnessRange, diagnostics);
        // Three components only: the fourth is carried along unused, so its value is no reason for
        // a warning. base_color above passes all four, since its alpha counts.
        checkFactor(m, "emissive", std::span<const float>(m.emissive.data(), 3), kEmissiveRange, diagnostics);
        checkFactor(m, "alpha_cutoff", std::span<const float>(&m.alphaCutoff, 1), kAlphaCutoffRange, diagnostics);
        checkOptionalFactor(m, "ior", m.ior, kIorRange, diagnostics);
        checkOptionalFactor(m, "transmission", m.transmission, kTransmissionRange, diagnostics);
        checkOptionalFactor(m, "clearcoat", m.clearcoat, kClearcoatRange, diagnostics);
        checkOptionalFactor(m, "clearcoat_roughness", m.clearcoatRoughness, kClearcoatRoughnessRange, diagnostics);
        checkOptionalFactor(m, "anisotropy", m.anisotropy, kAnisotropyRange, diagnostics);
        checkOptionalFactor(m, "anisotropy_rotation", m.anisotropyRotation, kAnisotropyRotationRange, diagnostics);
        checkOptionalFactor(m, "specular", m.specular, kSpecularRange, diagnostics);
        if (m.specularColor) {
            checkFactor(m, "specular_color", std::span<const float>(m.specularColor->data(), 3), kSpecularColorRange,
                        diagnostics);
        }
    }
}

// A .glb output takes the glb entry alone when there is one: what only the gltf entry sets does not
// reach it, which a user who set the units once under gltf does not expect.
void checkGlbEntryShadowsGltf(const QVConfig& config, DiagnosticList& diagnostics) {
    const auto glb = config.exports.find("glb");
    const auto gltf = config.exports.find("gltf");
    if (glb == config.exports.end() || gltf == config.exports.end()) return;
    // get_if gives null when the entry holds the OBJ alternative, which has no glTF keys to
    // compare.
    const auto* glbEntry = std::get_if<GltfExportEntry>(&glb->second);
    const auto* gltfEntry = std::get_if<GltfExportEntry>(&gltf->second);
    if (!glbEntry || !gltfEntry) return;
    std::string missing;
    // Compares presence, not values: a key set in both entries passes even if the two differ. If
    // gltf sets unit_scale and multi_scene while glb sets only multi_scene, the list becomes
    // "unit_scale"; further keys are joined with commas into one warning.
    const auto check = [&](std::string_view key, bool inGltf, bool inGlb) {
        if (!inGltf || inGlb) return;
        if (!missing.empty()) missing += ", ";
        missing += key;
    };
    check("unit_scale", gltfEntry->unitScale.has_value(), glbEntry->unitScale.has_value());
    check("bake_unit_scale", gltfEntry->bakeUnitScale.has_value(), glbEntry->bakeUnitScale.has_value());
    check("multi_scene", gltfEntry->multiScene.has_value(), glbEntry->multiScene.has_value());
    check("scene_name_separator", gltfEntry->sceneNameSeparator.has_value(), glbEntry->sceneNameSeparator.has_value());
    if (missing.empty()) return;
    diagnostics.warn("QV0011",
                     fmt::format("the glb export entry does not set {}, which the gltf entry sets: a .glb output "
                                 "takes the glb entry alone and uses the defaults there",
                                 missing),
                     "export.glb");
}

}  // namespace

DiagnosticList validateConfig(const QVConfig& config) {
    DiagnosticList diagnostics;

    // Collected before the rules are read, so each reference is a set lookup. Materials that share
    // a name collapse into one element and are not reported.
    std::set<std::string, std::less<>> materialNames;
    for (const auto& material : config.materials) materialNames.insert(material.name);

    // Both flags start from the defaults and can only turn true in the loop; a rule that sets
    // false does not cancel a true found elsewhere. The later warning therefore appears only when
    // merging is enabled nowhere.
    bool dropsCoincidentFaces = enabled(config.defaults.tessellation.dropCoincidentFaces);
    bool mergesDescendants = enabled(config.defaults.tessellation.mergeDescendants);
    bool earlierMaterialRule = false;

    for (const auto& rule : config.rules) {
        if (rule.material && !materialNames.contains(*rule.material)) {
            diagnostics.error("QV0002",
                              fmt::format("rule references undefined material '{}'", escapeForMessage(*rule.material)));
        }
        if (rule.tessellation) {
            const auto& tessellation = *rule.tessellation;
            if (tessellation.maxSegmentsCircle && *tessellation.maxSegmentsCircle < 1) {
                diagnostics.error("QV0003", fmt::format("rule max_segments_circle must be > 0, got {}",
                                                        *tessellation.maxSegmentsCircle));
            }
            dropsCoincidentFaces = dropsCoincidentFaces || enabled(tessellation.dropCoincidentFaces);
            mergesDescendants = mergesDescendants || enabled(tessellation.mergeDescendants);
        }
        // Must stay below the tessellation block, so that rules without a material still
        // contribute their flags and segment counts.
        if (!rule.material) continue;
        // A rule without a match at the head of the list is a normal fallback and stays silent;
        // the same rule after another material rule overrides it on every node, hence the warning.
        if (!rule.match && earlierMaterialRule) {
            diagnostics.warn(
                "QV0007",
                fmt::format("rule sets material = '{}' with no match predicate; it will shadow every earlier material "
                            "rule (material resolution is last-match-wins). Add a `match` predicate to scope it.",
                            escapeForMessage(*rule.material)));
        }
        // Set after the test, so a rule never counts as its own predecessor.
        earlierMaterialRule = true;
    }

    // Not an error as in a rule (stored configurations may hold it), but never what was meant.
    if (const auto& segments = config.defaults.tessellation.maxSegmentsCircle; segments && *segments < 1) {
        diagnostics.warn("QV0003",
                         fmt::format("defaults max_segments_circle must be > 0, got {}; circles get 3 segments",
                                     *segments));
    }
    if (dropsCoincidentFaces && !mergesDescendants) {
        diagnostics.warn("QV0008",
                         "drop_coincident_faces is enabled but merge_descendants is never enabled; "
                         "drop_coincident_faces operates on a merge_descendants group and has no effect without it. "
                         "Set merge_descendants = true on the same nodes.");
    }
    checkUnitScales(config, diagnostics);
    checkGlbEntryShadowsGltf(config, diagnostics);
    checkMaterialFactors(config, diagnostics);
    return diagnostics;
}

}  // namespace quarvel::config
