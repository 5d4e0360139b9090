#include "api/handle_access.hpp"
#include "ir/scene_deduplication.hpp"
#include "selection/selection_step.hpp"
#include "tessellation/tessellation_pass.hpp"

#include <quarvel/pipeline.hpp>

#include <fmt/format.h>

#include <utility>

namespace quarvel {
namespace {

void runDeduplicationStep(ir::semantic::Scene& scene, DiagnosticList& diagnostics) {
    const auto counts = ir::semantic::deduplicateScene(scene);
    if (counts.materials == 0 && counts.shapes == 0 && counts.logicalVolumes == 0) return;
    diagnostics.info("QV0200", fmt::format("deduplication merged {} shapes, {} logical volumes and {} materials",
                                           counts.shapes, counts.logicalVolumes, counts.materials));
}

// Whether deduplication would change the scene: it merges among volumes, shapes and materials only, so a
// copy of those three maps shows it without copying the nodes.
bool deduplicationMerges(const ir::semantic::Scene& scene) {
    ir::semantic::Scene probe;
    probe.logVols = scene.logVols;
    probe.shapes = scene.shapes;
    probe.materials = scene.materials;
    const auto counts = ir::semantic::deduplicateScene(probe);
    return counts.materials != 0 || counts.shapes != 0 || counts.logicalVolumes != 0;
}

RenderResult wrapTessellation(tessellation::TessellationResult&& result, DiagnosticList&& diagnostics) {
    diagnostics.append(result.diagnostics);
    return RenderResult{makeRenderScene(std::move(result.scene)), std::move(diagnostics)};
}

}  // namespace

SemanticResult applySelection(const SemanticScene& scene, const SceneConfig& config) {
    const ir::semantic::Scene& source = requireSemanticScene(scene, "applySelection");
    const config::QVConfig& model = sceneConfigModel(config);
    if (model.selectionRules.empty()) return SemanticResult{scene, {}};
    ir::semantic::Scene copy(source);
    DiagnosticList diagnostics;
    selection::runSelectionStep(copy, model, diagnostics);
    return SemanticResult{makeSemanticScene(std::move(copy)), std::move(diagnostics)};
}

SemanticResult deduplicate(const SemanticScene& scene, const SceneConfig& config) {
    const ir::semantic::Scene& source = requireSemanticScene(scene, "deduplicate");
    if (!sceneConfigModel(config).deduplicateShapes) return SemanticResult{scene, {}};
    ir::semantic::Scene copy(source);
    DiagnosticList diagnostics;
    runDeduplicationStep(copy, diagnostics);
    return SemanticResult{makeSemanticScene(std::move(copy)), std::move(diagnostics)};
}

RenderResult tessellate(const SemanticScene& scene, const SceneConfig& config) {
    const ir::semantic::Scene& source = requireSemanticScene(scene, "tessellate");
    return wrapTessellation(tessellation::runTessellationPass(sceneConfigModel(config), source), {});
}

RenderResult build(const SemanticScene& scene, const SceneConfig& config) {
    const ir::semantic::Scene& source = requireSemanticScene(scene, "build");
    const config::QVConfig& model = sceneConfigModel(config);
    // The pass only reads its scene: copy only when a step before it changes the scene.
    if (model.selectionRules.empty() && (!model.deduplicateShapes || !deduplicationMerges(source))) {
        return wrapTessellation(tessellation::runTessellationPass(model, source), {});
    }
    ir::semantic::Scene copy(source);
    DiagnosticList diagnostics;
    if (!model.selectionRules.empty()) selection::runSelectionStep(copy, model, diagnostics);
    if (model.deduplicateShapes) runDeduplicationStep(copy, diagnostics);
    return wrapTessellation(tessellation::runTessellationPass(model, copy), std::move(diagnostics));
}

}  // namespace quarvel
