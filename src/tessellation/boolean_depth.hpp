#pragma once

// How deep boolean shapes nest. Operands of a boolean are at depth 0, operands of such an operand at
// depth 1, and so on; the deepest operand level built or measured is kMaxBooleanDepth. Real detector
// trees reach some 80 levels; the limit stays far above them and only bounds hostile input. Operand
// trees are walked with explicit stacks, so a deep tree costs memory in proportion to its depth, never
// call stack.

#include "ir/dense_map.hpp"
#include "ir/semantic_scene.hpp"

#include <cstdint>
#include <optional>

namespace quarvel::tessellation {

inline constexpr int kMaxBooleanDepth = 1000;

// Levels of boolean operations in operand trees: 0 for a shape that is not a boolean (or an id that
// names no shape), one more than its deeper operand for a boolean; nothing for a boolean with more than
// kMaxBooleanDepth levels or whose operands lead back to itself. Each shape is walked once per instance
// (shared operands included), and no walk goes deeper than the limit. The scene's shapes must not
// change while an instance is in use.
class BooleanLevels {
public:
    std::optional<std::uint64_t> of(const ir::semantic::Scene& scene, std::uint64_t shapeId);

    // Whether the boolean with these operands nests within kMaxBooleanDepth and has no cycle.
    bool withinLimit(const ir::semantic::Scene& scene, std::uint64_t left, std::uint64_t right);

private:
    DenseMap<std::uint64_t, std::uint64_t> levels_;  // kCyclic for a shape on a cycle
};

// The two operand ids of a Union, Intersection or Subtraction; nothing for any other kind.
struct OperandIds {
    std::uint64_t left = 0;
    std::uint64_t right = 0;
};
std::optional<OperandIds> operandIds(const ir::semantic::ShapeParams& shape) noexcept;

}  // namespace quarvel::tessellation
