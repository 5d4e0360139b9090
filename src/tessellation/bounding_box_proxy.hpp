#pragma once

// The stand-in for a boolean shape that the geometry kernel cannot mesh: the axis-aligned box around
// all of its leaf shapes (for intersections and subtractions too, so it may be loose), in the boolean
// shape's own frame.

#include "ir/semantic_scene.hpp"
#include "tessellation/mesh.hpp"
#include "tessellation/tessellator.hpp"

namespace quarvel::tessellation {

// Shapes met by the bounds walk of one proxy at most, leaves or not (operands that are missing or lead
// back count too); beyond it (only shape graphs that share operands to exponential size get there) the
// box covers the leaves met so far.
inline constexpr std::uint64_t kMaxProxyShapeVisits = std::uint64_t{1} << 20;

// The box mesh around the leaves of a Union, Intersection or Subtraction, each leaf meshed by
// `tessellator` at `options` and placed by the chain of right transforms above it. Operand ids missing
// from the scene and operands that lead back to a shape above them are left out. Without any leaf
// vertex (or for a non-boolean shape) it is a 2 x 2 x 2 box at the origin.
Mesh boundingBoxProxy(const ir::semantic::ShapeParams& shape, const ir::semantic::Scene& scene,
                      const ITessellator& tessellator, const TessellationOptions& options);

}  // namespace quarvel::tessellation
