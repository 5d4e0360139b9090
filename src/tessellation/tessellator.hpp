#pragma once

// The interface that turns the parameters of one solid shape into a mesh in the shape's own frame.

#include "ir/shape_params.hpp"
#include "tessellation/mesh.hpp"

#include <cstdint>

namespace quarvel::tessellation {

struct TessellationOptions {
    std::int32_t segments = 64;  // segments of a full circle; read by the rotational shapes only
};

class ITessellator {
public:
    virtual ~ITessellator() = default;

    // Whether this tessellator can mesh the shape's kind.
    [[nodiscard]] virtual bool supports(const ir::semantic::ShapeParams& shape) const = 0;

    // The mesh of the shape; refusals come back as diagnostics inside the mesh, not as exceptions.
    [[nodiscard]] virtual Mesh tessellate(const ir::semantic::ShapeParams& shape,
                                          const TessellationOptions& options) const = 0;

protected:
    ITessellator() = default;
    ITessellator(const ITessellator&) = default;
    ITessellator& operator=(const ITessellator&) = default;
};

}  // namespace quarvel::tessellation
