#pragma once

// Whether a shape's parameters describe a solid at all. The primitive tessellator meshes any parameters
// as its formulas give them, and some (an inner radius above the outer one, a negative half-length or
// sweep) turn faces inside out: a mesh of negative volume that viewers draw inside out; others (polycone
// sections turning back along z, a torus tube crossing its axis) fold the surface through itself. Such a
// shape is invalid in its source geometry, and the pass reports it where it knows the node that places it.

#include "ir/shape_params.hpp"

#include <optional>
#include <string>

namespace quarvel::tessellation {

// What makes the parameters describe no solid ("rMin 5 > rMax 3", "dz -1 < 0", "rMin 4 > rMax 3 in
// section 2"), or nothing when they do (zero sizes included: they give flat, not inverted, faces).
// Boolean, tessellated and unknown shapes are not judged here.
std::optional<std::string> whyNoSolid(const ir::semantic::ShapeParams& shape);

}  // namespace quarvel::tessellation
