#pragma once

// Interior walls of merged geometry: where two parts touch, the shared wall is present twice, once
// from each side. Such coincident, opposite-wound triangle pairs are found on a grid of positions and
// counted, and removed when asked.

#include "ir/render_scene.hpp"

#include <cstdint>
#include <map>
#include <vector>

namespace quarvel::tessellation {

// The merged geometry of one render material inside a merge node.
struct MergedGroup {
    std::vector<ir::render::Vertex> vertices;
    std::vector<std::uint32_t> indices;  // three per triangle; every index is below vertices.size()
};

// Grid spacing of the position keys: the single-precision value nearest to 1e-4.
inline constexpr double kCoincidenceQuantum = static_cast<double>(1e-4f);

// The number of triangles (always even) that belong to coincident pairs of opposite winding: two
// triangles whose corners fall on the same grid points, and only two, with unit normals whose dot product
// is below -0.9. The pairs may lie in different groups. With `remove` those triangles leave their
// groups' index lists (vertices stay); otherwise the groups are not touched.
std::uint64_t findCoincidentFaces(std::map<std::uint64_t, MergedGroup>& groups, bool remove);

}  // namespace quarvel::tessellation
