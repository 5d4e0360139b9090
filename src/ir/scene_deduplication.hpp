#pragma once

// Collapses equal records of a semantic scene, in place: one survivor per class of equal records,
// every reference to a merged record pointed at its survivor, the merged records erased in ascending
// id order (so the order of the records left, and of any file written afterwards, is deterministic).
// Callers run materials, shapes, then logical volumes: the volume pass compares the shape and material
// ids that the first two passes redirected.

#include "ir/semantic_scene.hpp"

#include <cstdint>

namespace quarvel::ir::semantic {

// Materials with the same name, density bits and colour (bits, or both without) merge into the lowest
// id; logical volumes are redirected. Returns the number erased.
std::uint64_t deduplicateMaterials(Scene& scene);

// Shapes with bit-identical parameters merge into the lowest id. Boolean operands are compared after
// being redirected through the merges of lower ids, and once all merges are known every boolean's
// operands are redirected, so none names an erased shape. Logical volumes are redirected. Returns the
// number erased.
std::uint64_t deduplicateShapes(Scene& scene);

// Logical volumes with the same shape, material and daughters (resolved child volume and transform
// bits, in order) merge; names do not count. Daughters are resolved before their mother, so the
// survivor is the first registered, not always the lowest id. Cycles in the daughter graph end the
// resolution, and deep daughter chains are walked without recursion. Nodes and daughters are
// redirected. Returns the number erased.
std::uint64_t deduplicateLogicalVolumes(Scene& scene);

struct DeduplicationCounts {
    std::uint64_t materials = 0;
    std::uint64_t shapes = 0;
    std::uint64_t logicalVolumes = 0;
};

// The three passes in their required order: materials, shapes, logical volumes.
DeduplicationCounts deduplicateScene(Scene& scene);

// The three passes over a copy of a scene's volumes, shapes and materials only, for a caller that must
// neither change nor copy its node tree: `records` holds the root id, the source file name and the
// deduplicated records but no nodes, and every merged volume id still names a copy of its survivor's
// record, so nodes that name it read as if they had been redirected.
struct DeduplicatedRecords {
    Scene records;
    DeduplicationCounts counts;
};
DeduplicatedRecords deduplicateRecords(const Scene& scene);

}  // namespace quarvel::ir::semantic
