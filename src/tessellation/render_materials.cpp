/*
 * Picks the render material for a scene node and registers materials and meshes in the render
 * scene under fresh ids. The lookup refuses a source material missing from the scene, then tries
 * the material rules with the configured definitions, and last falls back to a material made from
 * the source's colour or grey. Two maps in the pass, one keyed by definition name and one by
 * source material id, remember what was already added, so nodes sharing a material share one
 * entry. The factories only fill in values; an id becomes valid when the add function assigns it.
 */
#include "tessellation/render_materials.hpp"

#include "config/message_text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quarvel::tessellation {

// Dereferences the pass's scene without a check, so it must be set before materials are resolved.
selection::NodeView makeNodeView(const TessellationPass& pass, const ir::semantic::Node& node) {
    return selection::makeNodeView(*pass.scene, node);
}

ir::render::Material renderMaterialFromDefinition(const config::MaterialDef& d, std::uint64_t id) {
    ir::render::Material m;
    m.id = id;
    m.name = d.name;
    m.baseColorFactor = d.baseColor;
    m.metallicFactor = d.metallic;
    m.roughnessFactor = d.roughness;
    m.emissiveFactor = {d.emissive[0], d.emissive[1], d.emissive[2]};
    // Modes other than Mask and Blend, including values outside the enum, end as OPAQUE.
    switch (d.alphaMode) {
    case config::AlphaMode::Mask: m.alphaMode = "MASK"; break;
    case config::AlphaMode::Blend: m.alphaMode = "BLEND"; break;
    default: m.alphaMode = "OPAQUE"; break;
    }
    m.alphaCutoff = d.alphaCutoff;
    m.doubleSided = d.doubleSided;
    m.ior = d.ior;
    m.transmission = d.transmission;
    m.clearcoat = d.clearcoat;
    m.clearcoatRoughness = d.clearcoatRoughness;
    m.anisotropyStrength = d.anisotropy;
    m.anisotropyRotation = d.anisotropyRotation;
    m.specularFactor = d.specular;
    // Without a configured specular colour the factor keeps the default of the render material
    // type.
    if (d.specularColor) m.specularColorFactor = {{(*d.specularColor)[0], (*d.specularColor)[1], (*d.specularColor)[2]}};
    return m;
}

// Leaves the id at the type's default; the caller or addRenderMaterial has to set it.
ir::render::Material plainMaterial(std::string name, const std::array<float, 4>& baseColor, float roughness) {
    ir::render::Material m;
    m.name = std::move(name);
    m.baseColorFactor = baseColor;
    m.metallicFactor = 0.0f;
    m.roughnessFactor = roughness;
    m.emissiveFactor = {0.0f, 0.0f, 0.0f};
    m.alphaMode = "OPAQUE";
    m.alphaCutoff = 0.5f;
    m.doubleSided = false;
    return m;
}

ir::render::Material fallbackMaterial(const ir::semantic::Material& source, std::uint64_t id) {
    // Only r, g and b are taken from the source, so alpha is fixed at 1 to match the OPAQUE mode.
    ir::render::Material m = plainMaterial(source.name,
                                           source.color ? std::array<float, 4>{source.color->r, source.color->g,
                                                                               source.color->b, 1.0f}
                                                        : std::array<float, 4>{0.8f, 0.8f, 0.8f, 1.0f},
                                           0.5f);
    m.id = id;
    return m;
}

std::uint64_t addRenderMaterial(ir::render::Scene& scene, ir::render::Material material) {
    // The id is the counter's value before the increment: a counter at 7 gives id 7 and stands at
    // 8 afterwards.
    const std::uint64_t id = scene.nextMaterialId++;
    material.id = id;
    scene.materials.insert_or_assign(id, std::move(material));
    return id;
}

std::uint64_t addMeshAsset(ir::render::Scene& scene, ir::render::MeshAsset mesh) {
    const std::uint64_t id = scene.nextMeshId++;
    mesh.id = id;
    scene.meshAssets.insert_or_assign(id, std::move(mesh));
    return id;
}

std::uint64_t resolveRenderMaterial(TessellationPass& pass, std::uint64_t materialId, const ir::semantic::Node& node) {
    const auto source = pass.scene->materials.find(materialId);
    // Checked before the rules run, so a dangling reference throws even for a node that a rule
    // would match, and nothing has been added to the render scene yet.
    if (source == pass.scene->materials.end()) {
        // A dangling reference in the scene: refuse it by name rather than with a bare lookup failure.
        throw Error("QV0504",
                    fmt::format("node '{}' uses material {}, which is not in the scene",
                                config::escapeForMessage(node.name), materialId),
                    node.name, pass.diagnostics);
    }

    // 0 means that no rule gave a material. It stays 0 when no rule matches and also when the
    // matched name has no definition; both cases go on to the fallback.
    std::uint64_t candidate = 0;
    if (const std::string* name = resolveMaterialRule(pass.rules, makeNodeView(pass, node))) {
        if (const auto known = pass.ruleMaterials.find(*name); known != pass.ruleMaterials.end()) {
            candidate = known->second;
        } else {
            const auto& definitions = pass.config->materials;
            // When several definitions share a name, the first one in the list wins.
            const auto definition = std::find_if(definitions.begin(), definitions.end(),
                                                 [name](const config::MaterialDef& d) { return d.name == *name; });
            if (definition != definitions.end()) {
                // The 0 is a placeholder that addRenderMaterial overwrites with the real id.
                candidate = addRenderMaterial(pass.renderScene, renderMaterialFromDefinition(*definition, 0));
                pass.ruleMaterials.insert_or_assign(*name, candidate);
            }
        }
    }
    // A remembered id counts only while the render scene still holds that material.
    if (candidate != 0 && pass.renderScene.materials.contains(candidate)) return candidate;

    // Returning here keeps the warning below to one per source material; it names the node that
    // needed the fallback first.
    if (const auto known = pass.fallbackMaterials.find(materialId); known != pass.fallbackMaterials.end()) {
        return known->second;
    }
    const std::uint64_t id = addRenderMaterial(pass.renderScene, fallbackMaterial(source->second, 0));
    pass.fallbackMaterials.insert_or_assign(materialId, id);
    pass.diagnostics.warn("QV0507",
                          fmt::format("no material rule matched source material '{}'; {}",
                                      config::escapeForMessage(source->second.name),
                                      source->second.color ? "using its colour from the scene"
                                                           : "using default grey fallback"),
                          node.name);
    return id;
}

}  // namespace quarvel::tessellation
