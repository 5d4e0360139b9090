/*
 * Runs a build as a state machine: start stores the inputs, repeated step calls prepare the scene,
 * cut the wedge if enabled, tessellate and finish, and takeResult hands over the outcome and
 * returns the job to idle. Both passes work on the scene held in `prepared_`, so it must stay in
 * place while they run. The progress getters reach the current passes through atomic pointers.
 */
#include "tessellation/build_job.hpp"

#include <stdexcept>
#include <utility>

namespace quarvel::tessellation {

BuildJob::BuildJob() { freshPasses(); }

BuildJob::~BuildJob() = default;

std::unique_ptr<BuildJob> BuildJob::create() { return std::make_unique<BuildJob>(); }

void BuildJob::freshPasses() {
    // The old passes point into `prepared_`: they go before it is replaced.
    wedgeView_.store(nullptr, std::memory_order_release);
    passView_.store(nullptr, std::memory_order_release);
    retiredWedgePass_.reset();
    retiredPass_.reset();
    wedgePass_ = std::make_unique<WedgeCutPass>();
    pass_ = createTessellationPass();
    wedgeView_.store(wedgePass_.get(), std::memory_order_release);
    passView_.store(pass_.get(), std::memory_order_release);
}

void BuildJob::start(std::shared_ptr<const config::QVConfig> config, std::shared_ptr<const ir::semantic::Scene> scene,
                     const WedgeOptions& wedge) {
    // Checked before anything changes, so a rejected call leaves the job's present state and
    // result as they were.
    if (!config || !scene) throw std::invalid_argument("BuildJob::start: the configuration and the scene must be set");
    freshPasses();
    config_ = std::move(config);
    scene_ = std::move(scene);
    wedgeOptions_ = wedge;
    result_.reset();
    diagnostics_ = {};
    error_.reset();
    prepared_ = {};
    setStage(Stage::Started);
}

bool BuildJob::step(std::uint64_t budget) {
    switch (stage()) {
    case Stage::Started:
        // This call only changes the stage, so that Prepare is visible before its work begins.
        setStage(Stage::Prepare);
        return false;
    case Stage::Prepare:
        return prepareStep(budget);
    case Stage::WedgeCut:
        return wedgeStep(budget);
    case Stage::Tessellate:
        return tessellateStep(budget);
    case Stage::Finish:
        return finishStep();
    case Stage::Done:
        return true;
    case Stage::Idle:
        break;
    }
    return false;
}

bool BuildJob::prepareStep(std::uint64_t budget) {
    // The inputs are released only once preparation and the next pass's start have succeeded: a step
    // that leaves with any other exception can then be repeated from the inputs.
    try {
        // The job cuts its wedge itself, in steps.
        prepared_ = prepareSceneForTessellation(*config_, *scene_, WedgeOptions{});
        if (wedgeOptions_.enabled) {
            std::unique_ptr<WedgeCutPass> next;
            WedgeCutPass::begin(next, prepared_.scene, wedgeOptions_);
            // The replaced pass stays alive in the retired slot, so a progress getter that loaded
            // the old pointer just before this store can still read through it.
            wedgeView_.store(next.get(), std::memory_order_release);
            retiredWedgePass_ = std::exchange(wedgePass_, std::move(next));
        } else {
            beginTessellation();
        }
    } catch (const Error& e) {
        config_.reset();
        scene_.reset();
        result_.reset();
        // Moved out first, since clearing `prepared_` would discard what preparation reported when
        // it was the next pass's start that failed.
        diagnostics_ = std::move(prepared_.diagnostics);
        prepared_ = {};
        error_.emplace(e);
        setStage(Stage::Done);
        return true;
    }
    config_.reset();
    scene_.reset();
    // The same call goes on into the next stage with the whole budget, as preparation is not
    // charged against it.
    if (wedgeOptions_.enabled) {
        setStage(Stage::WedgeCut);
        return wedgeStep(budget);
    }
    setStage(Stage::Tessellate);
    return tessellateStep(budget);
}

void BuildJob::beginTessellation() {
    std::unique_ptr<TessellationPass> next;
    TessellationPass::begin(next, prepared_.config, prepared_.scene);
    passView_.store(next.get(), std::memory_order_release);
    retiredPass_ = std::exchange(pass_, std::move(next));
}

bool BuildJob::wedgeStep(std::uint64_t budget) {
    if (!WedgeCutPass::runFor(wedgePass_, budget)) return false;
    (void)wedgePass_->finish();
    // Tessellation begins only once the cut is finished, because both passes are given the same
    // scene in `prepared_`.
    beginTessellation();
    setStage(Stage::Tessellate);
    return false;
}

bool BuildJob::tessellateStep(std::uint64_t budget) {
    // Returns false even when the pass has completed, because the result is assembled by the next
    // call, in finishStep.
    if (pass_->runFor(budget)) setStage(Stage::Finish);
    return false;
}

bool BuildJob::finishStep() {
    TessellationResult finished = pass_->finish();
    // Appending here keeps the preparation messages ahead of the tessellation ones.
    prepared_.diagnostics.append(finished.diagnostics);
    result_ = std::make_shared<ir::render::Scene>(std::move(finished.scene));
    diagnostics_ = std::move(prepared_.diagnostics);
    prepared_ = {};
    setStage(Stage::Done);
    return true;
}

// Moves the outcome out before reset clears the members. Called before the job is done, it
// abandons the build and yields neither scene nor error.
BuildJobResult BuildJob::takeResult() {
    BuildJobResult taken{std::move(result_), std::move(diagnostics_), std::move(error_)};
    reset();
    return taken;
}

void BuildJob::reset() {
    freshPasses();
    config_.reset();
    scene_.reset();
    wedgeOptions_.enabled = false;
    prepared_ = {};
    result_.reset();
    diagnostics_ = {};
    error_.reset();
    setStage(Stage::Idle);
}

// Reads the pass published last, so the figure changes when a new pass takes over. The acquire
// load pairs with the release store that published the pointer, which makes the pass's
// construction visible here.
std::uint64_t BuildJob::tessellationTotal() const noexcept {
    const TessellationPass* pass = passView_.load(std::memory_order_acquire);
    return pass != nullptr ? pass->totalWork() : 0;
}

std::uint64_t BuildJob::tessellationDone() const noexcept {
    const TessellationPass* pass = passView_.load(std::memory_order_acquire);
    return pass != nullptr ? pass->processedNodes() : 0;
}

std::uint64_t BuildJob::wedgeTotal() const noexcept {
    const WedgeCutPass* pass = wedgeView_.load(std::memory_order_acquire);
    return pass != nullptr ? pass->totalWork() : 0;
}

std::uint64_t BuildJob::wedgeDone() const noexcept {
    const WedgeCutPass* pass = wedgeView_.load(std::memory_order_acquire);
    return pass != nullptr ? pass->processedNodes() : 0;
}

}  // namespace quarvel::tessellation
