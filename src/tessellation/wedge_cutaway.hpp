#pragma once

// The wedge cutaway: removes the material inside an azimuthal range around the scene's z axis from a
// semantic scene, so that the inside of a detector shows. It only rewrites the scene description:
// nodes wholly inside the wedge place the empty volume "__wedge_empty", nodes across a boundary place a
// new volume whose shape is their shape minus a cutting tube (meshed later like any subtraction), and
// subtrees left without geometry are erased. Work is split into single-node steps so that a caller can
// run it in time slices.

#include "ir/dense_map.hpp"
#include "ir/semantic_scene.hpp"
#include "tessellation/hidden_subtrees.hpp"
#include "tessellation/step_budget.hpp"
#include "tessellation/wedge_geometry.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace quarvel::tessellation {

struct WedgeOptions {
    double phiStartDeg = 0;  // start of the removed range, degrees
    double phiEndDeg = 0;    // end of it; the range runs counter-clockwise from start to end
    double extentScale = 0;  // factor on the measured scene extent when sizing the cutting tube; below 1 (or not finite) counts as 1
    bool enabled = false;    // read by the callers, not by the pass
};

struct WedgeCutStats {
    std::uint64_t straddlingNodes = 0;  // boxes across a wedge boundary or around the z axis; those whose
                                        // world transform has no inverse are counted but stay whole
    std::uint64_t cutVolumes = 0;       // cut volumes created (one per distinct volume and orientation)
    std::uint64_t emptiedNodes = 0;     // boxes inside the wedge
    std::uint64_t outsideNodes = 0;     // boxes outside the wedge
    std::uint64_t unboundedNodes = 0;   // shapes that give no valid box
    std::uint64_t removedNodes = 0;     // nodes erased by the final clean-up
};

// Identifies a cut volume: the volume being cut and the wedge's two boundary planes quantised in the
// node's own frame. Placements of one volume that see the planes alike share one cut.
struct CutKey {
    std::uint64_t volumeId = 0;
    std::array<std::int64_t, 8> planes{};

    friend bool operator==(const CutKey&, const CutKey&) = default;
};

struct CutKeyHash {
    std::uint64_t operator()(const CutKey& key) const noexcept;
};

class WedgeCutPass {
public:
    enum class Stage : std::uint8_t { Idle = 0, Measure = 1, Cut = 2, Finish = 3 };

    WedgeCutPass() = default;
    WedgeCutPass(const WedgeCutPass&) = delete;
    WedgeCutPass& operator=(const WedgeCutPass&) = delete;

    // Replaces the owner's pass by a fresh one and prepares it. An empty or full-turn range (equal
    // angles) or a non-finite angle leaves nothing to do and the scene untouched. Otherwise recomputes
    // the scene's id counters and world transforms. Throws std::overflow_error, before any record is
    // added, when the id counters cannot take the worst case of new shapes and volumes (an id near
    // 2^64 - 1 in use); the owner then holds a pass that does nothing.
    static void begin(std::unique_ptr<WedgeCutPass>& owner, ir::semantic::Scene& scene, const WedgeOptions& options);

    // Runs steps until the pass is complete (true) or `budget` steady-clock ticks have passed (false;
    // call again to go on). The clock is read once per 128 steps, so at least 128 steps run per call.
    // A pass that was never begun, or an empty owner, is complete at once. The scene given to begin
    // must stay alive and otherwise unchanged until the pass is complete.
    static bool runFor(std::unique_ptr<WedgeCutPass>& owner, std::uint64_t budget);

    [[nodiscard]] WedgeCutStats finish() const { return stats_; }
    [[nodiscard]] std::uint64_t totalWork() const noexcept { return totalWork_; }
    // Nodes handled by the cut stage so far; may be read from another thread while the pass runs.
    [[nodiscard]] std::uint64_t processedNodes() const noexcept {
        return processedNodes_.load(std::memory_order_relaxed);
    }
    [[nodiscard]] Stage stage() const noexcept { return stage_; }
    [[nodiscard]] bool done() const noexcept { return done_; }

private:
    void prepare(ir::semantic::Scene& scene, const WedgeOptions& options);
    bool run(std::uint64_t budget);
    void step();
    ir::semantic::Node* nodeAt(std::uint64_t position);
    Bounds worldBoundsOf(const ir::semantic::Node& node, const ir::semantic::LogicalVolume& volume);
    void measureNode(std::uint64_t position);
    void prepareCut();
    void cutNode(std::uint64_t position);
    std::uint64_t cutVolumeFor(const ir::semantic::Node& node, std::uint64_t volumeId);

    ir::semantic::Scene* scene_ = nullptr;
    double phiStart_ = 0;  // radians, not reduced
    double phiEnd_ = 0;
    double span_ = 0;  // width of the wedge, in (0, 2 pi)
    double extentScale_ = 0;
    std::vector<std::uint64_t> workList_;
    std::uint64_t cursor_ = 0;
    Stage stage_ = Stage::Idle;
    bool begun_ = false;
    bool done_ = false;
    double radialExtent_ = 0;
    double zExtent_ = 0;
    bool hasExtent_ = false;
    std::uint64_t cutterShapeId_ = 0;
    std::uint64_t emptyVolumeId_ = 0;
    std::array<double, 4> startPlane_{};
    std::array<double, 4> endPlane_{};
    DenseMap<CutKey, std::uint64_t, CutKeyHash> cutCache_;
    std::vector<OwnGeometry> nodeState_;  // by work-list position, which is the node's position in the node map
    ShapeBoundsCache bounds_;
    WedgeCutStats stats_;
    std::uint64_t totalWork_ = 0;
    std::atomic<std::uint64_t> processedNodes_{0};
};

// begin, then runFor without a budget until complete; returns the statistics. Does not look at
// `options.enabled`: the caller decides whether to cut.
WedgeCutStats runWedgeCut(ir::semantic::Scene& scene, const WedgeOptions& options);

}  // namespace quarvel::tessellation
