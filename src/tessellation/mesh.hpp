#pragma once

// The triangle mesh every tessellation step produces and consumes: flat arrays ready to move into a
// render mesh asset, with the problems met while producing it.

#include "ir/render_scene.hpp"

#include <quarvel/diagnostics.hpp>

#include <cstdint>
#include <vector>

namespace quarvel::tessellation {

struct Mesh {
    std::vector<ir::render::Vertex> vertices;  // in emission order; faces never share vertices
    std::vector<std::uint32_t> indices;        // triangle list, three per triangle, counter-clockwise outside
    DiagnosticList diagnostics;                // the receiver appends these to its own list
    bool ok = false;  // the producer ran to completion (also when it refused the shape); every producer sets it
};

}  // namespace quarvel::tessellation
