/*
 * Finds the material name through two id lookups, node to logical volume to material; a miss in
 * either is no error, and the text is viewed, not copied.
 */
#include "selection/node_view.hpp"

namespace quarvel::selection {

NodeView makeNodeView(const ir::semantic::Scene& scene, const ir::semantic::Node& node) {
    NodeView view{node.name, node.path, {}, node.children.empty(), &node.tags};
    const auto volume = scene.logVols.find(node.logVolId);
    if (volume != scene.logVols.end()) {
        const auto material = scene.materials.find(volume->second.materialId);
        if (material != scene.materials.end()) view.material = material->second.name;
    }
    return view;
}

}  // namespace quarvel::selection
