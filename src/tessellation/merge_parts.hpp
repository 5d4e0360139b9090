#pragma once

// The parts of a merged subtree and its content key. The parts are the nodes below the merge node that
// place a logical volume with a shape, in breadth-first order, each with its placement relative to the
// merge node. The key lists them sorted; when the merge node's logical volume describes the same parts
// through its daughters, the key is rebuilt from those daughter placements, so that placements of one
// volume get equal keys even when their node transforms differ in the last bits.

#include "tessellation/merge_key.hpp"
#include "tessellation/tessellation_pass.hpp"

#include <cstdint>
#include <vector>

namespace quarvel::tessellation {

struct PlacedPart {
    std::uint64_t nodeId = 0;
    ir::Transform transform{};  // relative to the merge node
    std::int32_t segments = kDefaultSegments;
};

struct VolumeLeaf {
    std::uint64_t shapeId = 0;
    std::uint64_t materialId = 0;
    ir::Transform transform{};  // relative to the merge node's logical volume
};

struct MergeParts {
    std::vector<PlacedPart> parts;  // breadth-first
    MergeKey key;
};

// The material key of a part: "config:" and the definition named by the last matching material rule,
// else "source:" and the source material id.
std::string materialKeyOf(const TessellationPass& pass, const ir::semantic::Node& node, std::uint64_t materialId);

// Walks the subtree below `node` (every node once, so shared and cyclic links end the walk) and builds
// the key with the merge node's settings.
MergeParts collectMergeParts(const TessellationPass& pass, const ir::semantic::Node& node,
                             const TessellationSettings& settings);

}  // namespace quarvel::tessellation
