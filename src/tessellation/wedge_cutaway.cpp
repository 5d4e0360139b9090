#include "tessellation/wedge_cutaway.hpp"

#include "ir/scene_operations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

namespace quarvel::tessellation {
namespace {

namespace sem = ir::semantic;

constexpr double kFullTurn = sem::kFullTurn;
// Wedges narrower than this, or closer than this to a full turn, cut nothing.
constexpr double kMinSpan = 1e-6;
// Slack of the inside and outside tests, radians.
constexpr double kAngleSlack = 1e-9;
constexpr std::uint64_t kLargestId = std::numeric_limits<std::uint64_t>::max();

// Makes sure `count` ids can be taken from `counter` without reaching the largest id, which would
// leave the counter nowhere to go but back to 0.
void reserveIds(std::uint64_t& counter, std::uint64_t count, const char* what) {
    if (counter == 0) counter = 1;  // 0 is never an id
    if (kLargestId - counter < count) {
        throw std::overflow_error(fmt::format("wedge cut: not enough free {} ids: up to {} new ones needed from {} on",
                                              what, count, counter));
    }
}

std::uint64_t takeId(std::uint64_t& counter) { return counter++; }

bool allFinite(const ir::Transform& t) {
    return std::all_of(t.begin(), t.end(), [](double v) { return std::isfinite(v); });
}

// The boundary plane through the z axis at angle a; its normal points towards increasing angle.
std::array<double, 4> planeAt(double a) { return {-std::sin(a), std::cos(a), 0, 0}; }

}  // namespace

std::uint64_t CutKeyHash::operator()(const CutKey& key) const noexcept {
    std::uint64_t seed = key.volumeId;
    for (std::int64_t v : key.planes) {
        seed = detail::combineHash(seed, static_cast<std::uint64_t>(v));
    }
    return detail::mixHash(seed);
}

void WedgeCutPass::begin(std::unique_ptr<WedgeCutPass>& owner, sem::Scene& scene, const WedgeOptions& options) {
    owner = std::make_unique<WedgeCutPass>();
    owner->prepare(scene, options);
}

void WedgeCutPass::prepare(sem::Scene& scene, const WedgeOptions& options) {
    phiStart_ = options.phiStartDeg * std::numbers::pi / 180;
    phiEnd_ = options.phiEndDeg * std::numbers::pi / 180;
    span_ = wrapAngle(phiEnd_) - wrapAngle(phiStart_);
    if (!(span_ > 0)) span_ += kFullTurn;  // equal angles: a full turn
    extentScale_ = options.extentScale;
    // NaN (from a non-finite angle) is no range either.
    if (!(span_ >= kMinSpan && span_ <= kFullTurn - kMinSpan)) {
        scene_ = &scene;
        begun_ = true;
        done_ = true;
        return;
    }

    try {
        sem::recomputeNextIds(scene);
    } catch (const std::overflow_error& e) {
        throw std::overflow_error(std::string("wedge cut: ") + e.what());
    }
    // At worst every node gets a cut shape and volume, on top of the cutter, the empty solid and
    // the empty volume.
    const std::uint64_t nodeCount = scene.nodes.size();
    reserveIds(scene.nextShapeId, nodeCount + 2, "shape");
    reserveIds(scene.nextLogVolId, nodeCount + 1, "logical volume");
    sem::computeWorldTransforms(scene);

    scene_ = &scene;
    workList_.reserve(scene.nodes.size());
    for (const auto& [id, node] : scene.nodes) workList_.push_back(id);
    totalWork_ = workList_.size();
    nodeState_.assign(workList_.size(), OwnGeometry::Unjudged);
    cursor_ = 0;
    stage_ = Stage::Measure;
    begun_ = true;
}

bool WedgeCutPass::runFor(std::unique_ptr<WedgeCutPass>& owner, std::uint64_t budget) {
    return owner ? owner->run(budget) : true;
}

bool WedgeCutPass::run(std::uint64_t budget) {
    if (!begun_) done_ = true;
    if (done_) return true;
    const std::uint64_t started = steadyTicks();
    for (std::uint64_t steps = 1;; ++steps) {
        step();
        if (done_) return true;
        if (steps % kStepsPerClockReading == 0 && steadyTicks() - started >= budget) return false;
    }
}

void WedgeCutPass::step() {
    switch (stage_) {
    case Stage::Measure:
        if (cursor_ < totalWork_) {
            measureNode(cursor_++);
        } else {
            prepareCut();
        }
        break;
    case Stage::Cut:
        if (cursor_ < totalWork_) {
            cutNode(cursor_++);
            processedNodes_.fetch_add(1, std::memory_order_relaxed);
        } else {
            stage_ = Stage::Finish;
        }
        break;
    case Stage::Finish:
        stats_.removedNodes = removeHiddenSubtrees(*scene_, nodeState_);
        done_ = true;
        // the working sets are no longer needed; the statistics and counts stay
        workList_ = {};
        nodeState_ = {};
        cutCache_ = {};
        bounds_ = {};
        break;
    default:
        done_ = true;
        break;
    }
}

// Nodes are neither added nor erased before the Finish stage, so a work-list position is also the
// node's position in the node map; the id check keeps a changed map from being misread.
sem::Node* WedgeCutPass::nodeAt(std::uint64_t position) {
    const std::uint64_t id = workList_[position];
    auto& nodes = scene_->nodes;
    if (position < nodes.size() && nodes.values()[position].first == id) return &nodes.begin()[position].second;
    const auto found = nodes.find(id);
    return found == nodes.end() ? nullptr : &found->second;
}

Bounds WedgeCutPass::worldBoundsOf(const sem::Node& node, const sem::LogicalVolume& volume) {
    return transformBounds(bounds_.boundsOf(*scene_, volume.shapeId), node.worldTransform);
}

void WedgeCutPass::measureNode(std::uint64_t position) {
    const sem::Node* node = nodeAt(position);
    if (node == nullptr) return;
    const auto volume = scene_->logVols.find(node->logVolId);
    if (volume == scene_->logVols.end()) return;
    const Bounds box = worldBoundsOf(*node, volume->second);
    if (!box.valid) return;
    // the farthest corner from the z axis
    const double x = std::max(std::abs(box.min[0]), std::abs(box.max[0]));
    const double y = std::max(std::abs(box.min[1]), std::abs(box.max[1]));
    radialExtent_ = std::max(radialExtent_, std::hypot(x, y));
    zExtent_ = std::max({zExtent_, std::abs(box.min[2]), std::abs(box.max[2])});
    hasExtent_ = true;
}

void WedgeCutPass::prepareCut() {
    if (!hasExtent_) {
        done_ = true;
        return;
    }
    double scale = extentScale_ >= 1 ? extentScale_ : 1;
    // a scale that would make the cutting tube infinite is no use
    if (!std::isfinite(radialExtent_ * scale) || !std::isfinite(zExtent_ * scale)) scale = 1;

    sem::Scene& scene = *scene_;
    cutterShapeId_ = takeId(scene.nextShapeId);
    const sem::Tube cutter{0, std::max(1.0, radialExtent_ * scale), std::max(1.0, zExtent_ * scale), phiStart_, span_};
    scene.shapes.insert_or_assign(cutterShapeId_, sem::Shape{cutterShapeId_, cutter});

    const std::uint64_t emptyShapeId = takeId(scene.nextShapeId);
    scene.shapes.insert_or_assign(emptyShapeId, sem::Shape{emptyShapeId, sem::Tessellated{}});

    // The tessellation pass recognises a cut scene by this volume's name.
    emptyVolumeId_ = takeId(scene.nextLogVolId);
    const std::uint64_t materialId = scene.materials.empty() ? 0 : scene.materials.values().front().first;
    scene.logVols.insert_or_assign(emptyVolumeId_,
                                   sem::LogicalVolume{emptyVolumeId_, "__wedge_empty", emptyShapeId, materialId, {}});

    startPlane_ = planeAt(phiStart_);
    endPlane_ = planeAt(phiEnd_);
    stage_ = Stage::Cut;
    cursor_ = 0;
}

// A node is judged by the box of its own shape; its children are judged on their own.
void WedgeCutPass::cutNode(std::uint64_t position) {
    sem::Node* found = nodeAt(position);
    if (found == nullptr) return;
    sem::Node& node = *found;
    const auto volume = scene_->logVols.find(node.logVolId);
    if (volume == scene_->logVols.end()) return;
    const Bounds box = worldBoundsOf(node, volume->second);
    if (!box.valid) {
        ++stats_.unboundedNodes;
        nodeState_[position] = OwnGeometry::None;
        return;
    }
    const auto range = angularSpan(box.min[0], box.min[1], box.max[0], box.max[1]);
    if (range && range->width + wrapAngle(range->start - phiStart_) <= span_ + kAngleSlack) {
        node.logVolId = emptyVolumeId_;
        ++stats_.emptiedNodes;
        nodeState_[position] = OwnGeometry::None;
        return;
    }
    if (range &&
        range->width + wrapAngle(range->start - wrapAngle(phiStart_ + span_)) <= (kFullTurn - span_) + kAngleSlack) {
        ++stats_.outsideNodes;
        nodeState_[position] = OwnGeometry::Kept;
        return;
    }
    // Across a boundary, or around the z axis.
    ++stats_.straddlingNodes;
    nodeState_[position] = OwnGeometry::Kept;
    const std::uint64_t cut = cutVolumeFor(node, volume->first);
    if (cut != 0) node.logVolId = cut;
}

// The cut volume of `volumeId` as placed by `node`, made on first use; 0 when the node's world
// transform cannot be inverted (the cutter cannot be placed in its frame: the node stays whole).
std::uint64_t WedgeCutPass::cutVolumeFor(const sem::Node& node, std::uint64_t volumeId) {
    const ir::Transform& world = node.worldTransform;
    const ir::Transform toNode = invertTransform(world);
    if (!allFinite(toNode)) return 0;

    CutKey key{volumeId, {}};
    const auto start = quantizePlane(startPlane_, world);
    const auto end = quantizePlane(endPlane_, world);
    std::copy(start.begin(), start.end(), key.planes.begin());
    std::copy(end.begin(), end.end(), key.planes.begin() + 4);
    const auto cached = cutCache_.find(key);
    if (cached != cutCache_.end()) return cached->second;

    sem::Scene& scene = *scene_;
    const sem::LogicalVolume& volume = scene.logVols.at(volumeId);
    std::string name = volume.name + "_wedgecut";
    const std::uint64_t shapeId = volume.shapeId;
    const std::uint64_t materialId = volume.materialId;

    // The cutter keeps its world place inside the node's frame.
    const std::uint64_t cutShapeId = takeId(scene.nextShapeId);
    scene.shapes.insert_or_assign(cutShapeId, sem::Shape{cutShapeId, sem::Subtraction{shapeId, cutterShapeId_, toNode}});
    const std::uint64_t cutVolumeId = takeId(scene.nextLogVolId);
    scene.logVols.insert_or_assign(cutVolumeId, sem::LogicalVolume{cutVolumeId, std::move(name), cutShapeId, materialId, {}});
    cutCache_.insert_or_assign(key, cutVolumeId);
    ++stats_.cutVolumes;
    return cutVolumeId;
}

WedgeCutStats runWedgeCut(sem::Scene& scene, const WedgeOptions& options) {
    std::unique_ptr<WedgeCutPass> pass;
    WedgeCutPass::begin(pass, scene, options);
    while (!WedgeCutPass::runFor(pass, kUnlimitedBudget)) {
    }
    return pass->finish();
}

}  // namespace quarvel::tessellation
