#pragma once

// The stand-in for a boolean shape that the geometry kernel cannot mesh: an axis-aligned box in the
// boolean shape's own frame that holds the shape: around both operands of a union, around the overlap
// of an intersection's operands, around the left operand of a subtraction. For any other shape (one whose
// parameters describe no solid), the box around its own mesh.

#include "ir/semantic_scene.hpp"
#include "tessellation/mesh.hpp"
#include "tessellation/tessellator.hpp"

namespace quarvel::tessellation {

// Shapes met by the bounds walk of one proxy at most, leaves or not (operands that are missing or lead
// back count too); beyond it (only shape graphs that share operands to exponential size get there) the
// box covers the leaves met so far.
inline constexpr std::uint64_t kMaxProxyShapeVisits = std::uint64_t{1} << 20;

// The box mesh of a Union, Intersection or Subtraction, built from its leaves, each meshed by
// `tessellator` at `options` and placed by the chain of right transforms above it. Operands whose
// extent is unknown (ids missing from the scene, leaves without vertices, operands that lead back to a
// shape above them) add nothing to a union and leave an intersection to the other operand. When
// nothing is known, or an intersection's operands do not overlap (or a non-boolean shape has no
// vertices), it is a 2 x 2 x 2 box at the origin.
Mesh boundingBoxProxy(const ir::semantic::ShapeParams& shape, const ir::semantic::Scene& scene,
                      const ITessellator& tessellator, const TessellationOptions& options);

}  // namespace quarvel::tessellation
