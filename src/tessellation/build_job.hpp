#pragma once

// The road from a configuration and a semantic scene to a render scene as a resumable job: preparation
// (validation, selection, deduplication), an optional wedge cut and the tessellation pass run in steps,
// each bounded by a time budget, so that a caller can show progress between them.

#include "config/config_model.hpp"
#include "ir/render_scene.hpp"
#include "ir/semantic_scene.hpp"
#include "tessellation/scene_preparation.hpp"
#include "tessellation/tessellation_pass.hpp"
#include "tessellation/wedge_cutaway.hpp"

#include <quarvel/diagnostics.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace quarvel::tessellation {

struct BuildJobResult {
    std::shared_ptr<ir::render::Scene> scene;  // null when preparation failed
    DiagnosticList diagnostics;                // preparation's, then the tessellation pass's
    std::optional<Error> error;                // what stopped preparation; its observed list holds
                                               // the diagnostics gathered up to then
};

class BuildJob {
public:
    enum class Stage : std::uint8_t {
        Idle = 0,        // constructed or reset; nothing to do
        Prepare = 1,     // the next step prepares the scene
        WedgeCut = 2,    // the wedge pass is running
        Tessellate = 3,  // the tessellation pass is running
        Finish = 4,      // the next step finishes the tessellation pass
        Done = 5,        // a result (a scene or a captured Error) is ready
        Started = 6,     // inputs stored; the next step moves to Prepare
    };

    BuildJob();
    BuildJob(const BuildJob&) = delete;
    BuildJob& operator=(const BuildJob&) = delete;
    ~BuildJob();

    static std::unique_ptr<BuildJob> create();

    // Discards whatever the job held and stores the inputs; the job copies them in its Prepare step and
    // releases them afterwards, so the caller may drop its own references at once. Both must be set
    // (std::invalid_argument otherwise).
    void start(std::shared_ptr<const config::QVConfig> config, std::shared_ptr<const ir::semantic::Scene> scene,
               const WedgeOptions& wedge);

    // One step of at most `budget` steady-clock ticks (kUnlimitedBudget: no limit; the passes read the
    // clock once per 128 nodes, so a step may overrun by that much work). True once the job is Done.
    // An Error of preparation is captured (stage Done); any other exception, and every exception of the
    // later stages, leaves the step with the stage unchanged, and the job can be stepped again.
    bool step(std::uint64_t budget);

    // Hands the result over and resets the job (stage Idle).
    BuildJobResult takeResult();
    void reset();

    // Progress, readable from another thread while one thread steps the job (not while it starts,
    // resets or takes the result).
    [[nodiscard]] Stage stage() const noexcept { return stage_.load(std::memory_order_relaxed); }
    [[nodiscard]] std::uint64_t tessellationTotal() const noexcept;
    [[nodiscard]] std::uint64_t tessellationDone() const noexcept;
    [[nodiscard]] std::uint64_t wedgeTotal() const noexcept;
    [[nodiscard]] std::uint64_t wedgeDone() const noexcept;

private:
    bool prepareStep(std::uint64_t budget);
    bool wedgeStep(std::uint64_t budget);
    bool tessellateStep(std::uint64_t budget);
    bool finishStep();
    void beginTessellation();
    void freshPasses();
    void setStage(Stage stage) noexcept { stage_.store(stage, std::memory_order_relaxed); }

    std::atomic<Stage> stage_{Stage::Idle};
    std::shared_ptr<const config::QVConfig> config_;
    std::shared_ptr<const ir::semantic::Scene> scene_;
    WedgeOptions wedgeOptions_;
    PreparedScene prepared_;
    std::unique_ptr<WedgeCutPass> wedgePass_;
    std::unique_ptr<TessellationPass> pass_;
    // Beginning a pass replaces the job's pass object. The replaced one is kept until the next start or
    // reset, and the progress queries read the current one through these pointers, so a query racing a
    // step never reads a destroyed pass.
    std::unique_ptr<WedgeCutPass> retiredWedgePass_;
    std::unique_ptr<TessellationPass> retiredPass_;
    std::atomic<const WedgeCutPass*> wedgeView_{nullptr};
    std::atomic<const TessellationPass*> passView_{nullptr};
    std::shared_ptr<ir::render::Scene> result_;
    DiagnosticList diagnostics_;
    std::optional<Error> error_;
};

}  // namespace quarvel::tessellation
