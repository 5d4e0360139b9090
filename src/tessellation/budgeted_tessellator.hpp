#pragma once

// Bounds the vertices one tessellation pass generates. Each shape's mesh is limited on its own, but a
// small scene can still ask for many large shapes, or place one large mesh many times in a merged
// subtree: the pass counts every mesh it makes against one budget and, once that is spent, makes none.

#include "tessellation/mesh_size.hpp"
#include "tessellation/primitive_tessellator.hpp"

#include <quarvel/diagnostics.hpp>

#include <cstdint>

namespace quarvel::tessellation {

// The most vertices one pass generates, summed over every mesh it makes (the operand meshes of boolean
// shapes and bounding boxes included, each merged copy of a part counted again): 33.5 million, about
// 1 GB as vertices and indices, twice the limit of one shape's mesh.
inline constexpr std::uint64_t kMaxPassVertices = std::uint64_t{1} << 25;

// The primitive tessellator, with every mesh it makes counted against the pass's budget. The first mesh
// that does not fit is refused with one error "QV0500" in `report`; from then on the budget is spent and
// every shape gets an empty mesh without being meshed at all, so a scene that asks for too much costs
// at most the budget and one shape's mesh.
class BudgetedTessellator final : public ITessellator {
public:
    explicit BudgetedTessellator(DiagnosticList& report, std::uint64_t limit = kMaxPassVertices) noexcept
        : report_(report), limit_(limit) {}

    [[nodiscard]] bool supports(const ir::semantic::ShapeParams& shape) const override {
        return primitive_.supports(shape);
    }

    // The primitive tessellator's mesh when it fits in the budget, else an empty one.
    [[nodiscard]] Mesh tessellate(const ir::semantic::ShapeParams& shape,
                                  const TessellationOptions& options) const override;

    // Counts `count` vertices made another way (a kernel result, a merged copy, a hull): false when they
    // do not fit or the budget is spent already, and the caller then leaves that mesh out.
    bool admit(std::uint64_t count) const;

    // Spends the budget without a word: the caller has reported why nothing is to be meshed.
    void refuseAll() noexcept { spent_ = true; }

    [[nodiscard]] bool spent() const noexcept { return spent_; }
    [[nodiscard]] std::uint64_t used() const noexcept { return used_; }
    [[nodiscard]] std::uint64_t limit() const noexcept { return limit_; }
    void setLimit(std::uint64_t limit) noexcept { limit_ = limit; }

private:
    PrimitiveTessellator primitive_;
    DiagnosticList& report_;
    std::uint64_t limit_;
    // Counting is bookkeeping of the pass, not part of what a mesh looks like: it changes under const.
    mutable std::uint64_t used_ = 0;
    mutable bool spent_ = false;
};

}  // namespace quarvel::tessellation
