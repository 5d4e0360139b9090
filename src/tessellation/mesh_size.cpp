/*
 * Checks a counted size against a limit before any storage is taken, so a refused mesh costs no
 * memory.
 */
#include "tessellation/mesh_size.hpp"

#include <fmt/format.h>

#include <cstddef>

namespace quarvel::tessellation {

bool reserveWithinLimit(Mesh& mesh, const MeshSize& size, std::string_view kind, std::uint64_t limit) {
    if (size.vertices > limit) {
        mesh.diagnostics.error(
            "QV0500", fmt::format("cannot tessellate {} shape: its mesh would need more than {} vertices", kind, limit),
            kind);
        return false;
    }
    // The limit is a 64-bit number, so a vertex count that passed it fits 64 bits too.
    mesh.vertices.reserve(static_cast<std::size_t>(size.vertices));
    mesh.indices.reserve(static_cast<std::size_t>(size.indices));
    return true;
}

}  // namespace quarvel::tessellation
