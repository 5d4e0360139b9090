/*
 * Counts a mesh only after it is generated, so the first refused mesh still costs its work, while
 * later shapes return before meshing.
 */
#include "tessellation/budgeted_tessellator.hpp"

#include <fmt/format.h>

#include <utility>

namespace quarvel::tessellation {

namespace {

Mesh leftOut() {
    Mesh mesh;
    mesh.ok = true;
    return mesh;
}

}  // namespace

Mesh BudgetedTessellator::tessellate(const ir::semantic::ShapeParams& shape, const TessellationOptions& options) const {
    if (spent_) return leftOut();
    Mesh mesh = primitive_.tessellate(shape, options);
    return admit(mesh.vertices.size()) ? std::move(mesh) : leftOut();
}

bool BudgetedTessellator::admit(std::uint64_t count) const {
    if (spent_) return false;
    // Comparing with the remainder avoids an overflowing sum, and the first test stops the
    // subtraction wrapping after setLimit goes below `used_`. With limit 100 and 90 used, 10 fits
    // and 11 does not.
    if (used_ <= limit_ && count <= limit_ - used_) {
        used_ += count;
        return true;
    }
    spent_ = true;
    report_.error("QV0500",
                  fmt::format("the tessellation pass would generate more than {} vertices: a mesh of {} vertices and "
                              "every mesh after it are left out",
                              limit_, count),
                  "tessellation");
    return false;
}

}  // namespace quarvel::tessellation
