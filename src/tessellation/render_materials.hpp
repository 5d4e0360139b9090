#pragma once

// Render materials of a tessellation pass: made from the configuration's material definitions when a
// material rule picks one for a node, otherwise a grey (or the source's own colour) fallback per source
// material, announced once with a warning.

#include "config/config_model.hpp"
#include "ir/render_scene.hpp"
#include "selection/node_view.hpp"
#include "tessellation/tessellation_pass.hpp"

#include <cstdint>

namespace quarvel::tessellation {

// The view the rules see of `node`; it borrows the node's strings.
selection::NodeView makeNodeView(const TessellationPass& pass, const ir::semantic::Node& node);

// The render material for source material `materialId` used by `node`: the definition named by the
// last matching material rule (made once per name), else the fallback of the source material (made once
// per source material, with warning "QV0507"). A source material missing from the scene throws Error
// "QV0504".
std::uint64_t resolveRenderMaterial(TessellationPass& pass, std::uint64_t materialId, const ir::semantic::Node& node);

// A render material with the definition's factors and name.
ir::render::Material renderMaterialFromDefinition(const config::MaterialDef& definition, std::uint64_t id);

// An opaque, single-sided, non-metallic material of one colour without emission or optional factors.
ir::render::Material plainMaterial(std::string name, const std::array<float, 4>& baseColor, float roughness);

// The fallback for a source material: its colour, or grey, opaque and rough.
ir::render::Material fallbackMaterial(const ir::semantic::Material& source, std::uint64_t id);

// Adds `material` under the render scene's next material id (which it receives) and returns the id.
std::uint64_t addRenderMaterial(ir::render::Scene& scene, ir::render::Material material);

// Adds `mesh` under the render scene's next mesh id (which it receives) and returns the id.
std::uint64_t addMeshAsset(ir::render::Scene& scene, ir::render::MeshAsset mesh);

}  // namespace quarvel::tessellation
