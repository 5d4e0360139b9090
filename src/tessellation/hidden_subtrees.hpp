#pragma once

// Clean-up after the wedge cut: subtrees of the node tree that hold no geometry any more are erased.

#include "ir/dense_map.hpp"
#include "ir/semantic_scene.hpp"

#include <cstdint>

namespace quarvel::tessellation {

// `hasGeometry` tells per node id whether the node itself keeps geometry; a node without an entry
// counts as keeping it. A node is visible when it keeps geometry or reaches, through `children`, a
// node that does. Every hidden node whose parent (`parentId`) is visible is erased with all its
// descendants; the root never is. Erased ids are taken out of every remaining node's `children`.
// Returns the number of nodes erased. Shared children and cycles are walked once; nothing recurses.
std::uint64_t removeHiddenSubtrees(ir::semantic::Scene& scene, const DenseMap<std::uint64_t, bool>& hasGeometry);

}  // namespace quarvel::tessellation
