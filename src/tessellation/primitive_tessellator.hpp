#pragma once

// The tessellator of every shape kind that has parameters of its own; boolean shapes go through the
// geometry kernel and unknown shapes cannot be meshed, so both are refused with a diagnostic.

#include "tessellation/tessellator.hpp"

namespace quarvel::tessellation {

class PrimitiveTessellator final : public ITessellator {
public:
    // False only for Union, Intersection and Subtraction.
    [[nodiscard]] bool supports(const ir::semantic::ShapeParams& shape) const override;

    // Always returns a mesh with `ok` true. Refusals (boolean or unknown kinds, a mesh over the size
    // limit, parameters that give non-finite coordinates) are an empty mesh with one error "QV0500".
    // A variant without a value throws std::bad_variant_access.
    [[nodiscard]] Mesh tessellate(const ir::semantic::ShapeParams& shape,
                                  const TessellationOptions& options) const override;
};

}  // namespace quarvel::tessellation
