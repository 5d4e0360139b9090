#pragma once

// What the meshes of a tessellation pass will take, counted before any is made, so that a build asking
// for far more than one pass generates (an absurd max_segments_circle over a whole detector) is refused
// at once instead of after minutes of work. The count follows the pass: one mesh per shape and segment
// count placed outside merged subtrees and not skipped, and the leaves of each boolean shape once per
// boolean and segment count (the kernel builds each from that mesh, or from an equal solid of its own).
// Meshes refused on their own (past the limit of one mesh, unknown kinds, parameters that describe no
// solid, booleans that cannot be built), merged subtrees and boolean results count nothing, so that the
// estimate stays at or below what the pass would make.

#include "config/config_model.hpp"
#include "ir/semantic_scene.hpp"
#include "tessellation/mesh_size.hpp"
#include "tessellation/tessellator.hpp"

#include <quarvel/diagnostics.hpp>

#include <cstdint>

namespace quarvel::tessellation {

class TessellationPass;

// Advice on the segment counts a configuration sets, given when it is read (before any scene is): a
// Warning "QV0514" for each count at which a torus, whose mesh grows with the square of the count, would
// pass the limit of one mesh, with the triangles of a full tube and of a torus at that count.
DiagnosticList segmentCountAdvice(const config::QVConfig& config);

// The mesh the primitive tessellator makes of `shape`, counted without making it; nothing for boolean
// and unknown shapes, and no limit applied.
MeshSize primitiveMeshSize(const ir::semantic::ShapeParams& shape, const TessellationOptions& options);

// What the pass about to run will make at least, once its budget is known to be at risk: zero when even
// every shape of every logical volume at the largest segment count the configuration sets, once per
// segment count it sets, stays within `limit` vertices (no node is looked at then); otherwise the count
// above, node by node with each node's settings.
MeshSize estimatePassMeshes(const TessellationPass& pass, std::uint64_t limit);

}  // namespace quarvel::tessellation
