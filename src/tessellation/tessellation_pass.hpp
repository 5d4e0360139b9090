#pragma once

// The tessellation pass: turns a semantic scene and a configuration into a render scene. It walks the
// node tree breadth-first from the root, one node per step, and makes one render node per semantic node
// reached; the rules decide per node whether it gets no geometry, a mesh of its shape (shared through a
// cache per shape and segment count), or one merged mesh per material for its whole subtree.
//
// All state of a run lives in one context, made afresh for every run. It holds pointers to the
// configuration and the scene, which the caller keeps alive until the pass has finished. One thread
// drives a context; the progress counters may be read from another thread while a step runs.

#include "config/config_model.hpp"
#include "ir/dense_map.hpp"
#include "ir/render_scene.hpp"
#include "ir/semantic_scene.hpp"
#include "tessellation/budgeted_tessellator.hpp"
#include "tessellation/merge_key.hpp"
#include "tessellation/mesh_cache.hpp"
#include "tessellation/node_settings.hpp"
#include "tessellation/step_budget.hpp"
#include "tessellation/unmeshed_shapes.hpp"

#include <quarvel/diagnostics.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quarvel::tessellation {

using NodeMap = DenseMap<std::uint64_t, ir::semantic::Node>;

struct TessellationResult {
    ir::render::Scene scene;
    DiagnosticList diagnostics;
};

// Advice gathered per structure: merge nodes that would lose interior faces with drop_coincident_faces.
struct DropCandidate {
    std::uint64_t nodes = 0;
    std::uint64_t faces = 0;
};

// What a merge node bound, kept for later merge nodes with the same content.
struct MergedBindings {
    std::vector<ir::render::MeshBinding> meshBindings;
    std::vector<ir::render::MeshBinding> lodMeshBindings;
};

class TessellationPass {
public:
    TessellationPass() = default;
    TessellationPass(const TessellationPass&) = delete;
    TessellationPass& operator=(const TessellationPass&) = delete;

    // Replaces `owner`'s context by a new one bound to `config` and `scene` and ready to run: rules
    // compiled, work counted, the root queued (or the pass done when the root is missing).
    static void begin(std::unique_ptr<TessellationPass>& owner, const config::QVConfig& config,
                      const ir::semantic::Scene& scene);
    // The same over the nodes `nodes` in place of the scene's own, with the root id, volumes, shapes and
    // materials of `scene`; both stay alive until the pass has finished.
    static void begin(std::unique_ptr<TessellationPass>& owner, const config::QVConfig& config,
                      const ir::semantic::Scene& scene, const NodeMap& nodes);

    // Processes nodes until none is left or `budget` steady-clock ticks are spent (the clock is read once
    // per 128 processed nodes, so a call always does up to 128 nodes). True when no work is left; a pass
    // never begun becomes done.
    bool runFor(std::uint64_t budget);

    // One node. False when the queue was empty or the node stopped the pass (a boolean that fails under
    // fallback fail); true otherwise, also for a queued id that names no node or one already processed.
    bool processNode();

    // Closes the pass: the summary and advice diagnostics, then the render scene and all diagnostics are
    // moved out. Call once.
    TessellationResult finish();

    // Warning "QV0012" for every rule with a `match` that holds for no node of the scene (the nodes the
    // pass never asked about are asked now, until each rule has matched one).
    void reportRulesMatchingNothing();

    // Nodes the walk will process: the nodes reachable from the root, counting merge nodes but nothing
    // below them; each node once.
    [[nodiscard]] std::uint64_t countWork() const;

    [[nodiscard]] std::uint64_t totalWork() const noexcept { return workTotal; }
    [[nodiscard]] std::uint64_t processedNodes() const noexcept {
        return processedNodeCount.load(std::memory_order_relaxed);
    }

    // Geometry of a node whose shape is not boolean: the cached or new mesh of (shape, segments) bound
    // with the node's render material (when it has vertices). Stores the render node and queues the
    // children. A shape whose parameters describe no solid takes the node's fallback (unsolidShape);
    // false only for fallback fail, which stops the pass without storing the render node.
    bool tessellatePrimitiveNode(const ir::semantic::Node& node, const ir::semantic::LogicalVolume& volume,
                                 const ir::semantic::Shape& shape, ir::render::Node& renderNode,
                                 std::uint64_t renderId, const TessellationOptions& options,
                                 config::FallbackMode fallback);

    // What the fallback of a node makes of its non-boolean shape when the shape's parameters describe no
    // solid (an inner radius above the outer one, a negative half-length or sweep): nothing when they do
    // describe one. The shape is reported once, with a warning "QV0511" naming the first node that
    // places it; fallback skip gives no mesh, bbox a bounding-box proxy (made once per shape), and fail
    // an error "QV0511" that stops the pass.
    struct UnsolidShape {
        bool stops = false;
        std::uint64_t proxyMeshId = 0;  // 0: no mesh
    };
    std::optional<UnsolidShape> unsolidShape(const ir::semantic::Node& node, const ir::semantic::LogicalVolume& volume,
                                             const ir::semantic::Shape& shape, const TessellationOptions& options,
                                             config::FallbackMode fallback);

