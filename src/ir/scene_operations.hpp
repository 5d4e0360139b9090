#pragma once

// Keeps the derived parts of a semantic scene consistent: id counters, world transforms, node paths.
// The walks expand every node at most once, so shared children and cycles end them.

#include "ir/semantic_scene.hpp"

namespace quarvel::ir::semantic {

// Raises each id counter above every key of its map; never lowers one. Throws std::overflow_error
// when a map holds the largest id, since the counter would wrap to 0 and later ids would collide.
void recomputeNextIds(Scene& scene);

// Fills worldTransform of every node reachable from the root through `children`.
void computeWorldTransforms(Scene& scene);

// Fills path of every node reachable from the root through `children`.
void computeNodePaths(Scene& scene);

}  // namespace quarvel::ir::semantic
