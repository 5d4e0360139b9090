#pragma once

// How many vertices and indices a shape's mesh will take, counted before anything is emitted, so that
// storage is reserved once and a shape whose mesh would be absurdly large is refused instead of
// exhausting memory (segment counts and section lists come from outside).

#include "tessellation/mesh.hpp"

#include <cstdint>
#include <limits>
#include <string_view>

namespace quarvel::tessellation {

// The most vertices a generated (rotational or flat) shape mesh may have: 16.7 million, about 500 MB with
// its indices. Facet meshes are as large as their input and are held only to the 32-bit index range.
inline constexpr std::uint64_t kMaxShapeVertices = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kMaxIndexedVertices = std::numeric_limits<std::uint32_t>::max();

// Wide enough that no product of a 64-bit count and a 32-bit segment count overflows.
struct MeshSize {
    unsigned __int128 vertices = 0;
    unsigned __int128 indices = 0;

    void addTriangles(unsigned __int128 n) noexcept {
        vertices += 3 * n;
        indices += 3 * n;
    }
    void addQuads(unsigned __int128 n) noexcept {
        vertices += 4 * n;
        indices += 6 * n;
    }
};

// A count for a message: the largest 64-bit number stands for any beyond it.
inline std::uint64_t reportedCount(unsigned __int128 count) noexcept {
    return count > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                              : static_cast<std::uint64_t>(count);
}

// Reserves exactly `size` in the mesh and returns true; or, when the vertices would exceed `limit`,
// leaves the mesh empty with an error "QV0500" naming the shape kind and returns false.
bool reserveWithinLimit(Mesh& mesh, const MeshSize& size, std::string_view kind,
                        std::uint64_t limit = kMaxShapeVertices);

}  // namespace quarvel::tessellation
