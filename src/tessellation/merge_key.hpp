#pragma once

// The content key of a merged subtree: what its parts are, where they sit relative to the merge node,
// how they are meshed and coloured, and the merge node's own settings. Subtrees with equal keys share
// one set of merged meshes. Transforms are compared by their bits, never by value, so sorting and
// equality do not depend on floating-point tolerances.

#include "config/config_model.hpp"
#include "ir/transform.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quarvel::tessellation {

struct MergeItem {
    std::uint64_t shapeId = 0;
    std::uint64_t materialId = 0;   // the source material of the part's logical volume
    std::string materialKey;        // "config:<definition>" or "source:<material id>"
    ir::Transform transform{};      // placement relative to the merge node
    std::int32_t segments = 64;
};

struct MergeKey {
    config::FallbackMode fallback = config::FallbackMode::Skip;
    bool dropCoincidentFaces = false;
    bool averageMaterialStack = false;
    std::vector<MergeItem> items;  // sorted by itemLess
};

// Shape id, material id, material key (unsigned bytes, a prefix first), segments, then the transform
// elements' bit patterns as unsigned integers from element 0 on.
bool itemLess(const MergeItem& a, const MergeItem& b) noexcept;

// Exact equality: item by item, transforms by their 128 bytes (so 0.0 and -0.0 differ).
bool operator==(const MergeItem& a, const MergeItem& b) noexcept;
bool operator==(const MergeKey& a, const MergeKey& b) noexcept;

struct MergeKeyHash {
    std::uint64_t operator()(const MergeKey& key) const noexcept;
};

}  // namespace quarvel::tessellation
