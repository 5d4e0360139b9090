#pragma once

// Triangles without area in a generated mesh: where a shape's formulas meet themselves (sections at one
// height, coinciding radii, an apex, a zero size) some faces come out flat in single precision.

#include "tessellation/mesh.hpp"

namespace quarvel::tessellation {

// Rids the mesh of triangles whose corners lie on one line: one with a repeated corner is dropped, one
// with three distinct corners is folded into the neighbour across its long edge, so a closed surface
// stays closed. The triangles that change get fresh vertices with normals taken from the faces they
// came from. A mesh without such triangles is left exactly as it is; a sheet of no thickness (a box of zero
// height) keeps its two sides.
void foldFlatTriangles(Mesh& mesh);

}  // namespace quarvel::tessellation
