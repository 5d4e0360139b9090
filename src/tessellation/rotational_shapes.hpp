#pragma once

// Builders of the shapes swept around the z axis: tube, cone, polycone, polygonal polycone and torus.
// A sweep short of a full turn is closed by walls (caps for the torus) at both cut planes.

#include "ir/shape_params.hpp"
#include "tessellation/mesh_size.hpp"
#include "tessellation/tessellator.hpp"

namespace quarvel::tessellation {

// What each builder's mesh takes, counted without building it.
MeshSize tubeMeshSize(const ir::semantic::Tube& tube, const TessellationOptions& options);
MeshSize coneMeshSize(const ir::semantic::Cone& cone, const TessellationOptions& options);
MeshSize pconMeshSize(const ir::semantic::Pcon& pcon, const TessellationOptions& options);
MeshSize pgonMeshSize(const ir::semantic::Pgon& pgon);
MeshSize torusMeshSize(const ir::semantic::Torus& torus, const TessellationOptions& options);

Mesh buildTube(const ir::semantic::Tube& tube, const TessellationOptions& options);
Mesh buildCone(const ir::semantic::Cone& cone, const TessellationOptions& options);
Mesh buildPcon(const ir::semantic::Pcon& pcon, const TessellationOptions& options);
Mesh buildPgon(const ir::semantic::Pgon& pgon);  // its side count is its own; no segment option applies
Mesh buildTorus(const ir::semantic::Torus& torus, const TessellationOptions& options);

}  // namespace quarvel::tessellation
