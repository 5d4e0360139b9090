#pragma once

// What a selection or rule predicate sees of a scene node. Borrowed views only: valid while the node
// (and the scene it came from) is alive and unchanged.

#include "ir/semantic_scene.hpp"

#include <string>
#include <string_view>

namespace quarvel::selection {

struct NodeView {
    std::string_view name;
    std::string_view path;      // the stored full path
    std::string_view material;  // name of the logical volume's material; empty when either is missing
    bool isLeaf = false;        // no children listed (ids that name no node count)
    const ir::semantic::TagMap* tags = nullptr;  // null reads as no tags
};

// The view of `node` in `scene`.
[[nodiscard]] NodeView makeNodeView(const ir::semantic::Scene& scene, const ir::semantic::Node& node);

}  // namespace quarvel::selection
