#pragma once

// Builders of the flat-faced shapes: box, trd, para (six quadrilaterals each) and facet lists.

#include "ir/shape_params.hpp"
#include "tessellation/mesh.hpp"
#include "tessellation/mesh_size.hpp"

namespace quarvel::tessellation {

// What the builders' meshes take, counted without building them: six quadrilaterals for a box, trd or
// para; three vertices per facet.
MeshSize hexahedronMeshSize();
MeshSize tessellatedMeshSize(const ir::semantic::Tessellated& solid);

Mesh buildBox(const ir::semantic::Box& box);
Mesh buildTrd(const ir::semantic::Trd& trd);
Mesh buildPara(const ir::semantic::Para& para);
Mesh buildTessellated(const ir::semantic::Tessellated& solid);

}  // namespace quarvel::tessellation
