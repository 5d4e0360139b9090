#pragma once

// Clean-up after the wedge cut: subtrees of the node tree that hold no geometry any more are erased.

#include "ir/semantic_scene.hpp"

#include <cstdint>
#include <span>

namespace quarvel::tessellation {

// What a node itself holds after the cut. Unjudged nodes (their volume was missing) count as keeping
// geometry.
enum class OwnGeometry : std::uint8_t { Unjudged = 0, Kept = 1, None = 2 };

// `byPosition[i]` tells about the node at position i of the node map (positions past its end are
// Unjudged). A node reachable from the root is visible when it keeps geometry or reaches, through
// `children`, a node that does. Every hidden node whose parent (`parentId`) is visible is erased with
// all its descendants; the root never is. Erased ids are taken out of every remaining node's
// `children`. Returns the number of nodes erased. Shared children and cycles are walked once; nothing
// recurses.
std::uint64_t removeHiddenSubtrees(ir::semantic::Scene& scene, std::span<const OwnGeometry> byPosition);

}  // namespace quarvel::tessellation