    // Geometry of a Union, Intersection or Subtraction node through the geometry kernel, with the
    // node's fallback when the kernel cannot mesh it. False only for fallback fail, which stops the pass
    // without storing the render node. A shape the kernel failed on is not tried again at that segment
    // count: its problems are reported once, and each node placing it takes its fallback.
    bool tessellateBooleanNode(const ir::semantic::Node& node, const ir::semantic::LogicalVolume& volume,
                               const ir::semantic::Shape& shape, ir::render::Node& renderNode,
                               std::uint64_t renderId, const TessellationOptions& options,
                               config::FallbackMode fallback);
    // The fallback of such a node: "QV0501" (skip) and "QV0502" (bbox) once per shape, counting the
    // nodes when the pass closes; "QV0503" (fail) stops the pass.
    bool booleanFallback(const ir::semantic::Node& node, const ir::semantic::LogicalVolume& volume,
                         const ir::semantic::Shape& shape, ir::render::Node& renderNode, std::uint64_t renderId,
                         const TessellationOptions& options, config::FallbackMode fallback);

    // Bakes the subtree below `node` into the node's frame as one merged mesh per render material (the
    // node's own shape left out), with a level-of-detail hull under average_material_stack. Stores the
    // render node; false only when a boolean part fails under fallback fail.
    bool mergeDescendants(const ir::semantic::Node& node, ir::render::Node& renderNode, std::uint64_t renderId,
                          const TessellationSettings& settings);

    // The "bbox_proxy" render material, made on first use.
    std::uint64_t bboxProxyMaterial();

    // Error "QV0504" for a node left without a mesh because the scene lacks its logical volume (`volume`
    // null) or the volume's shape: once per missing volume id, or per volume whose shape is missing. The
    // id 0 refers to nothing on purpose and is not reported.
    void reportUnresolved(const ir::semantic::Node& node, const ir::semantic::LogicalVolume* volume);

    // ---- context state ----
    const config::QVConfig* config = nullptr;
    const ir::semantic::Scene* scene = nullptr;  // root id, volumes, shapes and materials
    const NodeMap* nodes = nullptr;              // the node tree walked: the scene's own nodes unless begun with others
    bool wedgeVolumePresent = false;  // a logical volume named "__wedge_empty" exists
    ir::render::Scene renderScene;
    DiagnosticList diagnostics;
    std::vector<CompiledRule> rules;
    ir::render::SharedJson defaultExtras;  // of the configuration's defaults, shared by the nodes they apply to
    BudgetedTessellator tessellator{diagnostics};  // every mesh of the pass is counted against one budget
    std::optional<std::uint64_t> bboxProxyMaterialId;
    DenseMap<std::uint64_t, std::uint64_t> fallbackMaterials;  // semantic material id -> render material id
    DenseMap<std::string, std::uint64_t> ruleMaterials;        // definition name -> render material id
    MeshCache meshCache;
    UnmeshedShapes unmeshedShapes;  // refused meshes, reported once per shape with their place
    // Shapes reported as describing no solid: shape id -> its bounding-box proxy mesh (0 until one is made).
    DenseMap<std::uint64_t, std::uint64_t> unsolidShapes;
    // References reported as unresolved: (the logical volume is missing, its id or the id of the volume
    // whose shape is missing).
    std::set<std::pair<bool, std::uint64_t>> unresolved;
    DenseMap<MergeKey, MergedBindings, MergeKeyHash> mergeCache;
    // By the position of a semantic node in `nodes`: the id of the render node made for it, 0 before.
    std::vector<std::uint64_t> renderNodeIds;
    // Nodes to process, each with the render node of the node that listed it (0 for the root): the
    // render tree is the tree the walk follows.
    std::deque<std::pair<std::uint64_t, std::uint64_t>> pending;
    bool started = false;
    bool done = false;
    std::uint64_t workTotal = 0;
    std::atomic<std::uint64_t> processedNodeCount{0};
    std::atomic<std::uint64_t> facesRemoved{0};
    std::atomic<std::uint64_t> nodesWithFacesRemoved{0};
    std::map<std::string, DropCandidate> dropCandidates;  // by structure name
    // Nodes whose merge_descendants gave way to skip_geometry, and the first of them.
    std::uint64_t mergesSkipped = 0;
    std::string firstMergeSkipped;
    DenseMap<MergeKey, std::uint64_t, MergeKeyHash> candidateFaceCounts;

private:
    // Position of node `id` in `nodes`, or the node count when there is none. Ids mostly count up in
    // storage order from the first one: the position they suggest is tried before the index.
    [[nodiscard]] std::size_t positionOf(std::uint64_t id) const { return nodes->position(id, id - firstNodeId); }

    std::uint64_t firstNodeId = 0;

    // The common tail of every path: the render node goes into the render scene, the node's children to
    // the back of the queue.
    void storeAndQueue(const ir::semantic::Node& node, ir::render::Node& renderNode, std::uint64_t renderId);
};

// A fresh context, not begun.
std::unique_ptr<TessellationPass> createTessellationPass();

// The whole pass in the calling thread.
TessellationResult runTessellationPass(const config::QVConfig& config, const ir::semantic::Scene& scene);
// The same over `nodes` in place of the scene's own nodes (see begin).
TessellationResult runTessellationPass(const config::QVConfig& config, const ir::semantic::Scene& scene,
                                       const NodeMap& nodes);

// The name under which a merge node's advice is gathered: the path of its parent (its stored path up to
// the last '/', unless that is the leading one), the whole path, its name, or "<unnamed>".
std::string structureName(const ir::semantic::Node& node);

}  // namespace quarvel::tessellation
