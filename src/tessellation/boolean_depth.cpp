#include "tessellation/boolean_depth.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace quarvel::tessellation {

namespace {

constexpr std::uint64_t kCyclic = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::optional<OperandIds> operandIds(const ir::semantic::ShapeParams& shape) noexcept {
    if (const auto* u = std::get_if<ir::semantic::Union>(&shape)) return OperandIds{u->left, u->right};
    if (const auto* i = std::get_if<ir::semantic::Intersection>(&shape)) return OperandIds{i->left, i->right};
    if (const auto* s = std::get_if<ir::semantic::Subtraction>(&shape)) return OperandIds{s->left, s->right};
    return std::nullopt;
}

std::optional<std::uint64_t> BooleanLevels::of(const ir::semantic::Scene& scene, std::uint64_t shapeId) {
    // Depth first: a boolean is opened (its operands pushed) and closed once they are known. The shapes
    // opened and not yet closed are the current path; an operand on it closes a cycle.
    struct Frame {
        std::uint64_t id;
        bool opened;
    };
    DenseSet<std::uint64_t> onPath;
    std::vector<Frame> stack{{shapeId, false}};
    const auto operandsOf = [&](std::uint64_t id) -> std::optional<OperandIds> {
        const auto found = scene.shapes.find(id);
        return found == scene.shapes.end() ? std::nullopt : operandIds(found->second.params);
    };
    while (!stack.empty()) {
        const Frame frame = stack.back();
        if (!frame.opened) {
            if (levels_.contains(frame.id)) {
                stack.pop_back();
                continue;
            }
            const auto operands = operandsOf(frame.id);
            if (!operands) {
                levels_.insert_or_assign(frame.id, 0);
                stack.pop_back();
                continue;
            }
            // The walk stops as soon as its path passes the limit: a hostile operand graph is not walked
            // any deeper, and what was closed before stays known for later calls.
            if (onPath.size() == static_cast<std::size_t>(kMaxBooleanDepth)) return std::nullopt;
            stack.back().opened = true;
            onPath.insert(frame.id);
            for (const std::uint64_t operand : {operands->right, operands->left}) {
                if (!levels_.contains(operand) && !onPath.contains(operand)) stack.push_back({operand, false});
            }
            continue;
        }
        stack.pop_back();
        onPath.erase(frame.id);
        const auto operands = operandsOf(frame.id);
        std::uint64_t levels = 0;
        for (const std::uint64_t operand : {operands->left, operands->right}) {
            // An operand without a record yet is still on the path: it leads back here.
            const auto known = levels_.find(operand);
            const std::uint64_t below = known == levels_.end() ? kCyclic : known->second;
            levels = below == kCyclic ? kCyclic : std::max(levels, below + 1);
            if (levels == kCyclic) break;
        }
        levels_.insert_or_assign(frame.id, levels);
    }
    // A shape closed in an earlier walk may top operands known from before with one level too many.
    const std::uint64_t levels = levels_.find(shapeId)->second;
    if (levels == kCyclic || levels > static_cast<std::uint64_t>(kMaxBooleanDepth)) return std::nullopt;
    return levels;
}

bool BooleanLevels::withinLimit(const ir::semantic::Scene& scene, std::uint64_t left, std::uint64_t right) {
    return of(scene, left) && of(scene, right);
}

}  // namespace quarvel::tessellation
