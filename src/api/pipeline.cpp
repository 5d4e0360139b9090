/*
 * Runs the scene-processing steps behind the public handles. Each entry point resolves its scene
 * handle first, so an empty one throws before the configuration is looked at. The two steps that
 * return a semantic scene either hand back the input handle when switched off or edit a private
 * copy and wrap it in a new handle. build chains the steps over at most one full copy of the scene
 * and gathers their diagnostics in a single list.
 */
#include "api/handle_access.hpp"
#include "ir/scene_deduplication.hpp"
#include "selection/selection_step.hpp"
#include "tessellation/tessellation_pass.hpp"

#include <quarvel/pipeline.hpp>

#include <fmt/format.h>

#include <utility>

namespace quarvel {
namespace {

// Stays silent when nothing was merged; one non-zero count is enough to report all three, zeros
// included.
void reportDeduplication(const ir::semantic::DeduplicationCounts& counts, DiagnosticList& diagnostics) {
    if (counts.materials == 0 && counts.shapes == 0 && counts.logicalVolumes == 0) return;
    diagnostics.info("QV0200", fmt::format("deduplication merged {} shapes, {} logical volumes and {} materials",
                                           counts.shapes, counts.logicalVolumes, counts.materials));
}

void runDeduplicationStep(ir::semantic::Scene& scene, DiagnosticList& diagnostics) {
    reportDeduplication(ir::semantic::deduplicateScene(scene), diagnostics);
}

RenderResult wrapTessellation(tessellation::TessellationResult&& result, DiagnosticList&& diagnostics) {
    // Records of earlier steps are already in the list, so appending here keeps the order in which
    // the steps ran.
    diagnostics.append(result.diagnostics);
    return RenderResult{makeRenderScene(std::move(result.scene)), std::move(diagnostics)};
}

}  // namespace

SemanticResult applySelection(const SemanticScene& scene, const SceneConfig& config) {
    const ir::semantic::Scene& source = requireSemanticScene(scene, "applySelection");
    const config::QVConfig& model = sceneConfigModel(config);
    if (model.selectionRules.empty()) return SemanticResult{scene, {}};
    // The step edits its scene in place, while other handles may share the source, so it must work
    // on a copy.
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
    DiagnosticList diagnostics;
    if (model.selectionRules.empty()) {
        // The pass only reads its scene, and deduplication changes nodes only by redirecting their volume
        // ids: the node tree, nearly all of a large scene, is walked as it stands, with volumes, shapes
        // and materials deduplicated apart from it.
        if (!model.deduplicateShapes) return wrapTessellation(tessellation::runTessellationPass(model, source), {});
        // The source is const, so its nodes still carry the volume ids from before the merge; the
        // pass therefore receives them together with these records instead of a rewritten scene.
        const ir::semantic::DeduplicatedRecords deduplicated = ir::semantic::deduplicateRecords(source);
        reportDeduplication(deduplicated.counts, diagnostics);
        return wrapTessellation(tessellation::runTessellationPass(model, deduplicated.records, source.nodes),
                                std::move(diagnostics));
    }
    // Selection prunes the node tree itself: it works on a copy that this call alone holds.
    ir::semantic::Scene copy(source);
    // Selection comes before deduplication, so the merge counts reported cover the pruned copy and
    // not the whole source. If it throws, the copy is discarded and the caller's scene is as it
    // was.
    selection::runSelectionStep(copy, model, diagnostics);
    if (model.deduplicateShapes) runDeduplicationStep(copy, diagnostics);
    return wrapTessellation(tessellation::runTessellationPass(model, copy), std::move(diagnostics));
}

}  // namespace quarvel
