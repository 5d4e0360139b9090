#pragma once

// The two face emitters every shape builder uses. Each face appends fresh vertices, so every face keeps
// its own normals; callers reserve the storage (see mesh_size.hpp) so indices stay in 32-bit range.

#include "tessellation/mesh.hpp"
#include "tessellation/vector3.hpp"

namespace quarvel::tessellation {

using ir::render::Vertex;

inline Vertex vertex(const Vec3& position, const Vec3& normal) noexcept { return Vertex{position, normal}; }

// Appends a, b, c and the triangle (base, base + 1, base + 2).
void addTriangle(Mesh& mesh, const Vertex& a, const Vertex& b, const Vertex& c);

// Appends c0 c1 c2 c3 and two triangles covering the quadrilateral: split along the shorter diagonal,
// or, when both have the same length within a relative 1e-6, along the one whose endpoints come first in
// x, y, z order. The choice depends only on the positions, so a quadrilateral gets the same two
// triangles in space whichever corner it starts at.
void addQuad(Mesh& mesh, const Vertex& c0, const Vertex& c1, const Vertex& c2, const Vertex& c3);

}  // namespace quarvel::tessellation
