#pragma once

// Keeps the derived parts of a semantic scene consistent: id counters, world transforms, node paths.
// The walks expand every node at most once, so shared children and cycles end them.

#include "ir/semantic_scene.hpp"

#include <cstdint>

namespace quarvel::ir::semantic {

// Raises each id counter above every key of its map; never lowers one. Throws std::overflow_error
// when a map holds the largest id, since the counter would wrap to 0 and later ids would collide.
void recomputeNextIds(Scene& scene);

// Fills worldTransform of every node reachable from the root through `children`.
void computeWorldTransforms(Scene& scene);

// Fills path of every node reachable from the root through `children`. Throws std::length_error, with
// every path unchanged, when the paths would take more than 64 MiB plus 4 KiB per node (only a hostile
// scene gets there: paths repeat their ancestors' names, so they can grow quadratically).
void computeNodePaths(Scene& scene);

// computeWorldTransforms then computeNodePaths, walking the tree once for both.
void computeWorldTransformsAndPaths(Scene& scene);
// The same with the paths bounded by `pathBudget` bytes instead (a reader whose bound already counts
// them).
void computeWorldTransformsAndPaths(Scene& scene, std::uint64_t pathBudget);

}  // namespace quarvel::ir::semantic
